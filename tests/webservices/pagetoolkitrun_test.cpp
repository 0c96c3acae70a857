// The focus of this file is the run of a suite program (capture of output and
// error, null input, no stray descriptors, the time-out that ends the program
// and its children, the failures each answered with a header and one error
// line, a crash told from an exit, a start the stop refuses) and the console
// text made for a page (code page 437 conversion).
#include "CHttpRequest.h"
#include "CommandLine.h"
#include "FilePermissions.h"
#include "PageToolkit.h"
#include "ProcessStopReset.h"
#include "webservices/PagesTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

using pagestest::Reply;
using pagestest::Suite;

namespace
{

// The time-out of a run that ends by itself: a hang guard, not a measure.
const int RUN_GUARD_MS = 30000;

// Runs the command line the way a handler does and returns what the client saw.
Reply RunCommand(Suite& suite, const std::string& commandLine, const std::string& capture, int timeoutMs, bool* result)
{
    CHttpRequest request;
    request.m_pServer = &suite.m_Server;
    httptest::Connection connection(request);
    *result = RunProgram(&request, "ZARN", commandLine.c_str(), capture.c_str(), timeoutMs);
    return pagestest::SplitReply(connection.Received());
}

std::string StandinLine(const Suite& suite, const std::string& input, const std::string& base)
{
    return ProgramCommandLine((suite.SuiteDir() + "/Zarn64.exe").c_str(), input.c_str(), base.c_str()).Str();
}

}   // namespace

