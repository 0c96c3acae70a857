// The focus of this file is the child process runner: output and error, the
// time-out and the kills (with what the child left in its group), fed input,
// the newline modes of text writes, line reads, and priorities.
#include "CProcess.h"
#include "CStrList.h"
#include "CommandLine.h"
#include "ErrorCodes.h"
#include "ProcessStopReset.h"
#include "TempDir.h"
#include "ThrownCode.h"
#include "tools/ChildHelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
using ChildHelper::SplitNul;

std::string Helper(const std::string& commands)
{
    return ChildHelper::Line(commands);
}

const int CAPTURE = CProcess::PROCESS_CAPTURE;
const int CAPTURE_FEED = CProcess::PROCESS_CAPTURE | CProcess::PROCESS_FEED;

std::string ReadAll(CProcess& p)
{
    std::string all;
    char buf[4096];
    int n;
    while ((n = p.Read(buf, sizeof buf)) > 0)
        all.append(buf, static_cast<size_t>(n));
    return all;
}

bool Running(const CProcess& p)
{
    return (p.GetState() & CProcess::STATE_RUNNING) != 0;
}

TEST(Process, ShortLivedChildGivesItsOutputThenTheEnd)
{
    CProcess p;
    p.Start(Helper("out hello err +world").c_str(), nullptr, nullptr, CAPTURE);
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
        EXPECT_EQ(CodeOf([&] { p.Start(c.first.c_str(), c.second.c_str(), nullptr, CAPTURE_FEED); }), ERR_START)
            << c.first;
        EXPECT_FALSE(Running(p));
        char buf[4];
        EXPECT_EQ(p.Read(buf, sizeof buf), 0);
        p.Start(Helper("out again").c_str(), nullptr, nullptr, CAPTURE);
        EXPECT_EQ(ReadAll(p), "again");
    }
}

// The time-outs below must end a helper that has got as far as the test
// needs, and a helper built with the sanitizers may take more than a second
// to start on a busy machine. A run whose helper did not get that far within
// its time-out is started again with twice the time-out, so the outcome never
// depends on the machine's speed; only the test's length does.
const int64_t FIRST_TIMEOUT_MS = 1000;
const int64_t LAST_TIMEOUT_MS = 16000;

TEST(Process, TimeOutEndsTheChildAndItsGrandchild)
{
    CProcess p;
    p.SetTimeout(1);
    EXPECT_EQ(p.GetTimeoutMs(), 1000);
    // A hang guard, not a measure: Close kills only a child still running
    // after it, and the child sleeps well past it.
    p.SetCloseGraceMs(30000);
    // A grandchild left alive would hold the output open and write its text
    // after 30 seconds (long past the time-out, however late the kill).
    p.Start(Helper("out started grandchild 30000 late sleep 60000").c_str(), nullptr, nullptr, CAPTURE);
    // On a loaded machine the helper may not get to its first word within the
    // second; what must never come is the grandchild's.
    const std::string output = ReadAll(p);
    EXPECT_TRUE(output == "started" || output.empty()) << output;
    EXPECT_TRUE(p.GetState() & CProcess::STATE_TIMED_OUT);
    // The output ends with the kill, which may be before the runner has seen
    // the child's end and cleared the running bit: Close waits for that end.
    p.Close();
    EXPECT_FALSE(p.GetState() & CProcess::STATE_KILLED) << "the time-out ended the child, not Close";
    EXPECT_FALSE(Running(p));
}

// The grandchild's process id, which the helper prints first.
int GrandchildPid(CProcess& p)
{
    CStr line;
    p.ReadLine(line);
    return atoi(line.Str());
}

TEST(Process, TimeOutEndsWhatTheChildLeftInItsGroup)
{
    // The child ends at once; its grandchild keeps the output open and would
    // write long after the time-out. The read ends at the time-out and the
    // grandchild goes with it.
    for (int64_t timeoutMs = FIRST_TIMEOUT_MS;; timeoutMs *= 2)
    {
        CProcess p;
        p.SetTimeoutMs(timeoutMs);
        p.Start(Helper("grandchild-pid 30000 late exit 0").c_str(), nullptr, nullptr, CAPTURE);
        const int pid = GrandchildPid(p);
        if (pid == 0 && timeoutMs < LAST_TIMEOUT_MS)
            continue;   // ended by the time-out before it named its grandchild
        ChildHelper::ProcessWatch grandchild(pid);
        ASSERT_TRUE(grandchild.Watching()) << "no grandchild within " << timeoutMs << " ms";
        EXPECT_EQ(ReadAll(p), "");
        EXPECT_TRUE(p.GetState() & CProcess::STATE_TIMED_OUT);
        EXPECT_TRUE(grandchild.EndsWithin(30000)) << "ended at the time-out, before Close";
        return;
    }
}

