// ChildProcess on POSIX: the program found and started with posix_spawn, the
// waits on its pidfd, the kills of its group, and the pipe helpers. A child is
// signalled only while unreaped; a write to a gone reader never raises SIGPIPE.
// The stop judges an output by its writers only once no copy but the
// program's side can be one: handed handles closed, no spawn in flight.
#include "ChildProcess.h"

#include "CommandLine.h"
#include "PipeSignalGuard.h"
#include "Thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// Held shared by every spawn in flight: from its clone to its exec the new
// process holds a copy of every descriptor of the service, another
// program's output among them. The stop's look at an output holds it alone.
std::shared_mutex g_SpawnsInFlight;

bool IsExecutableFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The file to execute. A name with a slash is a path (a relative one is taken
// from the service's directory, as on Windows, not from the child's); a bare
// name is looked up in the service's PATH.
bool ResolveProgram(const std::string& name, std::string& path)
{
    if (name.empty())
        return false;
    if (name.find('/') != std::string::npos)
    {
        if (name[0] == '/')
        {
            path = name;
        }
        else
        {
            std::vector<char> cwd(4096);
            while (!getcwd(cwd.data(), cwd.size()))
            {
                if (errno != ERANGE)
                    return false;
                cwd.resize(cwd.size() * 2);
            }
            path = std::string(cwd.data()) + "/" + name;
        }
        return true;
    }

    const char* envPath = getenv("PATH");
    std::string dirs = envPath ? envPath : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;)
    {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty())
            dir = ".";
        std::string candidate = dir + "/" + name;
        if (IsExecutableFile(candidate))
        {
            path = candidate;
            return true;
        }
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

// A descriptor for the child's stream number target, opened or copied in the
// parent; always 3 or above so that placing the three streams in the child
// cannot overwrite a source still needed.
struct StreamSource
{
    int fd = -1;          // -1: leave the stream number as inherited
    bool owned = false;   // opened here, closed after the start
};

int MoveAboveStandard(int fd)
{
    if (fd >= 3)
        return fd;
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

bool PrepareStream(const ChildProcess::Stream& stream, int target, StreamSource& source)
{
    switch (stream.kind)
    {
    case ChildProcess::StreamKind::Inherit:
    case ChildProcess::StreamKind::SameAsOutput:
        return true;
    case ChildProcess::StreamKind::Null:
        source.fd = open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        break;
    case ChildProcess::StreamKind::File:
    {
        int flags = O_CLOEXEC;
        if (stream.mode == ChildProcess::FileMode::Read)
            flags |= O_RDONLY;
        else if (stream.mode == ChildProcess::FileMode::Append)
            flags |= O_WRONLY | O_CREAT | O_APPEND;
        else
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
        source.fd = open(stream.path.c_str(), flags, 0666);
        break;
    }
    case ChildProcess::StreamKind::FromHandle:
    case ChildProcess::StreamKind::Handed:
        if (stream.handle < 0)
        {
            errno = EBADF;
            return false;
        }
        if (stream.handle >= 3)
        {
            source.fd = stream.handle;
            return true;
        }
        source.fd = MoveAboveStandard(stream.handle);
        break;
    }
    if (source.fd < 0)
        return false;
    source.owned = true;
    if (source.fd < 3)
    {
        int moved = MoveAboveStandard(source.fd);
        close(source.fd);
        source.fd = moved;
        if (moved < 0)
            return false;
    }
    return true;
}

void ReleaseSources(StreamSource* sources, int count)
{
    for (int i = 0; i < count; ++i)
    {
        if (sources[i].owned && sources[i].fd >= 0)
            close(sources[i].fd);
        sources[i] = StreamSource();
    }
}

int NiceFor(ChildProcess::Priority priority)
{
    errno = 0;
    int base = getpriority(PRIO_PROCESS, 0);
    if (base == -1 && errno != 0)
        base = 0;
    int value = base;
    if (priority == ChildProcess::Priority::AboveNormal)
        value = base - 5;
    else if (priority == ChildProcess::Priority::BelowNormal)
        value = base + 5;
    if (value < -20)
        value = -20;
    if (value > 19)
        value = 19;
    return value;
}

// A program started without copying the service: glibc's posix_spawn runs the
// child on our memory until its exec (clone with CLONE_VM and CLONE_VFORK), so
// a start costs the same whatever the service's size, and starts from many
// threads overlap. What the child must do before the exec is said as spawn
// attributes and file actions, carried out in this order: a process group of
// its own, every signal at its default action and none blocked, the working
// directory, the three streams, and every other descriptor closed.
class SpawnPlan
{
public:
    SpawnPlan()
    {
        m_bActions = posix_spawn_file_actions_init(&m_Actions) == 0;
        m_bAttributes = posix_spawnattr_init(&m_Attributes) == 0;
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        m_bReady = m_bActions && m_bAttributes && posix_spawnattr_setflags(&m_Attributes, flags) == 0 &&
                   posix_spawnattr_setpgroup(&m_Attributes, 0) == 0 &&
                   posix_spawnattr_setsigmask(&m_Attributes, &none) == 0 &&
                   posix_spawnattr_setsigdefault(&m_Attributes, &all) == 0;
    }

    ~SpawnPlan()
    {
        if (m_bActions)
            posix_spawn_file_actions_destroy(&m_Actions);
        if (m_bAttributes)
            posix_spawnattr_destroy(&m_Attributes);
    }

    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    void EnterDirectory(const char* directory)
    {
        m_bReady = m_bReady && posix_spawn_file_actions_addchdir_np(&m_Actions, directory) == 0;
    }

    // The child's stream number target from the descriptor source, or with
    // source -1 the service's own stream of that number.
    void PlaceStream(int source, int target)
    {
        if (source < 0)
        {
            // Inherited: kept open across the exec when it is open at all (a
            // copy onto itself clears close-on-exec).
            int fdFlags = fcntl(target, F_GETFD);
            if (fdFlags < 0 || !(fdFlags & FD_CLOEXEC))
                return;
            source = target;
        }
        m_bReady = m_bReady && posix_spawn_file_actions_adddup2(&m_Actions, source, target) == 0;
    }

    // Nothing but the three streams reaches the program, whoever opened the
    // rest and however, also while other threads open descriptors.
    void CloseTheRest()
    {
        m_bReady = m_bReady && posix_spawn_file_actions_addclosefrom_np(&m_Actions, 3) == 0;
    }

    // The errno of the failure, 0 once the program runs. Counted in flight
    // until posix_spawn returns: the new process has closed every other
    // descriptor by then (CloseTheRest, before its exec).
    // The test hooks of the options run inside that count.
    int Spawn(pid_t& pid, const char* path, char* const* argv, char* const* envp,
              const ChildProcess::Options& hooks)
    {
        if (!m_bReady)
            return ENOMEM;
        std::shared_lock<std::shared_mutex> inFlight(g_SpawnsInFlight);
        if (hooks.whileSpawning)
            hooks.whileSpawning();
        const int error = posix_spawn(&pid, path, &m_Actions, &m_Attributes, argv, envp);
        if (hooks.spawnReturned)
            hooks.spawnReturned();
        return error;
    }

private:
    posix_spawn_file_actions_t m_Actions;
    posix_spawnattr_t m_Attributes;
    bool m_bActions = false;
    bool m_bAttributes = false;
    bool m_bReady = false;
};

// Whether the working directory can be entered; tells a failed chdir from a
// failed exec, which posix_spawn reports alike.
bool CanEnter(const char* directory, int& error)
{
    struct stat st;
    if (stat(directory, &st) != 0)
    {
        error = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode))
    {
        error = ENOTDIR;
        return false;
    }
    if (access(directory, X_OK) != 0)
    {
        error = errno;
        return false;
    }
    return true;
}

// Runs the spawn on a short-lived thread of the given nice value: a thread's
// nice value passes to the processes it starts, so the program starts at its
// priority instead of being moved there once it runs.
int SpawnWithNice(SpawnPlan& plan, int nice, pid_t& pid, const char* path, char* const* argv, char* const* envp,
                  const ChildProcess::Options& hooks)
{
    int result = EAGAIN;
    Thread spawner;
    if (!spawner.Start([&] {
            // On Linux this sets the nice value of the calling thread alone.
            setpriority(PRIO_PROCESS, 0, nice);
            result = plan.Spawn(pid, path, argv, envp, hooks);
        }))
        return EAGAIN;
    spawner.Join();
    return result;
}

// The handles of the Handed streams of a start, closed on every way out of
// it, or earlier by Close; each number once, though two streams name it.
class HandedHandles
{
public:
    explicit HandedHandles(const ChildProcess::Options& options)
    {
        for (const ChildProcess::Stream* stream : {&options.input, &options.output, &options.error})
        {
            if (stream->kind == ChildProcess::StreamKind::Handed && stream->handle >= 0 &&
                std::find(m_Handles, m_Handles + m_nCount, stream->handle) == m_Handles + m_nCount)
                m_Handles[m_nCount++] = stream->handle;
        }
    }
    ~HandedHandles() { Close(); }
    HandedHandles(const HandedHandles&) = delete;
    HandedHandles& operator=(const HandedHandles&) = delete;

    void Close()
    {
        for (int i = 0; i < m_nCount; ++i)
            close(m_Handles[i]);
        m_nCount = 0;
    }

private:
    int m_Handles[3] = {-1, -1, -1};
    int m_nCount = 0;
};
}