TEST(PagesRunProgram, CapturesOutputAndErrorWithNullInputAndNoOtherDescriptor)
{
    Suite suite;
    std::string capture = suite.Scratch("capture");
    TempDir::WriteFile(capture, "old text that must go");
    bool ok = false;
    // count reads its input to the end; fds lists descriptors above 2.
    Reply reply = RunCommand(suite, ChildHelper::Line("out A err B count fds"), capture, RUN_GUARD_MS, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(reply.raw, "");   // a successful run leaves the answer to the handler
    EXPECT_EQ(TempDir::ReadFile(capture), "AB0");

    // A capture that is not there yet is made for the service alone.
    const mode_t saved = umask(022);
    std::string fresh = suite.Scratch("fresh capture");
    RunCommand(suite, ChildHelper::Line("out A"), fresh, RUN_GUARD_MS, &ok);
    umask(saved);
    EXPECT_TRUE(ok);
    unsigned mode = 0;
    EXPECT_TRUE(FilePermissions::Get(fresh.c_str(), mode));
    EXPECT_EQ(mode & FilePermissions::ALL_BITS, FilePermissions::OWNER_READ_WRITE) << std::oct << mode;
}

TEST(PagesRunProgram, StandinLeavesItsResultBesideTheBase)
{
    Suite suite;
    std::string input = suite.Scratch("in put.mol");
    std::string base = suite.Scratch("out base");
    std::string capture = suite.Scratch("capture");
    TempDir::WriteFile(input, "C 0 0 0\n");
    bool ok = false;
    Reply reply = RunCommand(suite, StandinLine(suite, input, base) + " -f pdb2", capture, RUN_GUARD_MS, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(TempDir::ReadFile(base + ".pdb"), "C 0 0 0\n");
    EXPECT_NE(TempDir::ReadFile(capture).find("Option -f pdb2\r\n"), std::string::npos);
}

// The time-out ends the program and the child it started in its group. The
// stand-in names both in its pid file before it sleeps a minute; when a
// starved machine brings it there later than the time-out, the run goes
// again with twice the time-out (32 s at most), so the outcome does not hang
// on the machine's speed.
TEST(PagesRunProgram, TimeOutEndsTheProgramAndItsChildren)
{
    const int longestTimeoutMs = 32000;
    for (int timeoutMs = 2000;; timeoutMs *= 2)
    {
        Suite suite;
        std::string input = suite.Scratch("input");
        std::string base = suite.Scratch("base");
        std::string capture = suite.Scratch("capture");
        TempDir::WriteFile(input, "ZARN-STANDIN: sleep\n");
        bool ok = true;
        Reply reply = RunCommand(suite, StandinLine(suite, input, base), capture, timeoutMs, &ok);
        std::ifstream pids(base + ".pids");
        int program = 0;
        int child = 0;
        const bool asleep = static_cast<bool>(pids >> program >> child);
        if (!asleep && timeoutMs * 2 <= longestTimeoutMs)
            continue;
        ASSERT_TRUE(asleep) << "the stand-in did not reach its sleep within " << timeoutMs << " ms";

        EXPECT_FALSE(ok);
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 504 Gateway Timeout") << reply.raw;
        EXPECT_EQ(reply.body, "ERROR: The program is using too time. Calculation aborted.\r\n");
        EXPECT_TRUE(reply.HasHeaderLine("Content-length: " + std::to_string(reply.body.size()))) << reply.raw;
        // The stand-in writes its console when its minute is over: the run
        // did not wait for that.
        EXPECT_EQ(TempDir::ReadFile(capture), "") << "the program ended by itself";
        EXPECT_TRUE(pagestest::ProcessEnds(program)) << program;
        // Killed with the group; its new parent collects it.
        EXPECT_TRUE(pagestest::ProcessEnds(child)) << child;
        EXPECT_TRUE(suite.Logged("ZARN ERROR - The program is using too time. Calculation aborted"));
        break;
    }
}

TEST(PagesRunProgram, FailuresAnswerWithA500AndOneErrorLine)
{
    struct Case
    {
        const char* label;
        std::function<std::string(Suite&)> commandLine;
        std::function<std::string(Suite&)> capture;
        const char* line;
    };
    const Case cases[] = {
        {"missing program", [](Suite& s) { return "\"" + s.SuiteDir() + "/Missing.exe\" x -o y"; },
         [](Suite& s) { return s.Scratch("capture"); }, "Can't run the program"},
        {"not executable", [](Suite& s) { TempDir::WriteFile(s.Scratch("plain.exe"), "text");
                                          return "\"" + s.Scratch("plain.exe") + "\" x -o y"; },
         [](Suite& s) { return s.Scratch("capture"); }, "Can't run the program"},
        {"empty command line", [](Suite&) { return std::string(); },
         [](Suite& s) { return s.Scratch("capture"); }, "Can't run the program"},
        {"capture in a missing folder", [](Suite& s) { return StandinLine(s, s.Scratch("in"), s.Scratch("base")); },
         [](Suite& s) { return s.Scratch("no folder/capture"); }, "Can't create the error file"},
        {"capture is a folder", [](Suite& s) { return StandinLine(s, s.Scratch("in"), s.Scratch("base")); },
         [](Suite& s) { std::filesystem::create_directory(s.Scratch("dir")); return s.Scratch("dir"); },
         "Can't create the error file"},
    };
    for (const Case& c : cases)
    {
        Suite suite;
        std::string dump = suite.Scratch("args");
        pagestest::EnvGuard args("ZARN_STANDIN_ARGS", dump);
        bool ok = true;
        Reply reply = RunCommand(suite, c.commandLine(suite), c.capture(suite), 5000, &ok);
        EXPECT_FALSE(ok) << c.label;
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 500 Internal Server Error") << c.label << ": " << reply.raw;
        EXPECT_EQ(reply.body, std::string("ERROR: ") + c.line + ".\r\n") << c.label;
        EXPECT_TRUE(reply.HasHeaderLine("Content-length: " + std::to_string(reply.body.size()))) << c.label;
        EXPECT_FALSE(std::filesystem::exists(dump)) << c.label << ": the program ran";
        EXPECT_TRUE(suite.Logged(std::string("ZARN ERROR - ") + c.line)) << c.label;
    }
}

// A program ended by a signal has failed, whatever its exit status would
// have been; a program that exits with any status (even the one a shell
// gives a crash) has ended by itself, which is all a run looks at.
TEST(PagesRunProgram, CrashIsAFailedRunAndAnExitStatusIsNot)
{
    const struct
    {
        const char* commands;
        bool crash;
    } cases[] = {
        {"out partial exit 0", false},
        {"out partial exit 3", false},
        {"out partial exit 139", false},
        {"out partial crash", true},
    };
    for (const auto& c : cases)
    {
        Suite suite;
        const std::string capture = suite.Scratch("capture");
        bool ok = false;
        Reply reply = RunCommand(suite, ChildHelper::Line(c.commands), capture, RUN_GUARD_MS, &ok);
        EXPECT_EQ(ok, !c.crash) << c.commands;
        if (c.crash)
        {
            EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 500 Internal Server Error") << reply.raw;
            EXPECT_EQ(reply.body, "ERROR: The program ended abnormally.\r\n");
            EXPECT_TRUE(suite.Logged("ZARN ERROR - The program ended abnormally"));
        }
        else
        {
            EXPECT_EQ(reply.raw, "") << c.commands;
        }
        EXPECT_EQ(RunProgramQuietly(ChildHelper::Line(c.commands).c_str(), capture.c_str(), RUN_GUARD_MS) != nullptr,
                  c.crash)
            << c.commands;

        // A caller that answers a crash itself gets the console as it stood and sends it.
        CHttpRequest request;
        request.m_pServer = &suite.m_Server;
        httptest::Connection connection(request);
        bool crashed = !c.crash;
        EXPECT_TRUE(RunProgram(&request, "ZARN", ChildHelper::Line(c.commands).c_str(), capture.c_str(), RUN_GUARD_MS,
                               &crashed))
            << c.commands;
        EXPECT_EQ(crashed, c.crash) << c.commands;
        EXPECT_EQ(connection.Received(), "") << c.commands;
        EXPECT_EQ(TempDir::ReadFile(capture), "partial") << c.commands;
    }
}

// Once the service stops no program starts, and a post that comes in then
// is told so under 503, as a run the stop cut short is: never "Can't run".
TEST(PagesRunProgram, StartRefusedByTheStopAnswers503)
{
    ProcessStopReset reset;
    Suite suite;
    std::string dump = suite.Scratch("args");
    pagestest::EnvGuard args("ZARN_STANDIN_ARGS", dump);
    ProcessStop::Request();
    bool ok = true;
    Reply reply = RunCommand(suite, StandinLine(suite, suite.Scratch("in"), suite.Scratch("base")),
                             suite.Scratch("capture"), 5000, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 503 Service Unavailable") << reply.raw;
    EXPECT_EQ(reply.body, "ERROR: The service is stopping. Calculation aborted.\r\n");
    EXPECT_FALSE(std::filesystem::exists(dump)) << "the program ran";
}

TEST(PagesRunProgram, ProgramPathWithBlanksIsOneArgumentAndAQuoteCannotBeNamed)
{
    Suite suite;   // the suite's folder holds a blank
    CStr line = ProgramCommandLine((suite.SuiteDir() + "/Zarn64.exe").c_str(), "in", "base");
    std::vector<std::string> args = CommandLine::Split(line.Str());
    EXPECT_EQ(args, (std::vector<std::string>{suite.SuiteDir() + "/Zarn64.exe", "in", "-o", "base"}));
    EXPECT_TRUE(ProgramCommandLine("/a\"b/Zarn64.exe", "in", "base").IsEmpty());
    EXPECT_TRUE(ProgramCommandLine("", "in", "base").IsEmpty());
}

TEST(PagesConsoleText, CodePageConversionByTable)
{
    const struct
    {
        unsigned char in;
        int direction;
        unsigned char out;
    } cases[] = {
        {0x82, 1, 0xE9}, {0x80, 1, 0xC7}, {0xE1, 1, 0xDF}, {0xFF, 1, 0xA0}, {0x9B, 1, 0xA2},
        {0xB3, 1, 0xB3},   // box drawing: not in the table
        {0xC4, 1, 0xC4}, {0xE0, 1, 0xE0},
        {0xE9, 0, 0x82}, {0xB6, 0, 0x14}, {0xA7, 0, 0x15}, {0xA0, 0, 0xFF}, {0x80, 0, 0x80},
        {0x14, 1, 0x14}, {0x15, 1, 0x15}, {0x41, 1, 0x41}, {0x41, 0, 0x41},   // below 0x80: never changed
    };
    for (const auto& c : cases)
    {
        char text[2] = {static_cast<char>(c.in), 0};
        ConvertOemAnsi(text, c.direction);
        EXPECT_EQ(static_cast<unsigned char>(text[0]), c.out) << std::hex << int(c.in) << " dir " << c.direction;
        char counted[3] = {static_cast<char>(c.in), 0, static_cast<char>(c.in)};
        ConvertOemAnsi(counted, 3, c.direction);
        EXPECT_EQ(static_cast<unsigned char>(counted[2]), c.out) << "past a NUL: " << std::hex << int(c.in);
    }
    ConvertOemAnsi(nullptr, 1);
    ConvertOemAnsi(nullptr, 4, 1);
}

TEST(PagesConsoleText, EveryTableByteOfTheCodePageRoundTrips)
{
    int converted = 0;
    for (int b = 0x80; b <= 0xFF; b++)
    {
        char text[2] = {static_cast<char>(b), 0};
        ConvertOemAnsi(text, 1);
        if (static_cast<unsigned char>(text[0]) == b)
            continue;
        converted++;
        ConvertOemAnsi(text, 0);
        EXPECT_EQ(static_cast<unsigned char>(text[0]), b) << std::hex << b;
    }
    EXPECT_EQ(converted, 53);   // 55 pairs, two of which start below 0x80
}

TEST(PagesConsoleText, ConvertedLineEndsTurnedAndEscaped)
{
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"Mol\x82" "cule", "Mol&#xe9;cule"},
        {"\xB3 box", "&#xb3; box"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"<script>alert('x')</script>", "&#x3c;script&#x3e;alert(&#39;x&#39;)&#x3c;/script&#x3e;"},
        {"R&D \"q\"", "R&#x26;D &#x22;q&#x22;"},
        {std::string("a\0b", 3), "a b"},
        {"%OUTFILE%", "%OUTFILE%"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        CStr text;
        text.Assign(c.in.data(), static_cast<int>(c.in.size()));
        MakeConsoleText(text);
        EXPECT_EQ(std::string(text.Str(), text.GetLength()), c.out) << c.in;
    }
}

TEST(PagesConsoleText, LoadedFromTheCapture)
{
    TempDir dir;
    TempDir::WriteFile(dir / "capture", "x\x82\r\n");
    CStr text("before");
    EXPECT_TRUE(LoadConsoleText((dir / "capture").c_str(), text));
    EXPECT_STREQ(text.Str(), "x&#xe9;\n");
    CStr kept("kept");
    EXPECT_FALSE(LoadConsoleText((dir / "missing").c_str(), kept));
    EXPECT_STREQ(kept.Str(), "kept");
}
