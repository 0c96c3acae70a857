#include "CProcess.h"
#include "CStrList.h"
#include "CommandLine.h"
#include "ErrorCodes.h"
#include "TempDir.h"
#include "ThrownCode.h"
#include "tools/ChildHelper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
using ChildHelper::SplitNul;

std::string Helper(const std::string& commands)
{
    return ChildHelper::Line(commands);
}

const int kCapture = CProcess::PROCESS_CAPTURE;
const int kCaptureFeed = CProcess::PROCESS_CAPTURE | CProcess::PROCESS_FEED;

std::string ReadAll(CProcess& p)
{
    std::string all;
    char buf[4096];
    int n;
    while ((n = p.Read(buf, sizeof buf)) > 0)
        all.append(buf, (size_t)n);
    return all;
}

bool Running(const CProcess& p)
{
    return (p.GetState() & CProcess::STATE_RUNNING) != 0;
}

TEST(Process, ShortLivedChildGivesItsOutputThenTheEnd)
{
    CProcess p;
    p.Start(Helper("out hello err +world").c_str(), nullptr, nullptr, kCapture);
    EXPECT_EQ(ReadAll(p), "hello+world");
    char buf[8];
    EXPECT_EQ(p.Read(buf, sizeof buf), 0) << "the end stays the end";
    p.Wait();
    EXPECT_EQ(p.GetState(), 0);
}

TEST(Process, FailedStartsThrowAndLeaveTheObjectUsable)
{
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"zarn-no-such-program.exe -x", ""},
        {dir / "missing.exe" + " a", ""},
        {Helper("out x"), dir / "no-such-directory"},
    };
    for (const auto& c : cases)
    {
        CProcess p;
        EXPECT_EQ(CodeOf([&] { p.Start(c.first.c_str(), c.second.c_str(), nullptr, kCaptureFeed); }), ERR_START)
            << c.first;
        EXPECT_FALSE(Running(p));
        char buf[4];
        EXPECT_EQ(p.Read(buf, sizeof buf), 0);
        p.Start(Helper("out again").c_str(), nullptr, nullptr, kCapture);
        EXPECT_EQ(ReadAll(p), "again");
    }
}

TEST(Process, TimeOutEndsTheChildAndItsGrandchild)
{
    CProcess p;
    p.SetTimeout(1);
    EXPECT_EQ(p.GetTimeoutMs(), 1000);
    // A grandchild left alive would hold the output open and write its text
    // after 2.5 seconds.
    p.Start(Helper("out started grandchild 2500 late sleep 30000").c_str(), nullptr, nullptr, kCapture);
    EXPECT_EQ(ReadAll(p), "started");
    EXPECT_TRUE(p.GetState() & CProcess::STATE_TIMED_OUT);
    EXPECT_FALSE(p.GetState() & CProcess::STATE_KILLED);
    EXPECT_FALSE(Running(p));
}

TEST(Process, TimeOutZeroWaitsForTheChild)
{
    CProcess p;
    p.SetTimeout(0);
    p.Start(Helper("sleep 400 out done").c_str(), nullptr, nullptr, kCapture);
    EXPECT_EQ(ReadAll(p), "done");
    EXPECT_FALSE(p.GetState() & CProcess::STATE_TIMED_OUT);
}

TEST(Process, TimeOutIsHeldInSixtyFourBitMilliseconds)
{
    CProcess p;
    p.SetTimeout(3000000);
    EXPECT_EQ(p.GetTimeoutMs(), 3000000000LL);
    p.SetTimeout(-5);
    EXPECT_EQ(p.GetTimeoutMs(), 0);
}

struct TextCase
{
    int mode;
    int flags;
    std::string expected;
};

TEST(Process, WriteTextSendsLineFeedsAsTheNewlineModeSays)
{
    const std::vector<TextCase> cases = {
        {1, kCaptureFeed, "a\r\nb"},
        {2, kCaptureFeed, "a\rb"},
        {0, kCaptureFeed, "a\nb"},
        {1, kCaptureFeed | CProcess::PROCESS_BINARY, "a\nb"},
        {2, kCaptureFeed | CProcess::PROCESS_BINARY, "a\nb"},
    };
    for (const TextCase& c : cases)
    {
        CProcess p;
        p.SetNewlineMode(c.mode);
        p.Start(Helper("read " + std::to_string(c.expected.size())).c_str(), nullptr, nullptr, c.flags);
        EXPECT_EQ(p.WriteText("a\nb", 3), 3);
        EXPECT_EQ(ReadAll(p), c.expected) << "mode " << c.mode << " flags " << c.flags;
    }
}

