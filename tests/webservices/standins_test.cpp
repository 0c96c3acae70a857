// The focus of this file is the stand-ins of the suite's programs: the tests'
// builds of the minimiser and pKa predictor leave the file their page looks
// for and honour the modes the page tests need; the builds the default
// install runs do the program's job and nothing a posted molecule asks for,
// and print only characters that the pages' code-page conversion converts.
#include "CHttpRequest.h"
#include "CommandLine.h"
#include "PageToolkit.h"
#include "webservices/PagesTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using pagestest::Suite;

namespace
{

const char STRUCTURE[] =
    "ATOM      1  N   ASP A   1      11.104   6.134  -6.504  1.00  0.00           N\n"
    "ATOM      2  CA  ASP A   1      11.639   6.071  -5.147  1.00  0.00           C\n"
    "ATOM      3  CA  GLY A   2      12.000   7.000  -4.000  1.00  0.00           C\n"
    "ATOM      4  CA  LYS A   3      13.000   8.000  -3.000  1.00  0.00           C\n";

// The bytes above 0x7F of console text that the pages' conversion from the
// code page leaves as they are (and a browser then shows as other letters).
std::string UnconvertedBytes(const std::string& console)
{
    std::string converted = console;
    ConvertOemAnsi(&converted[0], static_cast<int>(converted.size()), 1);
    std::string left;
    for (size_t i = 0; i < console.size(); i++)
        if (static_cast<unsigned char>(console[i]) >= 0x80 && converted[i] == console[i])
            left += console[i];
    return left;
}

bool RunStandin(Suite& suite, const std::string& program, const std::string& argument, std::string& reply)
{
    CHttpRequest request;
    request.m_pServer = &suite.m_Server;
    httptest::Connection connection(request);
    std::string line = CommandLine::Quote(program) + " " + CommandLine::Quote(argument);
    // A hang guard, not a measure.
    bool ok = RunProgram(&request, "TEST", line.c_str(), suite.Scratch("capture").c_str(), 30000);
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
    std::string console = TempDir::ReadFile(suite.Scratch("capture"));
    EXPECT_NE(console.find("Minimisation"), std::string::npos) << console;
    // The tests' build draws with the code page's box drawing, which the pages must pass unchanged.
    EXPECT_EQ(UnconvertedBytes(console), "\xC4\xC4") << console;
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

TEST(PagesStandins, SleepPastTheTimeOutLeavesNoResult)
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
    EXPECT_FALSE(std::filesystem::exists(base + ".out"));
}

TEST(PagesStandins, InstalledProgramsIgnoreEveryTestMode)
{
    // Every mode of the tests' builds, asked for by the posted molecule and by the environment.
    const std::string modes = "args fds sleep silent nofile empty unlink logp=99 sleep-on=pdb2";
    pagestest::EnvGuard zarnMode("ZARN_STANDIN_MODE", modes);
    pagestest::EnvGuard ammpMode("AMMP_STANDIN_MODE", modes);
    pagestest::EnvGuard propkaMode("PROPKA_STANDIN_MODE", modes);
    struct Case
    {
        const char* program;
        const char* input;     // file name of the input, beside the base
        std::string content;
        std::vector<std::string> options;
        const char* result;    // file name of the result
    };
    const Case cases[] = {
        {"Zarn64.exe", "in.mol", "ZARN-STANDIN: " + modes + "\nC 0 0 0\n", {"-f", "pdb2"}, "zarnrx_5.pdb"},
        {"Zarn64.exe", "in.mol", "ZARN-STANDIN: " + modes + "\nC 0 0 0\n", {"-f", "infoxml", "-k", "logpvirtual"},
         "zarnrx_5.xml"},
        {"Ammp64.exe", "zarnrx_5.amp",
         "AMMP-STANDIN: " + modes + "\nATOM 1 C\nuse none;\noutput \"{BASE}_min.amp\";\ndump atom bond;\n", {},
         "zarnrx_5_min.amp"},
        {"PropKa64.exe", "zarnrx_5.pdb", "PROPKA-STANDIN: " + modes + "\n" + STRUCTURE, {}, "zarnrx_5.out"},
    };
    for (const Case& c : cases)
    {
        Suite suite;
        const std::string base = suite.Scratch("zarnrx_5");
        const std::string input = suite.Scratch(c.input);
        std::string content = c.content;
        for (size_t at; (at = content.find("{BASE}")) != std::string::npos;)
            content.replace(at, 6, base);
        TempDir::WriteFile(input, content);
        std::vector<std::string> args = {ZARN_STANDINS_DIR "/" + std::string(c.program), input};
        if (std::string(c.program) == "Zarn64.exe")
            args.insert(args.end(), {"-o", base});
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string line;
        for (const std::string& a : args)
            line += (line.empty() ? "" : " ") + CommandLine::Quote(a);

        CHttpRequest request;
        request.m_pServer = &suite.m_Server;
        httptest::Connection connection(request);
        const std::string capture = suite.Scratch("capture");
        // A sleeping program would outlive this time-out, a hang guard below its minute.
        EXPECT_TRUE(RunProgram(&request, "TEST", line.c_str(), capture.c_str(), 30000)) << c.program;
        EXPECT_EQ(connection.Received(), "") << c.program;

        const std::string console = TempDir::ReadFile(capture);
        EXPECT_NE(console.find("Done."), std::string::npos) << c.program << ": " << console;
        EXPECT_EQ(UnconvertedBytes(console), "") << c.program << ": " << console;
        EXPECT_EQ(console.find("arg["), std::string::npos) << c.program << ": " << console;
        EXPECT_EQ(console.find("Open descriptors"), std::string::npos) << c.program << ": " << console;
        EXPECT_EQ(console.find(suite.Scratch("")), std::string::npos) << c.program << ": paths shown";
        const std::string result = TempDir::ReadFile(suite.Scratch(c.result));
        EXPECT_FALSE(result.empty()) << c.program << " " << c.result;
        EXPECT_EQ(result.find(">99<"), std::string::npos) << c.program << ": " << result;
        EXPECT_FALSE(std::filesystem::exists(base + ".pids")) << c.program;
        EXPECT_FALSE(std::filesystem::exists(suite.Scratch(std::string(c.input) + ".pids"))) << c.program;
    }
}
