// The focus of this file is starting one child program: its arguments,
// environment, directory and streams, what it does not inherit, its priority,
// the waits and kills of its group, and the process's stop.
#include "ChildProcess.h"
#include "CommandLine.h"
#include "Event.h"
#include "ProcessStopReset.h"
#include "TempDir.h"
#include "tools/ChildHelper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
using ChildHelper::SplitNul;

std::string HelperLine(const std::string& commands)
{
    return ChildHelper::Line(commands);
}

typedef ChildProcess::Handle Handle;
typedef ChildProcess::Stream Stream;

// Copies of this process made by fork, counted by a fork handler.
std::atomic<int> g_Forks{0};

void CountFork()
{
    ++g_Forks;
}

// Whether the thread of this process with that kernel id sleeps (on a lock,
// a handle, ...); false once it has ended.
bool ThreadAsleep(long threadId)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(threadId) + "/stat");
    std::string fields;
    std::getline(stat, fields);
    // The state follows the thread's name, which is in parentheses and may hold any.
    const size_t nameEnd = fields.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < fields.size() && fields[nameEnd + 2] == 'S';
}

std::string ReadAll(Handle h)
{
    std::string all;
    char buf[4096];
    long n;
    while ((n = ChildProcess::ReadFrom(h, buf, sizeof buf)) > 0)
        all.append(buf, static_cast<size_t>(n));
    return all;
}

// A child whose output (and error) come back through a pipe.
class PipedChild : public ::testing::Test
{
protected:
    Handle m_OutRead = ChildProcess::NO_HANDLE;
    Handle m_OutWrite = ChildProcess::NO_HANDLE;
    ChildProcess m_Child;

    void SetUp() override
    {
        ASSERT_TRUE(ChildProcess::OpenPipe(m_OutRead, m_OutWrite));
    }

    // The first line of the output: the grandchild's id, as "grandchild-pid" prints it.
    int GrandchildPid()
    {
        std::string line;
        char c;
        while (ChildProcess::ReadFrom(m_OutRead, &c, 1) == 1 && c != '\n')
            line += c;
        return atoi(line.c_str());
    }

    void TearDown() override
    {
        ChildProcess::Release(m_OutRead);
        ChildProcess::Release(m_OutWrite);
    }

    ChildProcess::Options Piped(const std::string& line)
    {
        m_Line = line;
        ChildProcess::Options o;
        o.commandLine = m_Line.c_str();
        o.output = Stream::Of(m_OutWrite);
        o.error = Stream::SameAsOutput();
        return o;
    }

    // Starts, drops our copy of the child's end, returns everything it wrote.
    std::string Run(const ChildProcess::Options& o)
    {
        EXPECT_EQ(m_Child.Start(o), ChildProcess::StartResult::Started) << "errno " << m_Child.StartError();
        ChildProcess::Release(m_OutWrite);
        std::string out = ReadAll(m_OutRead);
        EXPECT_EQ(m_Child.Wait(-1), ChildProcess::WaitResult::Exited);
        return out;
    }

    // Starts with its input on a pipe of ours; returns our writing end.
    Handle StartFed(const std::string& line)
    {
        Handle inRead = ChildProcess::NO_HANDLE, inWrite = ChildProcess::NO_HANDLE;
        EXPECT_TRUE(ChildProcess::OpenPipe(inRead, inWrite));
        ChildProcess::Options o = Piped(line);
        o.input = Stream::Of(inRead);
        EXPECT_EQ(m_Child.Start(o), ChildProcess::StartResult::Started);
        ChildProcess::Release(inRead);
        ChildProcess::Release(m_OutWrite);
        return inWrite;
    }

    std::string m_Line;
};

TEST_F(PipedChild, ArgumentsArriveAsTheWindowsRulesSplitThem)
{
    // Characters a shell would act on arrive untouched: no shell is involved.
    std::string out = Run(Piped(HelperLine("args \"two words\" a\\\\\"b c\" \"q\\\"x\" $HOME ; `id` > f \"\" end")));
    EXPECT_EQ(SplitNul(out), (std::vector<std::string>{"two words", "a\\b c", "q\"x", "$HOME", ";", "`id`", ">", "f", "", "end"}));
}