ChildProcess::Stream ChildProcess::Stream::Inherit()
{
    return Stream();
}

ChildProcess::Stream ChildProcess::Stream::Null()
{
    Stream s;
    s.kind = StreamKind::Null;
    return s;
}

ChildProcess::Stream ChildProcess::Stream::Of(Handle h)
{
    Stream s;
    s.kind = StreamKind::FromHandle;
    s.handle = h;
    return s;
}

ChildProcess::Stream ChildProcess::Stream::Handed(Handle& h)
{
    Stream s;
    s.kind = StreamKind::Handed;
    s.handle = h;
    h = NO_HANDLE;
    return s;
}

ChildProcess::Stream ChildProcess::Stream::File(const char* path, FileMode mode)
{
    Stream s;
    s.kind = StreamKind::File;
    s.path = path ? path : "";
    s.mode = mode;
    return s;
}

ChildProcess::Stream ChildProcess::Stream::SameAsOutput()
{
    Stream s;
    s.kind = StreamKind::SameAsOutput;
    return s;
}

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    KillLocked();
    if (m_nPidFd >= 0)
        close(m_nPidFd);
}

ChildProcess::StartResult ChildProcess::Start(const Options& options)
{
    HandedHandles handed(options);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        KillLocked();
        if (m_nPidFd >= 0)
            close(m_nPidFd);
        m_nPidFd = -1;
        m_nPid = 0;
        m_bExited = false;
        m_nExitCode = -1;
        m_nEndSignal = 0;
        m_nStartError = 0;
        m_bCutByStop = false;
    }
    if (ProcessStop::IsRequested())
    {
        m_nStartError = ECANCELED;
        m_bCutByStop = true;
        return StartResult::Failed;
    }

    std::vector<std::string> args = CommandLine::Split(options.commandLine);
    std::string path;
    if (args.empty() || !ResolveProgram(args[0], path))
    {
        m_nStartError = ENOENT;
        return StartResult::NoProgram;
    }

    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    std::vector<char*> envList;
    char* const* envp = environ;
    if (options.environment)
    {
        for (const char* e = options.environment; *e; e += strlen(e) + 1)
            envList.push_back(const_cast<char*>(e));
        envList.push_back(nullptr);
        envp = envList.data();
    }

    StreamSource sources[3];
    const Stream* streams[3] = {&options.input, &options.output, &options.error};
    for (int i = 0; i < 3; ++i)
    {
        if (streams[i]->kind == StreamKind::SameAsOutput && i != 2)
        {
            ReleaseSources(sources, 3);
            m_nStartError = EINVAL;
            return StartResult::BadStream;
        }
        if (!PrepareStream(*streams[i], i, sources[i]))
        {
            m_nStartError = errno;
            ReleaseSources(sources, 3);
            return StartResult::BadStream;
        }
    }
    const bool errorAsOutput = options.error.kind == StreamKind::SameAsOutput;
    const bool hasDirectory = options.workingDirectory && *options.workingDirectory;

    SpawnPlan plan;
    if (hasDirectory)
        plan.EnterDirectory(options.workingDirectory);
    plan.PlaceStream(sources[0].fd, 0);
    plan.PlaceStream(sources[1].fd, 1);
    plan.PlaceStream(errorAsOutput ? 1 : sources[2].fd, 2);
    plan.CloseTheRest();

    // No signal handler of the service runs in the child before its exec:
    // posix_spawn blocks them all and resets the child's handlers itself.
    pid_t pid = 0;
    int spawnError = options.priority == Priority::Default
                         ? plan.Spawn(pid, path.c_str(), argv.data(), envp, options)
                         : SpawnWithNice(plan, NiceFor(options.priority), pid, path.c_str(), argv.data(), envp,
                                         options);
    ReleaseSources(sources, 3);

    if (spawnError != 0)
    {
        // A child that failed before its exec has been reaped by posix_spawn.
        m_nStartError = spawnError;
        int directoryError = 0;
        if (hasDirectory && !CanEnter(options.workingDirectory, directoryError))
        {
            m_nStartError = directoryError;
            return StartResult::BadDirectory;
        }
        // The system's refusals; a stream that could not be placed is EBADF.
        if (spawnError == EAGAIN || spawnError == ENOMEM || spawnError == EBADF)
            return StartResult::Failed;
        return StartResult::NoProgram;
    }

    if (options.afterSpawn)
        options.afterSpawn();
    // The child has its copies; ours must be gone before the stop may look.
    handed.Close();

    std::lock_guard<std::mutex> lock(m_Mutex);
    m_nPid = pid;
    m_bLive = true;
