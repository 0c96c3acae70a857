// "/index.ebd": the menu page, built from the template "menu.htm" with one
// entry for each service this server has enabled and for the molecule and
// manual directories when they are configured. Runs no program.
#include "MolecularPages.h"

#include "CConfig.h"
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "MenuItems.h"
#include "PageToolkit.h"

namespace
{

struct MenuEntry
{
    const char* title;
    const char* link;
    int flags;
    const char* description;
    int CConfig::*enabled;     // a service flag, or
    const char* directory;     // a virtual directory that must exist
};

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

bool EntryShown(const MenuEntry& entry, const CHttpServer* server)
{
    if (entry.enabled)
        return g_Config->*entry.enabled != 0;
    return server->FindResource(CHttpResource::VDIR, entry.directory) != nullptr;
}

}   // namespace

void AppendMenuItem(CStr& list, const char* title, const char* link, const char* description, int flags)
{
    list.Append("  <tr><td align=\"center\"><a class=\"title\" href=\"");
    list.Append(link);
    if (flags & MENU_LINK_PAGE)
        list.Append(".htm");
    list.Append("\">");
    list.Append(title);
    list.Append("</a></td></tr>\n");
    list.Append("  <tr><td align=\"center\">");
    list.Append(description);
    list.Append("</td></tr>\n");
    list.Append("  <tr><td>&nbsp;</td></tr>\n");
}

bool IndexHandler(CHttpResource*, CHttpRequest* request)
{
    CStr templatePath = HomeFilePath("menu.htm");
    CStr page;
    if (!page.LoadFile(templatePath.Str()))
    {
        SendMissingTemplate(request, templatePath);
        return false;
    }
    CStr items;
    for (const MenuEntry& entry : MENU_ENTRIES)
    {
        if (EntryShown(entry, request->m_pServer))
            AppendMenuItem(items, entry.title, entry.link, entry.description, entry.flags);
    }
    page.Replace("%MENUITEMS%", items.Str());
    return SendHtmlPage(request, page);
}