TEST_F(PipedChild, EnvironmentBlockIsTheWholeEnvironment)
{
    static const char block[] = "ZARN_A=1\0ZARN_B=two words\0EMPTY=\0";
    ChildProcess::Options o = Piped(HelperLine("env"));
    o.environment = block;
    EXPECT_EQ(SplitNul(Run(o)), (std::vector<std::string>{"ZARN_A=1", "ZARN_B=two words", "EMPTY="}));
}

TEST_F(PipedChild, NoEnvironmentBlockPassesTheServicesOwn)
{
    std::string out = Run(Piped(HelperLine("env")));
    std::vector<std::string> env = SplitNul(out);
    const char* path = getenv("PATH");
    ASSERT_NE(path, nullptr);
    EXPECT_NE(std::find(env.begin(), env.end(), std::string("PATH=") + path), env.end());
}

TEST_F(PipedChild, StartsInTheGivenDirectory)
{
    TempDir dir;
    ChildProcess::Options o = Piped(HelperLine("cwd"));
    std::string d = dir.Path().string();
    o.workingDirectory = d.c_str();
    EXPECT_EQ(fs::path(Run(o)), fs::canonical(dir.Path()));
}

TEST_F(PipedChild, RelativeProgramPathIsTakenFromTheServicesDirectory)
{
    TempDir dir;
    fs::path cwd = fs::current_path();
    std::string rel = fs::relative(ChildHelper::Path(), cwd).string();
    if (rel.find('/') == std::string::npos)
        rel = "./" + rel;
    ChildProcess::Options o = Piped(ChildHelper::Program(rel) + " out ok");
    std::string d = dir.Path().string();
    o.workingDirectory = d.c_str();
    EXPECT_EQ(Run(o), "ok");
}

TEST_F(PipedChild, ErrorJoinsOutputAndBothArriveInOrder)
{
    EXPECT_EQ(Run(Piped(HelperLine("out one err two out three"))), "onetwothree");
}

TEST_F(PipedChild, ManyBytesArriveWhole)
{
    const long n = 3 * 1024 * 1024 + 7;
    std::string out = Run(Piped(HelperLine("bytes " + std::to_string(n))));
    ASSERT_EQ(static_cast<long>(out.size()), n);
    for (long k = 0; k < n; k += 4099)
        ASSERT_EQ(static_cast<unsigned char>(out[k]), static_cast<unsigned char>(k % 251)) << "at " << k;
    EXPECT_EQ(m_Child.ExitCode(), 0);
}

TEST_F(PipedChild, ExitCodeIsKept)
{
    Run(Piped(HelperLine("exit 7")));
    EXPECT_EQ(m_Child.ExitCode(), 7);
    EXPECT_EQ(m_Child.EndSignal(), 0);
    EXPECT_FALSE(m_Child.HasChild());
}

// A child ended by a signal is told apart from one that exits with the code
// a shell would give it (128 plus the number), through both kinds of wait.
TEST_F(PipedChild, EndSignalTellsACrashFromAnExit)
{
    const struct
    {
        const char* commands;
        int exitCode;
        int signal;
    } cases[] = {
        {"out x exit 0", 0, 0},
        {"exit 139", 139, 0},
        {"out partial crash", 128 + SIGSEGV, SIGSEGV},
    };
    for (const auto& c : cases)
    {
        for (bool reap : {true, false})
        {
            ASSERT_EQ(m_Child.Start(Piped(HelperLine(c.commands))), ChildProcess::StartResult::Started) << c.commands;
            EXPECT_EQ(reap ? m_Child.Wait(-1) : m_Child.WaitForExit(-1), ChildProcess::WaitResult::Exited);
            EXPECT_EQ(m_Child.ExitCode(), c.exitCode) << c.commands << (reap ? "" : " (not reaped)");
            EXPECT_EQ(m_Child.EndSignal(), c.signal) << c.commands << (reap ? "" : " (not reaped)");
            m_Child.Kill();
            EXPECT_EQ(m_Child.EndSignal(), c.signal) << c.commands << " after the reap";
        }
    }
}