TEST(Process, OutputReadAfterTheTimeOutIsStillThere)
{
    // The child ends in time; its output is read only once the time-out has
    // passed. Nothing holds the output open, so that is no time-out.
    for (int64_t timeoutMs = FIRST_TIMEOUT_MS;; timeoutMs *= 2)
    {
        CProcess p;
        p.SetTimeoutMs(timeoutMs);
        p.Start(Helper("out hello").c_str(), nullptr, nullptr, CAPTURE);
        // The run's deadline was set before Start returned: this one is not earlier.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        p.Wait();   // the child's end, or the time-out's kill
        if ((p.GetState() & CProcess::STATE_TIMED_OUT) && timeoutMs < LAST_TIMEOUT_MS)
            continue;   // the helper did not end in time
        ASSERT_FALSE(p.GetState() & CProcess::STATE_TIMED_OUT) << "the helper did not end within " << timeoutMs
                                                              << " ms";
        // Only time passing can show this; there is no signal to wait for.
        std::this_thread::sleep_until(deadline + std::chrono::milliseconds(100));
        EXPECT_EQ(ReadAll(p), "hello");
        EXPECT_FALSE(p.GetState() & CProcess::STATE_TIMED_OUT);
        return;
    }
}

TEST(Process, CloseEndsWhatTheChildLeftInItsGroup)
{
    CProcess p;
    p.Start(Helper("grandchild-pid 30000 late exit 0").c_str(), nullptr, nullptr, CAPTURE);
    ChildHelper::ProcessWatch grandchild(GrandchildPid(p));
    ASSERT_TRUE(grandchild.Watching());
    p.Close();
    EXPECT_TRUE(grandchild.EndsWithin(30000));
    EXPECT_FALSE(p.GetState() & CProcess::STATE_TIMED_OUT);
}

// A run without a time-out whose child has ended but left a program in its
// group holding the output: the process's stop ends that program, so the read
// meets the end of the output at once.
TEST(Process, ProcessStopEndsARunWithoutATimeOut)
{
    ProcessStopReset reset;
    CProcess p;
    p.Start(Helper("grandchild-pid 30000 late exit 0").c_str(), nullptr, nullptr, CAPTURE);
    ChildHelper::ProcessWatch grandchild(GrandchildPid(p));
    ASSERT_TRUE(grandchild.Watching());
    std::string rest = "-";
    std::thread reader([&] { rest = ReadAll(p); });
    ProcessStop::Request();
    reader.join();
    EXPECT_EQ(rest, "");
    EXPECT_TRUE(grandchild.EndsWithin(30000));
    EXPECT_THROW(CProcess().Start(Helper("out never").c_str(), nullptr, nullptr, CAPTURE), CERRTYPE);
}

// Reads exactly n bytes, fewer only when the output ends first.
std::string ReadExactly(CProcess& p, size_t n)
{
    std::string got;
    char buf[64];
    int r;
    while (got.size() < n && (r = p.Read(buf, static_cast<int>(std::min(n - got.size(), sizeof buf)))) > 0)
        got.append(buf, static_cast<size_t>(r));
    return got;
}

