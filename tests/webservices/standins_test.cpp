// The focus of this file is the stand-ins of the suite's minimiser and pKa
// predictor: each run the way the pages run them leaves the file its page
// looks for, and honours the modes the tests of those pages need.
#include "CHttpRequest.h"
#include "CommandLine.h"
#include "PageToolkit.h"
#include "webservices/PagesTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using pagestest::Suite;

namespace
{

const char STRUCTURE[] =
    "ATOM      1  N   ASP A   1      11.104   6.134  -6.504  1.00  0.00           N\n"
    "ATOM      2  CA  ASP A   1      11.639   6.071  -5.147  1.00  0.00           C\n"
    "ATOM      3  CA  GLY A   2      12.000   7.000  -4.000  1.00  0.00           C\n"
    "ATOM      4  CA  LYS A   3      13.000   8.000  -3.000  1.00  0.00           C\n";

bool RunStandin(Suite& suite, const std::string& program, const std::string& argument, std::string& reply)
{
    CHttpRequest request;
    request.m_pServer = &suite.m_Server;
    httptest::Connection connection(request);
    std::string line = CommandLine::Quote(program) + " " + CommandLine::Quote(argument);
    bool ok = RunProgram(&request, "TEST", line.c_str(), suite.Scratch("capture").c_str(), 10000);
    reply = connection.Received();
    return ok;
}

}   // namespace

TEST(PagesStandins, MinimiserWritesTheModelWhereTheScriptSays)
{
    Suite suite;
    std::string base = suite.Scratch("zarnrx_1");
    std::string script = "ATOM 1 C\nATOM 2 O\n"
                         "use none bond angle torsion hybrid nonbon;\nsetf mxdq 1.0;\ngsdg 15 0 100000000;\n"
                         "cngdel 100 0 0.01;\necho off;\noutput \"" + base + "_min.amp\";\ndump atom bond;\n"
                         "close;\necho on;\n";
    TempDir::WriteFile(base + ".amp", script);
    std::string reply;
    EXPECT_TRUE(RunStandin(suite, ZARN_TOOLS_DIR "/ammp64_standin", base + ".amp", reply)) << reply;
    EXPECT_EQ(TempDir::ReadFile(base + "_min.amp"), "ATOM 1 C\nATOM 2 O\n");
    EXPECT_NE(TempDir::ReadFile(suite.Scratch("capture")).find("Minimisation"), std::string::npos);
}

TEST(PagesStandins, PkaPredictorWritesATableBesideTheStructure)
{
    const struct
    {
        const char* marker;
        bool file;
        bool empty;
    } cases[] = {{"", true, false}, {"PROPKA-STANDIN: empty\n", true, true}, {"PROPKA-STANDIN: nofile\n", false, false}};
    for (const auto& c : cases)
    {
        Suite suite;
        std::string base = suite.Scratch("zarnrx_2");
        TempDir::WriteFile(base + ".pdb", std::string(c.marker) + STRUCTURE);
        std::string reply;
        EXPECT_TRUE(RunStandin(suite, ZARN_TOOLS_DIR "/propka64_standin", base + ".pdb", reply)) << reply;
        EXPECT_EQ(std::filesystem::exists(base + ".out"), c.file) << c.marker;
        std::string table = TempDir::ReadFile(base + ".out");
        if (c.file && !c.empty)
        {
            EXPECT_NE(table.find("ASP"), std::string::npos) << table;
            EXPECT_NE(table.find("LYS"), std::string::npos) << table;
            EXPECT_EQ(table.find("GLY"), std::string::npos) << table;
        }
        else
        {
            EXPECT_EQ(table, "") << c.marker;
        }
    }
}

TEST(PagesStandins, SleepPastTheTimeOutIsEndedWithItsChild)
{
    Suite suite;
    std::string base = suite.Scratch("zarnrx_3");
    TempDir::WriteFile(base + ".pdb", std::string("PROPKA-STANDIN: sleep\n") + STRUCTURE);
    CHttpRequest request;
    request.m_pServer = &suite.m_Server;
    httptest::Connection connection(request);
    std::string line = CommandLine::Quote(ZARN_TOOLS_DIR "/propka64_standin") + " " + CommandLine::Quote(base + ".pdb");
    EXPECT_FALSE(RunProgram(&request, "PropKa", line.c_str(), suite.Scratch("capture").c_str(), 1500));
    EXPECT_NE(connection.Received().find("ERROR: The program is using too time. Calculation aborted.\r\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(base + ".pids"));
    EXPECT_FALSE(std::filesystem::exists(base + ".out"));
}