TEST_F(PipedChild, InputPipeIsEchoed)
{
    Handle inWrite = StartFed(HelperLine("echo"));
    ASSERT_NE(inWrite, ChildProcess::NO_HANDLE);

    std::string text(100000, 'x');
    for (size_t i = 0; i < text.size(); i += 97)
        text[i] = '\n';
    std::thread writer([&] {
        EXPECT_TRUE(ChildProcess::WriteTo(inWrite, text.data(), text.size()));
        ChildProcess::Release(inWrite);
    });
    std::string out = ReadAll(m_OutRead);
    writer.join();
    EXPECT_EQ(out, text);
    EXPECT_EQ(m_Child.Wait(-1), ChildProcess::WaitResult::Exited);
}

TEST_F(PipedChild, OnlyTheStandardStreamsReachTheChild)
{
    // fopen leaves its descriptor inheritable; the child must still not get it.
    TempDir dir;
    FILE* f = fopen((dir.Path() / "open.txt").string().c_str(), "w");
    ASSERT_NE(f, nullptr);
    Handle extraRead, extraWrite;
    ASSERT_TRUE(ChildProcess::OpenPipe(extraRead, extraWrite));
    EXPECT_EQ(Run(Piped(HelperLine("fds"))), "");
    fclose(f);
    ChildProcess::Release(extraRead);
    ChildProcess::Release(extraWrite);
}

// A start never copies the service (the copy costs time in proportion to the
// service's memory, and copies of one process are made one at a time); a copy
// would run the fork handlers.
TEST_F(PipedChild, StartDoesNotCopyTheService)
{
    static const bool registered = pthread_atfork(CountFork, nullptr, nullptr) == 0;
    ASSERT_TRUE(registered);
    const int before = g_Forks;
    TempDir dir;
    std::string d = dir.Path().string();
    ChildProcess::Options o = Piped(HelperLine("read 2 cwd"));
    o.workingDirectory = d.c_str();
    const std::string in = (dir.Path() / "in").string();
    TempDir::WriteFile(in, "in");
    o.input = Stream::File(in.c_str(), ChildProcess::FileMode::Read);
    o.priority = ChildProcess::Priority::BelowNormal;
    EXPECT_EQ(fs::path(Run(o)), fs::path("in" + fs::canonical(dir.Path()).string()));
    EXPECT_EQ(g_Forks, before);
}

// Whatever the starting thread blocks or the service ignores, the program
// starts with every signal unblocked and at its default action, in a process
// group of its own.
TEST_F(PipedChild, ProgramStartsWithCleanSignalsInAGroupOfItsOwn)
{
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldAction;
    ASSERT_EQ(sigaction(SIGUSR1, &ignore, &oldAction), 0);
    sigset_t blocked, oldMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &oldMask), 0);
    std::string out = Run(Piped(HelperLine("signals group")));
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGUSR1, &oldAction, nullptr);

    const std::string clean = "blocked\nignored\n";
    ASSERT_EQ(out.substr(0, clean.size()), clean) << out;
    const std::string ids = out.substr(clean.size());
    const std::string pid = std::to_string(m_Child.ProcessId());
    EXPECT_EQ(ids, pid + " " + pid);
}

// A stream the child inherits reaches it even when the service opened it
// close-on-exec.
TEST_F(PipedChild, InheritedStreamReachesTheChildWhenCloseOnExec)
{
    Handle inRead, inWrite;
    ASSERT_TRUE(ChildProcess::OpenPipe(inRead, inWrite));
    ASSERT_TRUE(ChildProcess::WriteTo(inWrite, "inherited", 9));
    ChildProcess::Release(inWrite);
    const int savedInput = dup(0);
    ASSERT_GE(savedInput, 0);
    ASSERT_EQ(dup3(inRead, 0, O_CLOEXEC), 0);
    ChildProcess::Release(inRead);

    ChildProcess::Options o = Piped(HelperLine("echo"));
    o.input = Stream::Inherit();
    std::string out = Run(o);
    dup2(savedInput, 0);
    close(savedInput);
    EXPECT_EQ(out, "inherited");
}

TEST_F(PipedChild, BelowNormalPriorityRaisesTheNiceValue)
{
    int base = std::stoi(Run(Piped(HelperLine("nice"))));
    ChildProcess::Release(m_OutRead);
    ASSERT_TRUE(ChildProcess::OpenPipe(m_OutRead, m_OutWrite));
    ChildProcess::Options o = Piped(HelperLine("nice"));
    o.priority = ChildProcess::Priority::BelowNormal;
    EXPECT_EQ(std::stoi(Run(o)), std::min(base + 5, 19));
}