TEST(Process, LongTextIsTranslatedWhole)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "line " + std::to_string(i) + "\n";
    std::string expected;
    for (char c : text)
        expected += c == '\n' ? std::string("\r\n") : std::string(1, c);

    CProcess p;
    p.Start(Helper("read " + std::to_string(expected.size())).c_str(), nullptr, nullptr, kCaptureFeed);
    p.WriteText(text.data(), (int)text.size());
    EXPECT_EQ(ReadAll(p), expected);
}

TEST(Process, WriteStringAndPrintf)
{
    CProcess p;
    p.Start(Helper("read 16").c_str(), nullptr, nullptr, kCaptureFeed);
    p.WriteString("hi\n");
    p.Printf("%d-%s|%q\n", 42, "x", "it's");
    EXPECT_EQ(ReadAll(p), "hi\r\n42-x|it''s\r\n");
}

TEST(Process, ErrorsOfReadsAndWrites)
{
    CProcess idle;
    char buf[16];
    EXPECT_EQ(CodeOf([&] { idle.WriteString("x"); }), ERR_NOT_OPEN);
    EXPECT_EQ(CodeOf([&] { idle.Printf("x"); }), ERR_NOT_OPEN);
    EXPECT_EQ(CodeOf([&] { idle.SetPriority(4); }), ERR_PRIORITY);
    EXPECT_EQ(CodeOf([&] { idle.SetPriority(-1); }), ERR_PRIORITY);
    EXPECT_EQ(CodeOf([&] { idle.SetPriority(0); }), 0) << "the current index: nothing";
    EXPECT_EQ(idle.GetPriority(), 0);

    CProcess noPipes;
    noPipes.Start(Helper("exit 0").c_str(), nullptr, nullptr, 0);
    EXPECT_EQ(CodeOf([&] { noPipes.Read(buf, sizeof buf); }), ERR_NO_STDOUT);
    EXPECT_EQ(CodeOf([&] { noPipes.ReadChar(); }), ERR_NO_STDOUT);
    EXPECT_EQ(CodeOf([&] { noPipes.ReadLine(buf, sizeof buf); }), ERR_NO_STDOUT);
    CStr line;
    EXPECT_EQ(CodeOf([&] { noPipes.ReadLine(line); }), ERR_NO_STDOUT);
    EXPECT_EQ(CodeOf([&] { noPipes.Write("x", 1); }), ERR_NO_STDIN);
    EXPECT_EQ(CodeOf([&] { noPipes.WriteText("x", 1); }), ERR_NO_STDIN);

    CProcess p;
    p.Start(Helper("read 1").c_str(), nullptr, nullptr, kCaptureFeed);
    EXPECT_EQ(CodeOf([&] { p.Read(nullptr, 4); }), ERR_INVALID_ARG);
    EXPECT_EQ(CodeOf([&] { p.Read(buf, 0); }), ERR_INVALID_ARG);
    EXPECT_EQ(CodeOf([&] { p.ReadLine(nullptr, 4); }), ERR_INVALID_ARG);
    EXPECT_EQ(CodeOf([&] { p.ReadLine(buf, 0); }), ERR_INVALID_ARG);
    EXPECT_EQ(CodeOf([&] { p.Write(nullptr, 1); }), ERR_INVALID_ARG);
    EXPECT_EQ(CodeOf([&] { p.Write("x", 0); }), ERR_INVALID_ARG);
    EXPECT_EQ(CodeOf([&] { p.WriteString(""); }), ERR_INVALID_ARG);
    EXPECT_EQ(CodeOf([&] { p.WriteString(nullptr); }), ERR_INVALID_ARG);
    EXPECT_EQ(CodeOf([&] { p.Printf("%s", ""); }), ERR_INVALID_ARG);
    EXPECT_EQ(p.WriteText("x", 0), 0) << "text mode writes nothing for 0 bytes";
    p.Write("z", 1);
    EXPECT_EQ(ReadAll(p), "z");
}