// The stop cuts a run only when the output has not all come by then. Every
// child has written "part" when the stop comes, and the test has read it but
// not the end: a child that ended, or closed its output, has given all of it,
// though the read meets the end only after the stop; one whose output a
// program of its group still holds has not, though it ended by itself. A
// stop that comes while the start still holds this object's copies of the
// child's pipe ends judges the child's side alone.
TEST(Process, StopCutsOnlyOutputThatHadNotAllCome)
{
    ProcessStopReset reset;
    TempDir dir;
    ChildHelper::Arrivals arrivals(dir / "arrivals");
    const std::string closed = "out part file " + arrivals.Path() + " out \"closed\n\" sleep 30000";
    const struct
    {
        const char* name;
        std::string commands;
        bool ended;     // the child has ended (not yet reaped) when the stop comes
        const char* said;   // what the child says on the FIFO before the stop comes
        bool inStart;   // the stop comes before the start lets go of our copies
        bool cut;
    } cases[] = {
        {"running, output open", "out part sleep 30000", false, "", false, true},
        {"ended, its group holding the output", "out part grandchild 30000 late", true, "", false, true},
        {"ended, output whole", "out part", true, "", false, false},
        {"running, output closed", closed, false, "closed", false, false},
        {"running, output closed, our copies still held", closed, false, "closed", true, false},
        {"running, output open, our copies still held", "out part tell " + arrivals.Path() + " open sleep 30000",
         false, "open", true, true},
    };
    for (const auto& c : cases)
    {
        CProcess p;
        if (c.inStart)
        {
            p.SetStartHook([&] {
                EXPECT_EQ(arrivals.Next(), c.said) << c.name;
                ProcessStop::Request();
            });
        }
        // Standard error apart: it would hold the output open.
        p.Start(Helper(c.commands).c_str(), nullptr, nullptr, CAPTURE | CProcess::PROCESS_ERROR_PIPE);
        ASSERT_EQ(ReadExactly(p, 4), "part") << c.name;
        if (*c.said && !c.inStart)
        {
            ASSERT_EQ(arrivals.Next(), c.said) << c.name;
        }
        if (c.ended)
            p.Wait();
        ProcessStop::Request();
        EXPECT_EQ(ReadAll(p), "") << c.name;
        EXPECT_EQ((p.GetState() & CProcess::STATE_STOPPED) != 0, c.cut) << c.name;
        EXPECT_FALSE(p.GetState() & CProcess::STATE_TIMED_OUT) << c.name;
        p.Close();
        ProcessStop::Reset();
    }
}

// A start the stop refused says so; one that failed for itself does not.
TEST(Process, StartRefusedByTheStopSaysSo)
{
    ProcessStopReset reset;
    CProcess missing;
    EXPECT_EQ(CodeOf([&] { missing.Start("zarn-no-such-program.exe", nullptr, nullptr, CAPTURE); }), ERR_START);
    EXPECT_FALSE(missing.GetState() & CProcess::STATE_STOPPED);
    ProcessStop::Request();
    CProcess refused;
    EXPECT_EQ(CodeOf([&] { refused.Start(Helper("out never").c_str(), nullptr, nullptr, CAPTURE); }), ERR_START);
    EXPECT_TRUE(refused.GetState() & CProcess::STATE_STOPPED);
}

TEST(Process, CloseReleasesTheOutputBeforeItWaits)
{
    // A child blocked on a full output pipe fails its write once we stop
    // reading, instead of being killed after the grace period.
    CProcess p;
    // A hang guard, not a measure: a child left blocked is killed after it,
    // and one that failed its write ends well within it.
    p.SetCloseGraceMs(30000);
    p.Start(Helper("bytes 4000000 sleep 60000").c_str(), nullptr, nullptr, CAPTURE);
    char c;
    ASSERT_EQ(p.Read(&c, 1), 1);
    p.Close();
    EXPECT_FALSE(p.GetState() & CProcess::STATE_KILLED);
}

struct ErrorLines
{
    std::vector<std::string> lines;
    static void Add(void* user, const char* line, int length)
    {
        static_cast<ErrorLines*>(user)->lines.emplace_back(line, static_cast<size_t>(length));
    }
};

TEST(Process, StandardErrorComesLineByLineThroughItsOwnPipe)
{
    ErrorLines errors;
    CProcess p;
    p.SetErrorSink(&ErrorLines::Add, &errors);
    p.Start(Helper("err \"one\r\ntwo\n\" out fine err \"\n\" err three count").c_str(), nullptr, nullptr,
            CAPTURE | CProcess::PROCESS_ERROR_PIPE | CProcess::PROCESS_NULL_INPUT);
    EXPECT_EQ(ReadAll(p), "fine0") << "standard input is the null device";
    EXPECT_EQ(errors.lines, (std::vector<std::string>{"one", "two", "", "three"}));
}

