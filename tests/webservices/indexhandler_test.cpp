// The focus of this file is the menu page: one entry for each enabled service
// and each configured, enabled molecule or manual directory, in a fixed order.
#include "CHttpResource.h"
#include "MenuItems.h"
#include "MolecularPages.h"
#include "webservices/PagesTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using pagestest::Reply;
using pagestest::Suite;

namespace
{

// Gives the three table rows expected for one menu entry: linked title, description, spacer. The
// strings go in unescaped, so an "&" in a title or description is expected in the page as it
// stands.
std::string Entry(const std::string& title, const std::string& link, const std::string& description)
{
    return "  <tr><td align=\"center\"><a class=\"title\" href=\"" + link + "\">" + title + "</a></td></tr>\n" +
           "  <tr><td align=\"center\">" + description + "</td></tr>\n" + "  <tr><td>&nbsp;</td></tr>\n";
}

const std::string ZARN = Entry("ZARN RX", "zarnrx.htm", "File translation tool, properties and surface calculation");
const std::string MOLEDIT = Entry("MolEdit", "moledit.htm", "2D molecular editor & structure optimization");
const std::string PROBUILDER = Entry("ProBuilder", "probuilder.htm", "Protein builder from 1D to 3D");
const std::string VLOGP = Entry("Virtual logP", "vlogp.htm", "Morven Kest's Virtual logP calculator");
const std::string PROPKA = Entry("PropKa On-line", "propka.htm", "Protein pK<sub>a</sub> calculation");
const std::string GALLERY =
    Entry("Picture gallery", "gallery.ebd?mode=indexg", "Some nice pictures & ZARN KV screen saver client");
const std::string MOLECULES = Entry("Molecule directory", "molecules", "Example molecules for tests");
const std::string MANUAL = Entry("ZARN manual", "manual", "ZARN and ZARN QX on-line manual");

// Clears the six service switches but leaves the server's aliases alone. A case that wants a
// single service must switch it on after this call.
void DisableAll(CConfig& c)
{
    c.m_nZarnEnabled = c.m_nMolEditEnabled = c.m_nProBuilderEnabled = c.m_nVirtualLogPEnabled = 0;
    c.m_nPropKaEnabled = c.m_nGalleryEnabled = 0;
}

}   // namespace

TEST(PagesMenu, EntriesByWhatIsEnabled)
{
    const struct
    {
        const char* label;
        void (*setup)(Suite&);
        std::string items;
    } cases[] = {
        {"everything", [](Suite&) {}, ZARN + MOLEDIT + PROBUILDER + VLOGP + PROPKA + GALLERY},
        {"nothing", [](Suite& s) { DisableAll(s.m_Config); }, ""},
        {"two services", [](Suite& s) { DisableAll(s.m_Config); s.m_Config.m_nPropKaEnabled = 1;
                                        // PropKa is switched on before ZARN, yet ZARN is expected
                                        // first: the order of the page does not follow the order
                                        // of the setup.
                                        s.m_Config.m_nZarnEnabled = 1; }, ZARN + PROPKA},
        {"gallery only", [](Suite& s) { DisableAll(s.m_Config); s.m_Config.m_nGalleryEnabled = 1; }, GALLERY},
        {"directories", [](Suite& s) {
             DisableAll(s.m_Config);
             // The manual is added before the molecules but expected after them. It also lacks
             // BROWSABLE, so ENABLED alone must be enough for an entry.
             s.m_Server.AddAlias("/manual", s.SuiteDir().c_str(), nullptr, CHttpResource::VDIR, CHttpResource::ENABLED);
             s.m_Server.AddAlias("/molecules", s.SuiteDir().c_str(), nullptr, CHttpResource::VDIR,
                                 CHttpResource::ENABLED | CHttpResource::BROWSABLE);
         }, MOLECULES + MANUAL},
        {"disabled directory", [](Suite& s) {
             DisableAll(s.m_Config);
             // The flags are 0, so the alias exists without ENABLED and must give no entry.
             s.m_Server.AddAlias("/molecules", s.SuiteDir().c_str(), nullptr, CHttpResource::VDIR, 0);
         }, ""},
        {"a file is no directory", [](Suite& s) {
             DisableAll(s.m_Config);
             TempDir::WriteFile(s.SuiteDir() + "/manual.htm", "x");
             // Name and ENABLED flag would both qualify here; only the type VFILE keeps the entry
             // out.
             s.m_Server.AddAlias("/manual", (s.SuiteDir() + "/manual.htm").c_str(), nullptr, CHttpResource::VFILE,
                                 CHttpResource::ENABLED);
         }, ""},
    };
    for (const auto& c : cases)
    {
        // A new suite for each case keeps switches and aliases from leaking into the next one.
        Suite suite;
        // The placeholder stands twice because only the first one is to be filled. With nothing
        // enabled the body is "<table>\n</table>\n%MENUITEMS%".
        suite.WriteTemplate("menu.htm", "<table>\n%MENUITEMS%</table>\n%MENUITEMS%");
        c.setup(suite);
        Reply reply = suite.Call(IndexHandler, {});
        EXPECT_TRUE(reply.IsOk()) << c.label << ": " << reply.raw;
        EXPECT_EQ(reply.body, "<table>\n" + c.items + "</table>\n%MENUITEMS%") << c.label;
        // The declared length has to be that of the filled page, not of the template.
        EXPECT_TRUE(reply.HasHeaderLine("Content-length: " + std::to_string(reply.body.size()))) << c.label;
        EXPECT_TRUE(reply.HasHeaderLine("Content-type: text/html")) << c.label;
    }
}

TEST(PagesMenu, MissingTemplateGivesTheServersAnswer)
{
    // No menu.htm is written here, so the handler has no template to fill.
    Suite suite;
    Reply reply = suite.Call(IndexHandler, {});
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 500 Internal Server Error") << reply.raw;
}

TEST(PagesMenu, AppendMenuItemAddsThePageEndingOnlyWhenAsked)
{
    CStr list;
    AppendMenuItem(list, "T", "page", "D", MENU_LINK_PAGE);
    // With flags 0 the link "dir" stays as it is, while MENU_LINK_PAGE turned "page" into
    // "page.htm". The second call must append behind the first entry, not replace it.
    AppendMenuItem(list, "U", "dir", "E & F", 0);
    EXPECT_EQ(std::string(list.Str()), Entry("T", "page.htm", "D") + Entry("U", "dir", "E & F"));
}