TEST(Process, WriteAfterTheChildEndedFails)
{
    CProcess p;
    p.Start(Helper("exit 0").c_str(), nullptr, nullptr, kCaptureFeed);
    p.Wait();
    EXPECT_FALSE(Running(p));
    EXPECT_EQ(CodeOf([&] { p.Write("late", 4); }), ERR_WRITE);
    EXPECT_EQ(CodeOf([&] { p.WriteText("late\n", 5); }), ERR_WRITE);
    EXPECT_EQ(CodeOf([&] { p.WriteString("late"); }), ERR_NOT_OPEN);
}

TEST(Process, WriteThatWaitsForRoomFailsOnceTheTimeOutEndsTheChild)
{
    CProcess p;
    p.SetTimeout(1);
    p.Start(Helper("sleep 30000").c_str(), nullptr, nullptr, kCaptureFeed | CProcess::PROCESS_BINARY);
    std::string body(4 * 1024 * 1024, 'b');
    EXPECT_EQ(CodeOf([&] { p.Write(body.data(), (int)body.size()); }), ERR_WRITE);
    EXPECT_EQ(ReadAll(p), "");
    EXPECT_TRUE(p.GetState() & CProcess::STATE_TIMED_OUT);
}

TEST(Process, ReadLineEndsAtEveryKindOfLineEnd)
{
    CProcess p;
    p.Start(Helper("out \"one\r\ntwo\rthree\nfour\r\rfive\"").c_str(), nullptr, nullptr, kCapture);
    char line[64];
    const char* expected[] = {"one\n", "two\n", "three\n", "four\n", "\n", "five"};
    for (const char* e : expected)
    {
        ASSERT_NE(p.ReadLine(line, sizeof line), nullptr) << e;
        EXPECT_STREQ(line, e);
    }
    EXPECT_EQ(p.ReadLine(line, sizeof line), nullptr);
    EXPECT_EQ(p.ReadChar(), -1);
}