#ifdef SYS_pidfd_open
    m_nPidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
    {
        std::lock_guard<std::mutex> output(m_OutputMutex);
        m_hStopOutput = options.outputReadEnd;
        m_bOutputNamed = options.outputReadEnd != NO_HANDLE;
    }
    // A stop requested since the check above kills it here, at once.
    m_nStopPid = pid;
    m_StopWaitHook = options.stopWaitsForSpawns;
    m_StopWatch.Arm(KillGroupAtStop, this);
    return StartResult::Started;
}

ChildProcess::WaitResult ChildProcess::Wait(int64_t timeoutMs)
{
    return WaitUntil(timeoutMs, true);
}

ChildProcess::WaitResult ChildProcess::WaitForExit(int64_t timeoutMs)
{
    return WaitUntil(timeoutMs, false);
}

ChildProcess::WaitResult ChildProcess::WaitUntil(int64_t timeoutMs, bool reap)
{
    typedef std::chrono::steady_clock Clock;
    // A limit further off than the clock can count is no limit.
    const Clock::time_point start = Clock::now();
    const int64_t reachableMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start).count();
    const Clock::time_point deadline = timeoutMs >= 0 && timeoutMs < reachableMs
                                           ? start + std::chrono::milliseconds(timeoutMs)
                                           : Clock::time_point::max();

    for (;;)
    {
        int pidFd;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_nPid == 0)
                return WaitResult::NotStarted;
            if (!m_bLive || (m_bExited && !reap))
                return WaitResult::Exited;
            if (reap)
            {
                // Looked at first and reaped only once the stop can no longer signal it.
                siginfo_t info;
                memset(&info, 0, sizeof info);
                int r = waitid(P_PID, static_cast<id_t>(m_nPid), &info, WEXITED | WNOHANG | WNOWAIT);
                if (r == 0 && info.si_pid == m_nPid)
                {
                    ReapNowLocked();
                    return WaitResult::Exited;
                }
                if (r < 0 && errno == ECHILD)
                {
                    // Someone else reaped it (SIGCHLD ignored): it is gone.
                    m_StopWatch.Disarm();
                    m_bLive = false;
                    m_bExited = true;
                    return WaitResult::Exited;
                }
            }
            else
            {
                siginfo_t info;
                memset(&info, 0, sizeof info);
                int r = waitid(P_PID, static_cast<id_t>(m_nPid), &info, WEXITED | WNOHANG | WNOWAIT);
                if (r == 0 && info.si_pid == m_nPid)
                {
                    m_bExited = true;
                    if (info.si_code == CLD_EXITED)
                        m_nExitCode = info.si_status;
                    else
                    {
                        m_nExitCode = 128 + info.si_status;
                        m_nEndSignal = info.si_status;
                    }
                    return WaitResult::Exited;
                }
                if (r < 0 && errno == ECHILD)
                {
                    m_StopWatch.Disarm();
                    m_bLive = false;
                    m_bExited = true;
                    return WaitResult::Exited;
                }
            }
            pidFd = m_nPidFd;
        }

        int waitMs;
        if (timeoutMs < 0)
        {
            waitMs = pidFd >= 0 ? -1 : 10;
        }
        else
        {
            Clock::time_point now = Clock::now();
            if (now >= deadline)
                return WaitResult::TimedOut;
            int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            int64_t cap = pidFd >= 0 ? 1000 * 1000 : 10;
            waitMs = static_cast<int>(left < cap ? left : cap);
        }

        if (pidFd >= 0)
        {
            // The handle stays open until the object goes, so polling it
            // outside the lock is safe even when Kill reaps meanwhile.
            struct pollfd pfd = {pidFd, POLLIN, 0};
            poll(&pfd, 1, waitMs);
        }
        else
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        }
    }
}