TEST(Process, MuchStandardErrorNeitherBlocksTheChildNorMakesLongLines)
{
    const std::string text(100000, 'e');
    ErrorLines errors;
    CProcess p;
    p.SetTimeout(20);
    p.SetErrorSink(&ErrorLines::Add, &errors);
    p.Start(Helper("err " + text + " err " + text + " out done").c_str(), nullptr, nullptr,
            CAPTURE | CProcess::PROCESS_ERROR_PIPE);
    EXPECT_EQ(ReadAll(p), "done");
    EXPECT_FALSE(p.GetState() & CProcess::STATE_TIMED_OUT);
    std::string joined;
    for (const std::string& line : errors.lines)
    {
        EXPECT_LE(line.size(), static_cast<size_t>(CProcess::ERROR_LINE_MAX));
        joined += line;
    }
    EXPECT_EQ(joined, text + text);
}

// The end of the output ends the reading, whatever the child does next: this
// child closes its output and then waits for a byte at a FIFO, which the test
// sends only once the read has met the end. What the child writes to standard
// error afterwards still reaches the sink, by Close.
TEST(Process, OutputClosedByARunningChildEndsTheRead)
{
    TempDir dir;
    const std::string gate = dir / "gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    // Held open for reading and writing, the FIFO keeps the byte for the
    // child however late it opens it.
    const int gateEnds = open(gate.c_str(), O_RDWR);
    ASSERT_GE(gateEnds, 0);
    ErrorLines errors;
    CProcess p;
    // Hang guards, far off: only a read that missed the end waits for the
    // time-out, and only a child that missed the gate's byte for the grace.
    p.SetTimeout(30);
    p.SetCloseGraceMs(30000);
    p.SetErrorSink(&ErrorLines::Add, &errors);
    p.Start(Helper("err \"before\n\" out hello file /dev/null wait " + gate + " err after").c_str(), nullptr, nullptr,
            CAPTURE | CProcess::PROCESS_ERROR_PIPE | CProcess::PROCESS_NULL_INPUT);
    EXPECT_EQ(ReadAll(p), "hello");
    EXPECT_TRUE(Running(p)) << "the child waits at the gate";
    EXPECT_EQ(write(gateEnds, "x", 1), 1);
    p.Close();
    close(gateEnds);
    EXPECT_EQ(p.GetState() & (CProcess::STATE_TIMED_OUT | CProcess::STATE_KILLED), 0);
    EXPECT_EQ(errors.lines, (std::vector<std::string>{"before", "after"}));
}

// A child that closed its output and then writes more to standard error
// than its pipe holds is not left blocked until the grace runs out: Close
// takes standard error while it waits for the child's end.
TEST(Process, StandardErrorAfterTheOutputEndedIsTakenWhileCloseWaits)
{
    const std::string text(100000, 'e');   // three of them: more than a pipe holds
    ErrorLines errors;
    CProcess p;
    // Both far off: only a child left blocked meets them, never a slow one.
    p.SetTimeout(60);
    p.SetCloseGraceMs(30000);
    p.SetErrorSink(&ErrorLines::Add, &errors);
    p.Start(Helper("out hello file /dev/null err " + text + " err " + text + " err " + text).c_str(), nullptr, nullptr,
            CAPTURE | CProcess::PROCESS_ERROR_PIPE | CProcess::PROCESS_NULL_INPUT);
    EXPECT_EQ(ReadAll(p), "hello");
    p.Close();
    EXPECT_EQ(p.GetState() & (CProcess::STATE_TIMED_OUT | CProcess::STATE_KILLED), 0);
    std::string joined;
    for (const std::string& line : errors.lines)
        joined += line;
    EXPECT_EQ(joined, text + text + text);
}

TEST(Process, FedBodyGoesInWhileTheOutputIsRead)
{
    std::string body;
    for (int i = 0; i < 256 * 1024; ++i)
        body.push_back(static_cast<char>(i * 31));
    const int flags = CAPTURE_FEED | CProcess::PROCESS_BINARY;

    // A program that echoes what it reads: neither side waits for the other.
    CProcess echo;
    echo.SetTimeout(20);
    echo.Start(Helper("echo").c_str(), nullptr, nullptr, flags);
    echo.Feed(body.data(), static_cast<int>(body.size()));
    EXPECT_EQ(ReadAll(echo), body) << "the input is closed after the body";
    EXPECT_FALSE(echo.GetState() & CProcess::STATE_TIMED_OUT);

    // A program that writes before it reads, and reads only part.
    CProcess writer;
    writer.SetTimeout(20);
    writer.Start(Helper("bytes 300000 read 10").c_str(), nullptr, nullptr, flags);
    writer.Feed(body.data(), static_cast<int>(body.size()));
    std::string out = ReadAll(writer);
    ASSERT_EQ(out.size(), 300010u);
    EXPECT_EQ(out.substr(300000), body.substr(0, 10));
    EXPECT_FALSE(writer.GetState() & CProcess::STATE_TIMED_OUT);

    // A program that never reads: the unread rest is dropped when it ends.
    CProcess deaf;
    deaf.SetTimeout(20);
    deaf.Start(Helper("out x").c_str(), nullptr, nullptr, flags);
    deaf.Feed(body.data(), static_cast<int>(body.size()));
    EXPECT_EQ(ReadAll(deaf), "x");
    EXPECT_FALSE(deaf.GetState() & CProcess::STATE_TIMED_OUT);
}