TEST_F(PipedChild, PriorityOfARunningChildCanBeLowered)
{
    // The child reports its nice value only after our byte, which follows
    // the change, however slowly either side runs.
    Handle inWrite = StartFed(HelperLine("read 1 nice"));
    ASSERT_NE(inWrite, ChildProcess::NO_HANDLE);
    EXPECT_TRUE(m_Child.SetPriority(ChildProcess::Priority::BelowNormal));
    EXPECT_TRUE(ChildProcess::WriteTo(inWrite, "x", 1));
    ChildProcess::Release(inWrite);
    std::string out = ReadAll(m_OutRead);
    ASSERT_EQ(out.substr(0, 1), "x");
    int lowered = std::stoi(out.substr(1));
    EXPECT_EQ(m_Child.Wait(-1), ChildProcess::WaitResult::Exited);
    EXPECT_FALSE(m_Child.SetPriority(ChildProcess::Priority::Normal)) << "no child any more";

    ASSERT_TRUE(ChildProcess::OpenPipe(m_OutRead, m_OutWrite));
    int base = std::stoi(Run(Piped(HelperLine("nice"))));
    EXPECT_EQ(lowered, std::min(base + 5, 19));
}

TEST_F(PipedChild, WaitTimesOutAndKillEndsTheWholeGroup)
{
    // The grandchild holds the output pipe too; if it survived, its late text
    // would arrive and the end of the output would wait for it. It writes
    // long after the kill, however late a busy machine makes that.
    ASSERT_EQ(m_Child.Start(Piped(HelperLine("out started grandchild 30000 late sleep 30000"))),
              ChildProcess::StartResult::Started);
    ChildProcess::Release(m_OutWrite);
    char first[7];
    ASSERT_EQ(ChildProcess::ReadFrom(m_OutRead, first, sizeof first), 7);

    EXPECT_EQ(m_Child.Wait(200), ChildProcess::WaitResult::TimedOut);
    EXPECT_TRUE(m_Child.HasChild());
    m_Child.Kill();
    EXPECT_FALSE(m_Child.HasChild());
    EXPECT_EQ(m_Child.ExitCode(), 128 + SIGKILL);
    EXPECT_EQ(ReadAll(m_OutRead), "");
    EXPECT_EQ(m_Child.Wait(-1), ChildProcess::WaitResult::Exited);
    m_Child.Kill();   // a second kill has nothing to do
}

TEST_F(PipedChild, WaitWithTheLongestTimeOutWaitsForTheEnd)
{
    // A limit beyond what the clock can add up to is no limit, not one long past.
    ASSERT_EQ(m_Child.Start(Piped(HelperLine("sleep 100 out done"))), ChildProcess::StartResult::Started);
    ChildProcess::Release(m_OutWrite);
    EXPECT_EQ(m_Child.Wait(INT64_MAX), ChildProcess::WaitResult::Exited);
    EXPECT_EQ(m_Child.ExitCode(), 0);
    EXPECT_EQ(ReadAll(m_OutRead), "done");
}

TEST_F(PipedChild, WaitForExitKeepsTheGroupReachableUntilKill)
{
    // The child ends at once, leaving a grandchild in its group. Unreaped,
    // the child pins its group's id, so Kill still ends the grandchild.
    ASSERT_EQ(m_Child.Start(Piped(HelperLine("grandchild-pid 30000 late exit 7"))), ChildProcess::StartResult::Started);
    ChildProcess::Release(m_OutWrite);
    ChildHelper::ProcessWatch grandchild(GrandchildPid());
    ASSERT_TRUE(grandchild.Watching());

    EXPECT_EQ(m_Child.WaitForExit(-1), ChildProcess::WaitResult::Exited);
    EXPECT_EQ(m_Child.ExitCode(), 7);
    EXPECT_TRUE(m_Child.HasChild()) << "not reaped yet";
    EXPECT_EQ(m_Child.WaitForExit(0), ChildProcess::WaitResult::Exited);

    m_Child.Kill();
    EXPECT_FALSE(m_Child.HasChild());
    EXPECT_EQ(m_Child.ExitCode(), 7);
    EXPECT_TRUE(grandchild.EndsWithin(30000));
    EXPECT_EQ(ReadAll(m_OutRead), "") << "the grandchild's copy of the output went with it";
}