void ChildProcess::Kill()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    KillLocked();
}

void ChildProcess::KillLocked()
{
    if (!m_bLive)
        return;
    // Unreaped, the child keeps its id and its group's id from being reused.
    KillGroup(m_nPid);
    ReapNowLocked();
}

void ChildProcess::ReapNowLocked()
{
    // The stop may signal the child only while its id is still its own.
    m_StopWatch.Disarm();
    int st;
    pid_t r;
    do
        r = waitpid(m_nPid, &st, 0);
    while (r < 0 && errno == EINTR);
    if (r == m_nPid)
        ReapLocked(st);
    else
        m_bLive = false;
    m_bExited = true;
}

void ChildProcess::KillGroup(int pid)
{
    if (kill(-pid, SIGKILL) != 0)
        kill(pid, SIGKILL);
}

void ChildProcess::KillGroupAtStop(void* self)
{
    ChildProcess* child = static_cast<ChildProcess*>(self);
    {
        // Looked at before the kill, which would make every writer go.
        std::lock_guard<std::mutex> output(child->m_OutputMutex);
        if (child->m_hStopOutput != NO_HANDLE)
        {
            // A spawn in flight may hold a passing copy of the write end.
            std::unique_lock<std::shared_mutex> noSpawns(g_SpawnsInFlight, std::try_to_lock);
            if (!noSpawns.owns_lock())
            {
                if (child->m_StopWaitHook)
                    child->m_StopWaitHook();
                noSpawns.lock();
            }
            child->m_bCutByStop = !WriterGone(child->m_hStopOutput);
        }
        else
        {
            child->m_bCutByStop = !child->m_bOutputNamed;
        }
    }
    // Armed only while the child is unreaped, so these ids are still its own.
    KillGroup(child->m_nStopPid);
}

