// The focus of this file is the virtual logP page: the fixed options, the
// value shown from the XML the program left (and that file removed), the page
// without a value, its limits and temporary files.
#include "MolecularPages.h"
#include "webservices/PagesTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using pagestest::EnvGuard;
using pagestest::Reply;
using pagestest::Suite;

namespace
{
// Each case gives a fresh Suite this small page, posts a molecule to VirtualLogPHandler and checks
// the reply, and in places the log and the folders left behind. Lines of the molecule that begin
// with ZARN-STANDIN steer the run, for example which logP it leaves or that it sleeps. The V marks
// the result page, against the E of the error page, and the bars divide console text, separator
// and value.
const char PAGE[] = "V %ZARNOUT%|%SEP%|%VLOGP%";

// The page after the console text: separator and value.
std::string Tail(const std::string& body)
{
    // The first bar is the template's own only while the console text holds none. Without a bar
    // the whole body comes back, so a failed comparison shows what was sent.
    size_t bar = body.find('|');
    return bar == std::string::npos ? body : body.substr(bar);
}
}   // namespace

TEST(PagesVirtualLogP, ValueShownByTable)
{
    // A run that gave no value is our failure: the same page under 500.
    const char* const failed = "500 Internal Server Error";
    const struct
    {
        const char* molecule;
        // Three decimals are expected: 1.23456 becomes 1.235 and 0 becomes 0.000. Without a value
        // both the separator and the value are filled with nothing, which leaves two bars side by
        // side.
        const char* tail;
        const char* status = "200 OK";
    } cases[] = {
        {"C\nZARN-STANDIN: logp=1.23456\n", "|<hr>|Virtual logP: 1.235"},
        {"C\nZARN-STANDIN: logp=-0.5\n", "|<hr>|Virtual logP: -0.500"},
        {"C\nZARN-STANDIN: logp=0\n", "|<hr>|Virtual logP: 0.000"},
        {"C\nZARN-STANDIN: nofile\n", "||", failed},
        {"C\nZARN-STANDIN: empty\n", "||", failed},
    };
    for (const auto& c : cases)
    {
        Suite suite;
        suite.WriteTemplate("vlogp_out.htm", PAGE);
        Reply reply = suite.Call(VirtualLogPHandler, {{"molecule", c.molecule}});
        EXPECT_EQ(reply.StatusLine(), std::string("HTTP/1.1 ") + c.status) << c.molecule << reply.raw;
        EXPECT_EQ(Tail(reply.body), c.tail) << c.molecule;
        // The failed runs are held to this too, so the removal can't depend on a value having been
        // read.
        EXPECT_EQ(suite.OutFiles(), std::vector<std::string>()) << "the XML file stays: " << c.molecule;
        EXPECT_EQ(suite.TempFiles(), std::vector<std::string>()) << c.molecule;
        EXPECT_TRUE(suite.Logged("Virtual logP - Starting ")) << c.molecule;
        EXPECT_TRUE(suite.Logged("Virtual logP - Done (")) << c.molecule;
    }
}

TEST(PagesVirtualLogP, FixedOptionsOnlyAndTheConsoleEscaped)
{
    Suite suite;
    suite.WriteTemplate("vlogp_out.htm", PAGE);
    std::string dump = suite.Scratch("args");
    EnvGuard args("ZARN_STANDIN_ARGS", dump);
    // format and pagemode are sent to show that they change nothing: the arguments must still say
    // infoxml, and the page must still begin with V.
    Reply reply = suite.Call(VirtualLogPHandler,
                             {{"format", "pdb"}, {"pagemode", "pocketpc"}, {"molfile", "<i>C</i>\n"}});
    std::vector<std::string> argv = pagestest::DumpedArguments(dump);
    // Must stop the test on a mismatch, since begin() + 4 below needs at least four arguments. The
    // first four are not compared.
    ASSERT_EQ(argv.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 4, argv.end()),
              (std::vector<std::string>{"-f", "infoxml", "-k", "logpvirtual"}));
    EXPECT_EQ(reply.body.compare(0, 2, "V "), 0) << reply.body;
    EXPECT_NE(reply.body.find("Option -k logpvirtual\n"), std::string::npos) << reply.body;
    // The molecule asked for no particular logP, so only the label is checked, not a number.
    EXPECT_NE(reply.body.find("|<hr>|Virtual logP: "), std::string::npos) << reply.body;
}