TEST_F(PipedChild, KillFromAnotherThreadEndsAnEndlessWait)
{
    ASSERT_EQ(m_Child.Start(Piped(HelperLine("sleep 30000"))), ChildProcess::StartResult::Started);
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        EXPECT_EQ(m_Child.Wait(-1), ChildProcess::WaitResult::Exited);
        waited = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waited);
    m_Child.Kill();
    waiter.join();
    EXPECT_TRUE(waited);
}

// The process's stop ends a running child with everything in its group, also
// while another thread waits without limit, and no child starts after it.
TEST_F(PipedChild, ProcessStopEndsTheChildWithItsGroup)
{
    ProcessStopReset reset;
    ASSERT_EQ(m_Child.Start(Piped(HelperLine("grandchild-pid 30000 late sleep 30000"))),
              ChildProcess::StartResult::Started);
    ChildProcess::Release(m_OutWrite);
    ChildHelper::ProcessWatch grandchild(GrandchildPid());
    ASSERT_TRUE(grandchild.Watching());
    ChildProcess::WaitResult waited = ChildProcess::WaitResult::NotStarted;
    std::thread waiter([&] { waited = m_Child.Wait(-1); });

    ProcessStop::Request();
    waiter.join();
    EXPECT_EQ(waited, ChildProcess::WaitResult::Exited);
    EXPECT_EQ(m_Child.ExitCode(), 128 + SIGKILL);
    EXPECT_TRUE(grandchild.EndsWithin(30000));
    EXPECT_EQ(ReadAll(m_OutRead), "");

    ChildProcess later;
    ChildProcess::Options options;
    std::string command = HelperLine("out never");
    options.commandLine = command.c_str();
    EXPECT_EQ(later.Start(options), ChildProcess::StartResult::Failed);
    EXPECT_EQ(later.StartError(), ECANCELED);
    EXPECT_FALSE(later.HasChild());
}

// The stop cuts a run only while the program's side of its output is open.
// The copies of the write end that the service holds a moment longer never
// count: the starter's own, handed to the start, which the stop meets before
// the start has closed it; and the passing copy that a spawn in flight on
// another thread holds from its clone to its exec, stood in for here by a
// copy the test holds for as long as it holds a sibling's spawn in flight.
TEST(ChildProcessStop, OnlyTheProgramsSideOfTheOutputCounts)
{
    ProcessStopReset reset;
    TempDir dir;
    ChildHelper::Arrivals arrivals(dir / "arrivals");
    const std::string closed = "file " + arrivals.Path() + " out \"closed\n\" sleep 30000";
    const std::string open = "tell " + arrivals.Path() + " open sleep 30000";
    const struct
    {
        const char* name;
        std::string commands;   // after "out part"; the line they send to arrivals
        const char* said;
        bool siblingInFlight;   // else the stop comes while the start holds its copy
        bool cut;
    } cases[] = {
        {"output closed, the start's copy still open", closed, "closed", false, false},
        {"output open, the start's copy still open", open, "open", false, true},
        {"output closed, a sibling's spawn in flight", closed, "closed", true, false},
        {"output open, a sibling's spawn in flight", open, "open", true, true},
    };
    for (const auto& c : cases)
    {
        Handle readEnd, writeEnd;
        ASSERT_TRUE(ChildProcess::OpenPipe(readEnd, writeEnd));
        // What a sibling's clone copies while the start still holds the end.
        const int passing = c.siblingInFlight ? fcntl(writeEnd, F_DUPFD_CLOEXEC, 3) : -1;
        const std::string line = HelperLine("out part " + c.commands);
        Event stopWaited(true);
        ChildProcess child;
        ChildProcess::Options o;
        o.commandLine = line.c_str();
        o.output = Stream::Handed(writeEnd);
        o.error = Stream::Null();
        o.outputReadEnd = readEnd;
        o.stopWaitsForSpawns = [&] { stopWaited.Set(); };
        if (!c.siblingInFlight)
        {
            o.afterSpawn = [&] {
                EXPECT_EQ(arrivals.Next(), c.said) << c.name;
                ProcessStop::Request();
            };
        }
        ASSERT_EQ(child.Start(o), ChildProcess::StartResult::Started) << c.name;
        EXPECT_EQ(writeEnd, ChildProcess::NO_HANDLE) << "handed to the start";

        if (c.siblingInFlight)
        {
            ASSERT_EQ(arrivals.Next(), c.said) << c.name;
            Event inFlight(true);
            const std::string siblingLine = HelperLine("sleep 30000");
            ChildProcess sibling;
            ChildProcess::Options s;
            s.commandLine = siblingLine.c_str();
            s.output = Stream::Null();
            s.whileSpawning = [&] {
                inFlight.Set();
                // A hang guard: only a stop that did not wait leaves it to run out.
                EXPECT_TRUE(stopWaited.Wait(30000)) << c.name << ": the stop judged while a spawn was in flight";
                close(passing);
            };
            std::thread starting([&] { EXPECT_EQ(sibling.Start(s), ChildProcess::StartResult::Started); });
            ASSERT_TRUE(inFlight.Wait(30000));
            ProcessStop::Request();
            starting.join();
        }
        EXPECT_EQ(ReadAll(readEnd), "part") << c.name;
        EXPECT_EQ(child.CutByStop(), c.cut) << c.name;
        EXPECT_EQ(stopWaited.IsSet(), c.siblingInFlight) << c.name;
        EXPECT_EQ(child.Wait(-1), ChildProcess::WaitResult::Exited);
        ChildProcess::Release(readEnd);
        ProcessStop::Reset();
    }
}