void ChildProcess::ForgetOutput()
{
    std::lock_guard<std::mutex> output(m_OutputMutex);
    m_hStopOutput = NO_HANDLE;
}

void ChildProcess::ReapLocked(int status)
{
    m_bLive = false;
    m_bExited = true;
    if (WIFEXITED(status))
        m_nExitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
    {
        m_nExitCode = 128 + WTERMSIG(status);
        m_nEndSignal = WTERMSIG(status);
    }
}

bool ChildProcess::SetPriority(Priority priority)
{
    int nice = NiceFor(priority == Priority::Default ? Priority::Normal : priority);
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_bLive)
        return false;
    return setpriority(PRIO_PROCESS, m_nPid, nice) == 0;
}

bool ChildProcess::HasChild() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bLive;
}

int ChildProcess::ProcessId() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nPid;
}

int ChildProcess::ExitCode() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nExitCode;
}

int ChildProcess::EndSignal() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nEndSignal;
}

bool ChildProcess::OpenPipe(Handle& readEnd, Handle& writeEnd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
    {
        readEnd = writeEnd = NO_HANDLE;
        return false;
    }
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
}

long ChildProcess::ReadFrom(Handle h, void* buffer, size_t n)
{
    if (h < 0)
        return -1;
    ssize_t got;
    do
        got = read(h, buffer, n);
    while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

bool ChildProcess::WriteTo(Handle h, const void* data, size_t n)
{
    if (h < 0)
        return false;

    PipeSignalGuard guard;
    const char* p = static_cast<const char*>(data);
    while (n > 0)
    {
        ssize_t put = write(h, p, n);
        if (put < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
            {
                // A handle made non-blocking: wait for room as a blocking one would.
                struct pollfd pfd = {h, POLLOUT, 0};
                poll(&pfd, 1, -1);
                continue;
            }
            return false;
        }
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

bool ChildProcess::SetNonBlocking(Handle h)
{
    int flags = h >= 0 ? fcntl(h, F_GETFL) : -1;
    return flags >= 0 && fcntl(h, F_SETFL, flags | O_NONBLOCK) == 0;
}

long ChildProcess::WriteSome(Handle h, const void* data, size_t n)
{
    if (h < 0)
        return -1;
    PipeSignalGuard guard;
    for (;;)
    {
        ssize_t put = write(h, data, n);
        if (put >= 0)
            return static_cast<long>(put);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

bool ChildProcess::WriterGone(Handle readEnd)
{
    struct pollfd pfd = {readEnd, POLLIN, 0};
    int r;
    do
        r = poll(&pfd, 1, 0);
    while (r < 0 && errno == EINTR);
    return readEnd >= 0 && r > 0 && (pfd.revents & POLLHUP);
}

int ChildProcess::WaitHandles(WaitItem* items, int count, int timeoutMs)
{
    std::vector<struct pollfd> fds(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        items[i].ready = false;
        fds[static_cast<size_t>(i)].fd = items[i].handle;   // a negative handle is skipped by poll
        fds[static_cast<size_t>(i)].events = items[i].forWriting ? POLLOUT : POLLIN;
        fds[static_cast<size_t>(i)].revents = 0;
    }
    int r;
    do
        r = poll(fds.data(), static_cast<nfds_t>(count), timeoutMs < 0 ? -1 : timeoutMs);
    while (r < 0 && errno == EINTR);
    if (r <= 0)
        return r;
    int ready = 0;
    for (int i = 0; i < count; ++i)
    {
        // An ended or failed handle counts as ready: the next read or write tells.
        if (items[i].handle >= 0 && (fds[static_cast<size_t>(i)].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)))
        {
            items[i].ready = true;
            ++ready;
        }
    }
    return ready;
}

void ChildProcess::Release(Handle& h)
{
    if (h >= 0)
        close(h);
    h = NO_HANDLE;
}
