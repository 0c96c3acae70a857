// The focus of this file is the process's output signals: once ignored,
// SIGPIPE and SIGXFSZ end nothing and the calls that raised them fail instead,
// while the programs the process starts get their default actions back. Each
// case runs in a process of its own (a death test), since the change is
// process-wide.
#include "ChildProcess.h"
#include "OutputSignals.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

// The mask of ignored signals a program reports of itself, in hexadecimal.
unsigned long long ChildIgnoredSignals()
{
    ChildProcess::Handle read = ChildProcess::NO_HANDLE;
    ChildProcess::Handle write = ChildProcess::NO_HANDLE;
    if (!ChildProcess::OpenPipe(read, write))
        return ~0ULL;
    ChildProcess child;
    ChildProcess::Options options;
    options.commandLine = "cat /proc/self/status";
    options.output = ChildProcess::Stream::Of(write);
    const bool started = child.Start(options) == ChildProcess::StartResult::Started;
    ChildProcess::Release(write);
    std::string status;
    char buffer[4096];
    long n;
    while (started && (n = ChildProcess::ReadFrom(read, buffer, sizeof(buffer))) > 0)
        status.append(buffer, static_cast<size_t>(n));
    ChildProcess::Release(read);
    child.Wait(10000);
    const size_t at = status.find("SigIgn:");
    return at == std::string::npos ? ~0ULL : std::strtoull(status.c_str() + at + 7, nullptr, 16);
}

bool Ignores(unsigned long long mask, int signal)
{
    return (mask >> (signal - 1)) & 1;
}

// Run in a process of its own: the exit code says which check failed.
void IgnoreThenWriteToNoReaderAndPastTheLimit(const std::string& limitedFile)
{
    if (!OutputSignals::Ignore() || !OutputSignals::AreIgnored())
        std::_Exit(2);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        std::_Exit(3);
    close(pipeEnds[0]);
    if (write(pipeEnds[1], "x", 1) != -1 || errno != EPIPE)
        std::_Exit(4);
    rlimit limit = {10, 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int file = open(limitedFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0 || write(file, "more than ten bytes", 19) != 10 || write(file, "x", 1) != -1 || errno != EFBIG)
        std::_Exit(5);
    std::_Exit(0);
}

void IgnoreThenLookAtAChild()
{
    OutputSignals::Ignore();
    const unsigned long long mask = ChildIgnoredSignals();
    std::_Exit(mask == ~0ULL ? 2 : Ignores(mask, SIGPIPE) ? 3 : Ignores(mask, SIGXFSZ) ? 4 : 0);
}

}   // namespace

TEST(OutputSignalsDeathTest, IgnoredSignalsEndNothingAndTheCallsFail)
{
    TempDir dir;
    EXPECT_EXIT(IgnoreThenWriteToNoReaderAndPastTheLimit(dir / "limited"), ::testing::ExitedWithCode(0), "");
}

TEST(OutputSignalsDeathTest, ProgramsStartedAfterwardsGetTheDefaultActions)
{
    ASSERT_FALSE(Ignores(ChildIgnoredSignals(), SIGPIPE)) << "the test program starts with the default";
    EXPECT_EXIT(IgnoreThenLookAtAChild(), ::testing::ExitedWithCode(0), "");
}