// The objects holding a mutex that one case of the test below uses, on the
// heap: ThreadSanitizer knows a mutex by its address and forgets it only when
// its memory is freed, so one on the stack would inherit the lock order of an
// earlier test's mutex at the same address.
struct InFlightParts
{
    ChildProcess child;
    ChildProcess sibling;
    Event stopMoved{true};   // the stop said it must wait, or it has ended
    Event held{true};
    Event letGo{true};
};

// The stop's look at an output waits while a spawn is in flight anywhere from
// before its posix_spawn until that has returned, and judges only once the
// spawn has left: the passing copy of the output that the spawn holds, stood
// in for by a copy the test closes as it lets the spawn go, never counts.
// The stop says that it must wait; the wait itself raises nothing, so the
// test sees it as the stopping thread asleep after saying so, and looks then
// whether the stop has judged or ended while the spawn is still held.
TEST(ChildProcessStop, JudgesOnlyOnceTheSpawnsInFlightHaveLeft)
{
    ProcessStopReset reset;
    TempDir dir;
    ChildHelper::Arrivals arrivals(dir / "arrivals");
    const std::string line = HelperLine("out part file " + arrivals.Path() + " out \"closed\n\" sleep 30000");
    const struct
    {
        const char* name;
        bool heldAfterItsSpawn;   // else held just before it
    } cases[] = {
        {"a sibling's spawn held before posix_spawn", false},
        {"a sibling's spawn held after posix_spawn returned", true},
    };
    for (const auto& c : cases)
    {
        Handle readEnd, writeEnd;
        ASSERT_TRUE(ChildProcess::OpenPipe(readEnd, writeEnd));
        const int passing = fcntl(writeEnd, F_DUPFD_CLOEXEC, 3);
        std::atomic<bool> stopSaidWait{false};
        std::atomic<bool> stopPastSaying{false};
        const auto parts = std::make_unique<InFlightParts>();
        ChildProcess& child = parts->child;
        Event& stopMoved = parts->stopMoved;
        ChildProcess::Options o;
        o.commandLine = line.c_str();
        o.output = Stream::Handed(writeEnd);
        o.error = Stream::Null();
        o.outputReadEnd = readEnd;
        o.stopWaitsForSpawns = [&] {
            stopSaidWait = true;
            stopMoved.Set();
            stopPastSaying = true;
        };
        ASSERT_EQ(child.Start(o), ChildProcess::StartResult::Started) << c.name;
        ASSERT_EQ(arrivals.Next(), "closed") << c.name << ": the program's side of its output is closed";

        Event& held = parts->held;
        Event& letGo = parts->letGo;
        const std::string siblingLine = HelperLine("sleep 30000");
        ChildProcess& sibling = parts->sibling;
        ChildProcess::Options s;
        s.commandLine = siblingLine.c_str();
        s.output = Stream::Null();
        const auto hold = [&] {
            held.Set();
            EXPECT_TRUE(letGo.Wait(30000)) << c.name << ": a hang guard";
            close(passing);
        };
        if (c.heldAfterItsSpawn)
            s.spawnReturned = hold;
        else
            s.whileSpawning = hold;
        std::thread starting([&] { EXPECT_EQ(sibling.Start(s), ChildProcess::StartResult::Started) << c.name; });
        EXPECT_TRUE(held.Wait(30000)) << c.name;

        std::atomic<long> stopperId{0};
        std::atomic<bool> stopEnded{false};
        std::thread stopping([&] {
            stopperId = syscall(SYS_gettid);
            ProcessStop::Request();
            stopEnded = true;
            stopMoved.Set();
        });
        EXPECT_TRUE(stopMoved.Wait(30000)) << c.name << ": a hang guard";
        EXPECT_TRUE(stopSaidWait) << c.name << ": the stop did not wait for the spawn in flight";
        if (stopSaidWait)
        {
            // Past saying so, a stop that waits sleeps in its wait; one that
            // judges at once runs to its end without a sleep. The clock is
            // only a hang guard.
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!stopEnded && !(stopPastSaying && ThreadAsleep(stopperId)) &&
                   std::chrono::steady_clock::now() < guard)
                std::this_thread::yield();
            EXPECT_FALSE(stopEnded) << c.name << ": the stop ended while the spawn was in flight";
            EXPECT_FALSE(child.CutByStop()) << c.name << ": the stop judged while the spawn was in flight";
        }
        letGo.Set();
        stopping.join();
        starting.join();
        EXPECT_EQ(ReadAll(readEnd), "part") << c.name;
        EXPECT_FALSE(child.CutByStop()) << c.name << ": the passing copy counted as a writer";
        EXPECT_EQ(child.Wait(-1), ChildProcess::WaitResult::Exited) << c.name;
        ChildProcess::Release(readEnd);
        ProcessStop::Reset();
    }
}