// A bounded read tells "nothing yet" from the end of the output, and input
// fed meanwhile still reaches the child.
TEST(Process, ReadWithinTellsNothingYetFromTheEnd)
{
    CProcess p;
    p.SetTimeout(60);
    p.Start(Helper("out a read 1 out b").c_str(), nullptr, nullptr, CAPTURE_FEED | CProcess::PROCESS_BINARY);
    char buf[16];
    ASSERT_EQ(p.ReadWithin(buf, sizeof buf, 60000), 1);
    EXPECT_EQ(buf[0], 'a');
    // The child waits for a byte of ours: nothing can come meanwhile.
    EXPECT_EQ(p.ReadWithin(buf, sizeof buf, 0), CProcess::READ_NOTHING_YET);
    EXPECT_EQ(p.ReadWithin(buf, sizeof buf, 20), CProcess::READ_NOTHING_YET);
    p.Feed("x", 1);
    std::string rest;
    int n;
    while ((n = p.ReadWithin(buf, sizeof buf, 60000)) > 0)
        rest.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(rest, "xb");
    EXPECT_EQ(p.ReadWithin(buf, sizeof buf, 0), 0) << "the end stays the end";
    EXPECT_FALSE(p.GetState() & CProcess::STATE_TIMED_OUT);
}

TEST(Process, TimeOutZeroWaitsForTheChild)
{
    CProcess p;
    p.SetTimeout(0);
    p.Start(Helper("sleep 400 out done").c_str(), nullptr, nullptr, CAPTURE);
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
        {1, CAPTURE_FEED, "a\r\nb"},
        {2, CAPTURE_FEED, "a\rb"},
        {0, CAPTURE_FEED, "a\nb"},
        {1, CAPTURE_FEED | CProcess::PROCESS_BINARY, "a\nb"},
        {2, CAPTURE_FEED | CProcess::PROCESS_BINARY, "a\nb"},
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
    p.Start(Helper("read " + std::to_string(expected.size())).c_str(), nullptr, nullptr, CAPTURE_FEED);
    p.WriteText(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(ReadAll(p), expected);
}

TEST(Process, WriteStringAndPrintf)
{
    CProcess p;
    p.Start(Helper("read 16").c_str(), nullptr, nullptr, CAPTURE_FEED);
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
    p.Start(Helper("read 1").c_str(), nullptr, nullptr, CAPTURE_FEED);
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
    p.Start(Helper("exit 0").c_str(), nullptr, nullptr, CAPTURE_FEED);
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
    p.Start(Helper("sleep 30000").c_str(), nullptr, nullptr, CAPTURE_FEED | CProcess::PROCESS_BINARY);
    std::string body(4 * 1024 * 1024, 'b');
    EXPECT_EQ(CodeOf([&] { p.Write(body.data(), static_cast<int>(body.size())); }), ERR_WRITE);
    EXPECT_EQ(ReadAll(p), "");
    EXPECT_TRUE(p.GetState() & CProcess::STATE_TIMED_OUT);
}

TEST(Process, ReadLineEndsAtEveryKindOfLineEnd)
{
    CProcess p;
    p.Start(Helper("out \"one\r\ntwo\rthree\nfour\r\rfive\"").c_str(), nullptr, nullptr, CAPTURE);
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
    p.Start(Helper("out \"a\rbc\rd\re\"").c_str(), nullptr, nullptr, CAPTURE);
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
    p.Start(Helper("out abcdefg\r\nh").c_str(), nullptr, nullptr, CAPTURE);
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
            nullptr, CAPTURE);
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
    env.Add("");   // an empty entry must not end the block
    env.Add("SERVER_SIGNATURE=<ADDRESS>x y</ADDRESS>");
    CProcess p;
    p.Start(Helper("env").c_str(), dir.Path().string().c_str(), &env, CAPTURE);
    EXPECT_EQ(SplitNul(ReadAll(p)),
              (std::vector<std::string>{"GATEWAY_INTERFACE=CGI/1.1", "HTTP_COOKIE=", "SERVER_SIGNATURE=<ADDRESS>x y</ADDRESS>"}));

    p.Start(Helper("cwd").c_str(), dir.Path().string().c_str(), nullptr, CAPTURE);
    EXPECT_EQ(fs::path(ReadAll(p)), fs::canonical(dir.Path()));
    EXPECT_STREQ(p.GetDirectory().Str(), dir.Path().string().c_str());
}