TEST(Process, ByteAfterACarriageReturnIsKeptForEveryKindOfRead)
{
    CProcess p;
    p.Start(Helper("out \"a\rbc\rd\re\"").c_str(), nullptr, nullptr, kCapture);
    char line[8];
    ASSERT_NE(p.ReadLine(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "a\n");
    char buf[8];
    EXPECT_EQ(p.Read(buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 'b');
    ASSERT_NE(p.ReadLine(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "c\n");
    EXPECT_EQ(p.ReadChar(), 'd');
    CStr s;
    EXPECT_STREQ(p.ReadLine(s).Str(), "\n");
    EXPECT_STREQ(p.ReadLine(s).Str(), "e");
    EXPECT_TRUE(p.ReadLine(s).IsEmpty());
}

TEST(Process, ReadLineIntoABufferStopsAtItsSize)
{
    CProcess p;
    p.Start(Helper("out abcdefg\r\nh").c_str(), nullptr, nullptr, kCapture);
    char line[4];
    ASSERT_NE(p.ReadLine(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "abc");
    ASSERT_NE(p.ReadLine(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "def");
    ASSERT_NE(p.ReadLine(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "g\n");
    ASSERT_NE(p.ReadLine(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "h");
}

TEST(Process, ReadLineIntoAStringTakesLinesOfAnyLength)
{
    std::string longLine(1023 * 3 + 5, 'x');
    std::string exact(1023, 'y');
    CProcess p;
    p.Start(Helper("out " + longLine + " out \"\r\n\" out " + exact + " out \"\n\" out " + exact).c_str(), nullptr,
            nullptr, kCapture);
    CStr line;
    EXPECT_EQ(std::string(p.ReadLine(line).Str()), longLine + "\n");
    EXPECT_EQ(std::string(p.ReadLine(line).Str()), exact + "\n");
    EXPECT_EQ(std::string(p.ReadLine(line).Str()), exact);
    EXPECT_TRUE(p.ReadLine(line).IsEmpty());
}

TEST(Process, EnvironmentListAndWorkingDirectory)
{
    TempDir dir;
    CStrList env;
    env.Add("GATEWAY_INTERFACE=CGI/1.1");
    env.Add("HTTP_COOKIE=");
    env.Add("SERVER_SIGNATURE=<ADDRESS>x y</ADDRESS>");
    CProcess p;
    p.Start(Helper("env").c_str(), dir.Path().string().c_str(), &env, kCapture);
    EXPECT_EQ(SplitNul(ReadAll(p)),
              (std::vector<std::string>{"GATEWAY_INTERFACE=CGI/1.1", "HTTP_COOKIE=", "SERVER_SIGNATURE=<ADDRESS>x y</ADDRESS>"}));

    p.Start(Helper("cwd").c_str(), dir.Path().string().c_str(), nullptr, kCapture);
    EXPECT_EQ(fs::path(ReadAll(p)), fs::canonical(dir.Path()));
    EXPECT_STREQ(p.GetDirectory().Str(), dir.Path().string().c_str());
}

TEST(Process, PostBodyReachesTheChildWhole)
{
    std::string body;
    for (int i = 0; i < 200000; ++i)
        body.push_back((char)(i * 7));
    CProcess p;
    p.Start(Helper("read 200000").c_str(), nullptr, nullptr, kCaptureFeed | CProcess::PROCESS_BINARY);
    p.Write(body.data(), (int)body.size());
    EXPECT_EQ(ReadAll(p), body);
}

TEST(Process, KillEndsARunningChildOnce)
{
    CProcess p;
    p.Start(Helper("out x sleep 30000").c_str(), nullptr, nullptr, kCapture);
    char c[1];
    EXPECT_EQ(p.Read(c, 1), 1);
    p.Kill();
    EXPECT_FALSE(Running(p));
    EXPECT_TRUE(p.GetState() & CProcess::STATE_KILLED);
    EXPECT_EQ(ReadAll(p), "");
    p.Kill();
    p.Wait();

    CProcess ended;
    ended.Start(Helper("exit 0").c_str(), nullptr, nullptr, kCapture);
    ReadAll(ended);
    ended.Wait();
    ended.Kill();
    EXPECT_EQ(ended.GetState(), 0) << "killing an ended child does nothing";
}

TEST(Process, PriorityAtTheStartAndWhileRunning)
{
    CProcess p;
    p.Start(Helper("nice").c_str(), nullptr, nullptr, kCapture);
    const int base = std::stoi(ReadAll(p));
    const int below = std::min(base + 5, 19);

    CProcess lowered;
    lowered.SetPriority(2);
    lowered.Start(Helper("nice").c_str(), nullptr, nullptr, kCapture);
    EXPECT_EQ(std::stoi(ReadAll(lowered)), below);

    // The child reports its nice value only after our byte, which follows
    // the change, however slowly either side runs.
    CProcess running;
    running.Start(Helper("read 1 nice").c_str(), nullptr, nullptr, kCaptureFeed);
    running.SetPriority(2);
    EXPECT_EQ(running.GetPriority(), 2);
    running.Write("x", 1);
    std::string out = ReadAll(running);
    ASSERT_EQ(out.substr(0, 1), "x");
    EXPECT_EQ(std::stoi(out.substr(1)), below);
}

TEST(Process, DestroyingTheObjectWhileTheChildRuns)
{
    // A child that ends with its input: the destructor's closing of the input ends it.
    {
        CProcess p;
        p.Start(Helper("echo").c_str(), nullptr, nullptr, kCaptureFeed);
        p.Write("abc", 3);
    }

    // A child that does not end: after the grace period of the destructor it
    // is killed with its grandchild and the runner thread is joined. Left
    // alive, the grandchild would write to the file 7 seconds after the start.
    TempDir dir;
    const std::string file = dir / "late.txt";
    auto start = std::chrono::steady_clock::now();
    CProcess* p = new CProcess;
    p->Start(Helper("file " + CommandLine::Quote(file) + " grandchild 7000 late sleep 30000").c_str(), nullptr,
             nullptr, kCapture);
    EXPECT_TRUE(Running(*p));
    delete p;
    std::this_thread::sleep_until(start + std::chrono::milliseconds(8000));
    EXPECT_EQ(TempDir::ReadFile(file), "");
}

TEST(Process, StartingAgainReleasesTheFormerRun)
{
    CProcess p;
    p.SetTimeout(5);
    p.Start(Helper("echo").c_str(), nullptr, nullptr, kCaptureFeed);
    p.Write("first", 5);
    p.Start(Helper("out second").c_str(), nullptr, nullptr, kCapture);
    EXPECT_EQ(ReadAll(p), "second");
    EXPECT_STREQ(p.GetCommandLine().Str(), Helper("out second").c_str());
}
}