TEST_F(PipedChild, DestroyingTheObjectEndsARunningChild)
{
    {
        ChildProcess child;
        ASSERT_EQ(child.Start(Piped(HelperLine("sleep 30000 out alive"))), ChildProcess::StartResult::Started);
        ChildProcess::Release(m_OutWrite);
    }
    EXPECT_EQ(ReadAll(m_OutRead), "");
}

TEST_F(PipedChild, StartingAgainEndsTheFormerChild)
{
    ASSERT_EQ(m_Child.Start(Piped(HelperLine("sleep 30000 out first"))), ChildProcess::StartResult::Started);
    int firstId = m_Child.ProcessId();
    std::string line = HelperLine("out second");
    ChildProcess::Options o = Piped(line);
    ASSERT_EQ(m_Child.Start(o), ChildProcess::StartResult::Started);
    EXPECT_NE(m_Child.ProcessId(), firstId);
    ChildProcess::Release(m_OutWrite);
    EXPECT_EQ(ReadAll(m_OutRead), "second");
}

TEST(ChildProcessStreams, FilesAndTheNullDevice)
{
    TempDir dir;
    fs::path in = dir.Path() / "in.txt";
    fs::path out = dir.Path() / "out.txt";
    TempDir::WriteFile(in.string(), "from a file\n");
    TempDir::WriteFile(out.string(), "old content that must go");

    ChildProcess child;
    ChildProcess::Options o;
    std::string line = HelperLine("echo err E");
    o.commandLine = line.c_str();
    o.input = Stream::File(in.string().c_str(), ChildProcess::FileMode::Read);
    o.output = Stream::File(out.string().c_str(), ChildProcess::FileMode::Write);
    o.error = Stream::SameAsOutput();
    ASSERT_EQ(child.Start(o), ChildProcess::StartResult::Started);
    EXPECT_EQ(child.Wait(-1), ChildProcess::WaitResult::Exited);
    EXPECT_EQ(TempDir::ReadFile(out.string()), "from a file\nE");

    line = HelperLine("count out +");
    o.commandLine = line.c_str();
    o.input = Stream::Null();
    o.output = Stream::File(out.string().c_str(), ChildProcess::FileMode::Append);
    o.error = Stream::Null();
    ASSERT_EQ(child.Start(o), ChildProcess::StartResult::Started);
    EXPECT_EQ(child.Wait(-1), ChildProcess::WaitResult::Exited);
    EXPECT_EQ(TempDir::ReadFile(out.string()), "from a file\nE0+");
}