TEST(Process, PostBodyReachesTheChildWhole)
{
    std::string body;
    for (int i = 0; i < 200000; ++i)
        body.push_back(static_cast<char>(i * 7));
    CProcess p;
    p.Start(Helper("read 200000").c_str(), nullptr, nullptr, CAPTURE_FEED | CProcess::PROCESS_BINARY);
    p.Write(body.data(), static_cast<int>(body.size()));
    EXPECT_EQ(ReadAll(p), body);
}

TEST(Process, KillEndsARunningChildOnce)
{
    CProcess p;
    p.Start(Helper("out x sleep 30000").c_str(), nullptr, nullptr, CAPTURE);
    char c[1];
    EXPECT_EQ(p.Read(c, 1), 1);
    p.Kill();
    EXPECT_FALSE(Running(p));
    EXPECT_TRUE(p.GetState() & CProcess::STATE_KILLED);
    EXPECT_EQ(ReadAll(p), "");
    p.Kill();
    p.Wait();

    CProcess ended;
    ended.Start(Helper("exit 0").c_str(), nullptr, nullptr, CAPTURE);
    ReadAll(ended);
    ended.Wait();
    ended.Kill();
    EXPECT_EQ(ended.GetState(), 0) << "killing an ended child does nothing";
}

TEST(Process, PriorityAtTheStartAndWhileRunning)
{
    CProcess p;
    p.Start(Helper("nice").c_str(), nullptr, nullptr, CAPTURE);
    const int base = std::stoi(ReadAll(p));
    const int below = std::min(base + 5, 19);

    CProcess lowered;
    lowered.SetPriority(2);
    lowered.Start(Helper("nice").c_str(), nullptr, nullptr, CAPTURE);
    EXPECT_EQ(std::stoi(ReadAll(lowered)), below);

    // The child reports its nice value only after our byte, which follows
    // the change, however slowly either side runs.
    CProcess running;
    running.Start(Helper("read 1 nice").c_str(), nullptr, nullptr, CAPTURE_FEED);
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
        p.Start(Helper("echo").c_str(), nullptr, nullptr, CAPTURE_FEED);
        p.Write("abc", 3);
    }

    // A child that does not end: after the grace period of the destructor it
    // is killed with its grandchild and the runner thread is joined. The
    // grace period is shortened; its length is no part of what is shown here.
    CProcess* p = new CProcess;
    p->SetCloseGraceMs(200);
    p->Start(Helper("grandchild-pid 30000 late sleep 30000").c_str(), nullptr, nullptr, CAPTURE);
    ChildHelper::ProcessWatch grandchild(GrandchildPid(*p));
    ASSERT_TRUE(grandchild.Watching());
    EXPECT_TRUE(Running(*p));
    p->Close();
    EXPECT_TRUE(p->GetState() & CProcess::STATE_KILLED);
    EXPECT_FALSE(Running(*p));
    delete p;
    EXPECT_TRUE(grandchild.EndsWithin(30000));
}

TEST(Process, StartingAgainReleasesTheFormerRun)
{
    CProcess p;
    p.SetTimeout(30);
    p.Start(Helper("echo").c_str(), nullptr, nullptr, CAPTURE_FEED);
    p.Write("first", 5);
    p.Start(Helper("out second").c_str(), nullptr, nullptr, CAPTURE);
    EXPECT_EQ(ReadAll(p), "second");
    EXPECT_STREQ(p.GetCommandLine().Str(), Helper("out second").c_str());
}
}
