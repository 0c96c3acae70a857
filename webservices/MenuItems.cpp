// The menu page's table of entries and the rows each entry becomes; the page
// handler (IndexHandler.cpp) picks the entries to show.
#include "MenuItems.h"

#include "CConfig.h"

// Holds the menu as constant data and turns one entry at a time into HTML rows. IndexHandler walks
// the table in order, tests the service flag first and looks up the directory only when that flag
// pointer is null, so each entry sets exactly one of the two.
const MenuEntry MENU_ENTRIES[] = {
    {"ZARN RX", "zarnrx", MENU_LINK_PAGE, "File translation tool, properties and surface calculation",
     &CConfig::m_nZarnEnabled, nullptr},
    {"MolEdit", "moledit", MENU_LINK_PAGE, "2D molecular editor & structure optimization",
     &CConfig::m_nMolEditEnabled, nullptr},
    {"ProBuilder", "probuilder", MENU_LINK_PAGE, "Protein builder from 1D to 3D", &CConfig::m_nProBuilderEnabled,
     nullptr},
    {"Virtual logP", "vlogp", MENU_LINK_PAGE, "Morven Kest's Virtual logP calculator",
     &CConfig::m_nVirtualLogPEnabled, nullptr},
    {"PropKa On-line", "propka", MENU_LINK_PAGE, "Protein pK<sub>a</sub> calculation", &CConfig::m_nPropKaEnabled,
     nullptr},
    {"Picture gallery", "gallery.ebd?mode=indexg", 0, "Some nice pictures & ZARN KV screen saver client",
     &CConfig::m_nGalleryEnabled, nullptr},
    {"Molecule directory", "molecules", 0, "Example molecules for tests", nullptr, "/molecules"},
    {"ZARN manual", "manual", 0, "ZARN and ZARN QX on-line manual", nullptr, "/manual"},
};

// Computed here because the header declares the array without a bound, so sizeof cannot work in
// other files.
const int MENU_ENTRY_COUNT = static_cast<int>(sizeof(MENU_ENTRIES) / sizeof(MENU_ENTRIES[0]));

void AppendMenuItem(CStr& list, const char* title, const char* link, const char* description, int flags)
{
    list.Append("  <tr><td align=\"center\"><a class=\"title\" href=\"");
    list.Append(link);
    // With the flag "moledit" becomes "moledit.htm"; "gallery.ebd?mode=indexg" has 0, since a
    // suffix would land in its query.
    if (flags & MENU_LINK_PAGE)
        list.Append(".htm");
    list.Append("\">");
    list.Append(title);
    list.Append("</a></td></tr>\n");
    list.Append("  <tr><td align=\"center\">");
    // Raw insertion lets the markup in "pK<sub>a</sub>" take effect.
    list.Append(description);
    list.Append("</td></tr>\n");
    list.Append("  <tr><td>&nbsp;</td></tr>\n");
}