TEST(PagesVirtualLogP, LostCaptureShowsTheCommandLine)
{
    Suite suite;
    suite.WriteTemplate("vlogp_out.htm", PAGE);
    // The value doesn't depend on the console capture: with the capture lost, the command line
    // takes the place of the console text and 1.000 is still shown.
    Reply reply = suite.Call(VirtualLogPHandler, {{"molecule", "ZARN-STANDIN: unlink logp=1\n"}});
    EXPECT_EQ(reply.body.compare(0, 3, "V &"), 0) << reply.body;   // the program's quoted path, escaped
    EXPECT_NE(reply.body.find("Zarn64.exe&#x22; " + suite.TempFolder() + "/Zr"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find(" -f infoxml -k logpvirtual|<hr>|Virtual logP: 1.000"), std::string::npos) << reply.body;
}

TEST(PagesVirtualLogP, RefusalsAndFailures)
{
    const struct
    {
        const char* label;
        std::string molecule;
        // Only lambdas without a capture convert to this plain function pointer, so a setup gets
        // all it needs from the Suite.
        void (*setup)(Suite&);
        const char* start;
        const char* status = "200 OK";
    } cases[] = {
        {"no molecule", "", [](Suite&) {}, "E No molecule|", "400 Bad Request"},
        {"too big", std::string(11, 'C'), [](Suite& s) { s.m_Config.m_nVirtualLogPMaxPostSize = 10; },
         "E Molecule too big|", "413 Request Entity Too Large"},
        {"limit is taken", std::string(10, 'C'), [](Suite& s) { s.m_Config.m_nVirtualLogPMaxPostSize = 10; }, "V "},
        {"missing template", "C\n", [](Suite& s) { std::filesystem::remove(s.Home() + "/vlogp_out.htm"); },
         "E Html output template not found|", "500 Internal Server Error"},
        {"time-out", "ZARN-STANDIN: sleep\n", [](Suite& s) { s.m_Config.m_nZarnTimeout = 1000; },
         "ERROR: The program is using too time. Calculation aborted.\r\n", "504 Gateway Timeout"},
    };
    for (const auto& c : cases)
    {
        Suite suite;
        suite.WriteTemplate("vlogp_out.htm", PAGE);
        suite.WriteTemplate("error.htm", "E %PROMPT%|%MESSAGE%");
        // Has its own EP mark, so a small-screen page chosen by mistake could not pass for the E
        // page.
        suite.WriteTemplate("errorp.htm", "EP %PROMPT%|%MESSAGE%");
        // Comes after the templates are written, as one case removes one of them, and before the
        // call, which must see the changed limits. With a limit of 10, ten characters are taken
        // and eleven refused.
        c.setup(suite);
        Reply reply = suite.Call(VirtualLogPHandler, {{"molecule", c.molecule}});
        EXPECT_EQ(reply.StatusLine(), std::string("HTTP/1.1 ") + c.status) << c.label << ": " << reply.raw;
        EXPECT_EQ(reply.body.compare(0, strlen(c.start), c.start), 0) << c.label << ": " << reply.body;
        EXPECT_EQ(suite.TempFiles(), std::vector<std::string>()) << c.label;
        // Other files may stay in the out directory here; only a leftover XML file fails the case.
        for (const std::string& name : suite.OutFiles())
            EXPECT_EQ(name.find(".xml"), std::string::npos) << c.label << ": " << name;
    }
}