TEST(ChildProcessStreams, ErrorCanGoElsewhereThanOutput)
{
    TempDir dir;
    fs::path out = dir.Path() / "out.txt";
    fs::path err = dir.Path() / "err.txt";
    ChildProcess child;
    ChildProcess::Options o;
    std::string line = HelperLine("out O err E");
    o.commandLine = line.c_str();
    o.output = Stream::File(out.string().c_str(), ChildProcess::FileMode::Write);
    o.error = Stream::File(err.string().c_str(), ChildProcess::FileMode::Write);
    ASSERT_EQ(child.Start(o), ChildProcess::StartResult::Started);
    EXPECT_EQ(child.Wait(-1), ChildProcess::WaitResult::Exited);
    EXPECT_EQ(TempDir::ReadFile(out.string()), "O");
    EXPECT_EQ(TempDir::ReadFile(err.string()), "E");
}

struct FailedStart
{
    const char* name;
    std::string commandLine;
    std::string directory;
    std::string outputFile;
    ChildProcess::StartResult expected;
};

TEST(ChildProcessStart, FailuresAreReportedAtOnce)
{
    TempDir dir;
    fs::path plain = dir.Path() / "notexec.exe";
    TempDir::WriteFile(plain.string(), "just text");
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    // Executable, but neither a program nor a script with a "#!" line.
    fs::path script = dir.Path() / "text.exe";
    TempDir::WriteFile(script.string(), "just text\n");
    fs::permissions(script, fs::perms::owner_all);

    const std::vector<FailedStart> cases = {
        {"empty", "", "", "", ChildProcess::StartResult::NoProgram},
        {"blank", "   ", "", "", ChildProcess::StartResult::NoProgram},
        {"not on the path", "zarn-no-such-program.exe a b", "", "", ChildProcess::StartResult::NoProgram},
        {"no such path", (dir.Path() / "missing.exe").string(), "", "", ChildProcess::StartResult::NoProgram},
        {"not executable", ChildHelper::Program(plain.string()), "", "", ChildProcess::StartResult::NoProgram},
        {"a directory", ChildHelper::Program(dir.Path().string()), "", "", ChildProcess::StartResult::NoProgram},
        {"not a program", ChildHelper::Program(script.string()), "", "", ChildProcess::StartResult::NoProgram},
        {"bad directory", HelperLine("out x"), (dir.Path() / "nowhere").string(), "",
         ChildProcess::StartResult::BadDirectory},
        {"directory is a file", HelperLine("out x"), plain.string(), "", ChildProcess::StartResult::BadDirectory},
        {"bad output file", HelperLine("out x"), "", (dir.Path() / "nowhere" / "f.txt").string(),
         ChildProcess::StartResult::BadStream},
    };
    for (const FailedStart& c : cases)
    {
        ChildProcess child;
        ChildProcess::Options o;
        o.commandLine = c.commandLine.c_str();
        o.workingDirectory = c.directory.c_str();
        if (!c.outputFile.empty())
            o.output = Stream::File(c.outputFile.c_str(), ChildProcess::FileMode::Write);
        EXPECT_EQ(child.Start(o), c.expected) << c.name;
        EXPECT_NE(child.StartError(), 0) << c.name;
        EXPECT_FALSE(child.HasChild()) << c.name;
        EXPECT_EQ(child.Wait(0), ChildProcess::WaitResult::NotStarted) << c.name;
        child.Kill();
    }
}

TEST(ChildProcessPipes, WriteToAPipeWithoutReaderFailsWithoutASignal)
{
    Handle r, w;
    ASSERT_TRUE(ChildProcess::OpenPipe(r, w));
    ChildProcess::Release(r);
    EXPECT_EQ(r, ChildProcess::NO_HANDLE);

    // With the default action a raised SIGPIPE would end this test program.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    EXPECT_FALSE(ChildProcess::WriteTo(w, "x", 1));
    std::signal(SIGPIPE, previous);

    ChildProcess::Release(w);
    ChildProcess::Release(w);   // a released handle is none: nothing to close
    EXPECT_FALSE(ChildProcess::WriteTo(w, "x", 1));
    char c;
    EXPECT_EQ(ChildProcess::ReadFrom(w, &c, 1), -1);
}
}
