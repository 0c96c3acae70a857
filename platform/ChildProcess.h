// One child program, started directly from a Windows-style command line (split
// by CommandLine, never handed to a shell), in a process group of its own,
// without a copy of the service (so a start costs the same whatever the
// service's size, and starts on many threads run side by side).
// The object is the only one that reaps the child, and it signals the child or
// its group only while the child is not yet reaped, so a process id that the
// system has handed out again is never hit. The process's stop (ProcessStop)
// kills every running child with its group, and no child starts after it;
// the object records whether that cut the child's run (CutByStop).
#pragma once

#include "ProcessStop.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class ChildProcess
{
public:
    // An open pipe end or file of this process; NO_HANDLE when there is none.
    typedef int Handle;
    static constexpr Handle NO_HANDLE = -1;

    enum class StreamKind
    {
        Inherit,       // the service's own stream of that number
        Null,          // the null device
        FromHandle,    // a handle of the caller (stays open in the caller)
        Handed,        // a handle of the caller that the start takes over and closes
        File,          // a file opened by the start, see FileMode
        SameAsOutput   // standard error only: whatever standard output is
    };

    enum class FileMode
    {
        Read,      // existing file
        Write,     // created or truncated
        Append     // created when missing
    };

    struct Stream
    {
        StreamKind kind = StreamKind::Inherit;
        Handle handle = NO_HANDLE;
        std::string path;
        FileMode mode = FileMode::Write;

        static Stream Inherit();
        static Stream Null();
        static Stream Of(Handle h);
        // The start owns h from here (h is set to NO_HANDLE): it closes it in
        // this process once the child has its copy, or when the start fails,
        // and before the stop may look at the output.
        static Stream Handed(Handle& h);
        static Stream File(const char* path, FileMode mode);
        static Stream SameAsOutput();
    };

    enum class Priority
    {
        Default,       // as the service
        AboveNormal,   // nice value 5 below the service's (needs the right to raise it)
        BelowNormal,   // nice value 5 above the service's
        Normal         // the service's nice value
    };

    struct Options
    {
        const char* commandLine = nullptr;
        const char* workingDirectory = nullptr;  // null or empty: the service's
        const char* environment = nullptr;       // NUL-separated block ended by an empty string; null: the service's
        Stream input;
        Stream output;
        Stream error;
        // The program starts at it (a start with one runs on a short-lived
        // thread of that nice value, which the program inherits).
        Priority priority = Priority::Default;
        // The caller's read end of the pipe that is the program's output,
        // when the caller reads it: at the stop, an output whose every writer
        // had gone already has all come, and the stop's kill cuts nothing of
        // it (see CutByStop). Open while the child is unreaped or until
        // ForgetOutput. Give the write end as a Handed stream: a copy that
        // the caller still held would count as a writer.
        Handle outputReadEnd = NO_HANDLE;

        // For tests. whileSpawning: just before the spawn, on the thread that
        // spawns, while that spawn counts as in flight (see CutByStop); it
        // must not raise the stop. spawnReturned: on the same thread once the
        // spawn has returned, whatever it returned, while the spawn still
        // counts as in flight; the same rule. afterSpawn: on the starting
        // thread once the program runs, before the start closes the Handed
        // handles and the stop may look at the output. stopWaitsForSpawns:
        // on the stopping thread, when the stop's look at this child's
        // output has to wait for spawns in flight.
        std::function<void()> whileSpawning;
        std::function<void()> spawnReturned;
        std::function<void()> afterSpawn;
        std::function<void()> stopWaitsForSpawns;
    };

    enum class StartResult
    {
        Started,
        NoProgram,      // empty command line, program not found or not executable
        BadStream,      // a file or the null device could not be opened
        BadDirectory,   // the working directory could not be entered
        Failed          // the system refused (pipes, fork, ...)
    };

    enum class WaitResult
    {
        Exited,         // the child has ended and is reaped
        TimedOut,       // still running after the time-out
        NotStarted      // there is no child
    };

    ChildProcess();
    ~ChildProcess();   // a child still running is killed with its group and reaped
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Returns once the program runs or could not be started (never later, so a
    // missing program is reported at once). A child of an earlier start that
    // still runs is killed first. On failure StartError() gives the errno
    // (ECANCELED once the process's stop has been requested: Failed).
    StartResult Start(const Options& options);
    int StartError() const { return m_nStartError; }

    // Waits for the child's end, up to timeoutMs milliseconds; negative waits
    // without limit. Safe to call from one thread while another calls Kill.
    WaitResult Wait(int64_t timeoutMs);

    // The same, but an ended child is left unreaped: its process id, and with
    // it the id of its process group, cannot be handed out again, so Kill can
    // still end what the child left running in its group. Kill reaps it.
    WaitResult WaitForExit(int64_t timeoutMs);

    // Ends the child and everything in its process group, and reaps the child.
    // Nothing happens when the child has already been reaped.
    void Kill();

    // True when the process's stop has cut the run of the last start: it
    // refused the start, or killed the child while the output named in the
    // options still had a writer (with none named: while the child was not
    // yet reaped). False for a run whose output had all come before the stop.
    // Only the program's side counts as a writer: the start has closed the
    // Handed handles before the stop looks, and the stop's look waits for
    // the spawns in flight on other threads, whose new processes hold a
    // passing copy of every descriptor of the service until their exec.
    bool CutByStop() const { return m_bCutByStop.load(); }
    // The output named in the options is about to be closed: the stop looks
    // at it no more, and its kill counts as no cut from now on.
    void ForgetOutput();

    // Applies a priority to the running child; false when it could not be set
    // (no child, or no right to raise it).
    bool SetPriority(Priority priority);

    bool HasChild() const;     // started and not yet reaped
    int ProcessId() const;     // 0 before the first start
    // Exit status after the end: the code given to exit, or 128 plus the
    // number of the signal that ended it; -1 while unknown.
    int ExitCode() const;
    // The number of the signal that ended the child (a crash, or a kill);
    // 0 when it called exit, and while its end is unknown. Unlike ExitCode,
    // an exit(139) is never taken for a SIGSEGV.
    int EndSignal() const;

    // Pipes and handles, all close-on-exec so that a child gets only what its
    // start gives it.
    static bool OpenPipe(Handle& readEnd, Handle& writeEnd);
    // One read of up to n bytes: the count, 0 at the end, -1 on an error.
    static long ReadFrom(Handle h, void* buffer, size_t n);
    // Writes all n bytes; false on an error (a reader that has gone never
    // raises a signal).
    static bool WriteTo(Handle h, const void* data, size_t n);
    // Closes the handle and sets it to NO_HANDLE; nothing when it is none.
    static void Release(Handle& h);

    // Writes made to the handle return at once when the pipe is full.
    static bool SetNonBlocking(Handle h);
    // Writes up to n bytes without waiting: the count (0 when the pipe is
    // full), -1 when the reader has gone or on another error.
    static long WriteSome(Handle h, const void* data, size_t n);

    // True when no process holds the write end of the pipe whose read end
    // this is any more (bytes may still wait in it).
    static bool WriterGone(Handle readEnd);

    // One handle to wait for: readable (or ended), or writable (or failed).
    struct WaitItem
    {
        Handle handle = NO_HANDLE;
        bool forWriting = false;
        bool ready = false;   // set by WaitHandles
    };
    // Waits until at least one item is ready, up to timeoutMs milliseconds
    // (negative: without limit). The number ready, 0 at the time-out, -1 on
    // an error. Items without a handle are never ready.
    static int WaitHandles(WaitItem* items, int count, int timeoutMs);

private:
    WaitResult WaitUntil(int64_t timeoutMs, bool reap);
    void ReapLocked(int status);
    // Reaps a child that has ended or been killed, waiting for it.
    void ReapNowLocked();
    void KillLocked();
    // SIGKILL to the group of the child pid, or to the child alone when that fails.
    static void KillGroup(int pid);
    // The process's stop: whether it cuts the run is recorded, then the group
    // is killed, the child left for its owner to reap.
    static void KillGroupAtStop(void* self);

    mutable std::mutex m_Mutex;
    int m_nPid = 0;
    int m_nPidFd = -1;          // pollable handle of the child, -1 when the system has none
    bool m_bLive = false;       // started and not reaped: signals may be sent
    bool m_bExited = false;     // ended, perhaps still unreaped
    int m_nExitCode = -1;
    int m_nEndSignal = 0;
    int m_nStartError = 0;
    // Armed from the start until just before the child is reaped; its action
    // reads m_nStopPid and m_StopWaitHook, set before it is armed, and the
    // output under m_OutputMutex, which is never held around Arm or Disarm,
    // then the spawns' lock, which no spawn holds around anything of the stop.
    ProcessStop::Watch m_StopWatch;
    int m_nStopPid = 0;
    std::function<void()> m_StopWaitHook;
    std::mutex m_OutputMutex;
    Handle m_hStopOutput = NO_HANDLE;   // the output the stop looks at
    bool m_bOutputNamed = false;        // the start named one (it may be forgotten since)
    std::atomic<bool> m_bCutByStop{false};
};
