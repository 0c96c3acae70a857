// A child program with pipes to its standard input and from its standard output
// (and error), watched by a runner thread of its own that applies the
// time-out. Failures are thrown as CERRTYPE codes.
//
// Use: construct; SetTimeout (and SetNewlineMode or SetPriority when wanted);
// Start; write all input, or Feed it; read until Read returns 0; test
// STATE_TIMED_OUT; destroy. The runner thread never outlives the object: Close
// (and so the destructor) stops reading, waits up to 6 seconds for the child,
// then kills it, ends whatever it left running in its process group and joins
// the thread.
//
// The time-out bounds the whole run: at its end the child and everything left
// in its process group are killed (even when the child itself has ended while
// a program it started still holds the output open), and a read waiting for
// output returns the end of it. The process's stop ends a run the same way;
// STATE_STOPPED tells a run it cut from one whose output had all come first.
//
// The end of the output ends the reading, whether or not the child runs on:
// Read returns 0 at once, with what standard error holds by then handed to
// the sink; the rest of it follows by Close, once the child is gone.
#pragma once

#include "CStr.h"
#include "ChildProcess.h"
#include "Event.h"
#include "Mutex.h"
#include "Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

class CStrList;

class CProcess
{
public:
    // Flags of Start.
    enum
    {
        PROCESS_BINARY = 2,      // WriteText sends bytes unchanged
        PROCESS_CAPTURE = 4,     // the child's output and error come to Read
        PROCESS_FEED = 8,        // the child's input comes from Write
        PROCESS_NO_WINDOW = 0x20, // no console window (nothing to do here)
        PROCESS_NULL_INPUT = 0x40, // without PROCESS_FEED: the input is the null device
        PROCESS_ERROR_PIPE = 0x80  // with PROCESS_CAPTURE: the error goes to the error sink
    };

    // Longest piece of standard error handed to the sink at once.
    static constexpr int ERROR_LINE_MAX = 1000;
    // Gets one line of the child's standard error without its line end (a
    // longer line comes in pieces). Called on the reading thread.
    typedef void (*ErrorSink)(void* user, const char* line, int length);

    // Bits of GetState.
    enum
    {
        STATE_KILLED = 2,
        STATE_RUNNING = 4,
        STATE_TIMED_OUT = 8,
        // The process's stop refused the start (Start threw), or killed the
        // child while the program's side of its output was still open (this
        // object's own copies never count): the output read is cut.
        STATE_STOPPED = 16
    };

    CProcess();
    ~CProcess();
    CProcess(const CProcess&) = delete;
    CProcess& operator=(const CProcess&) = delete;

    // Seconds the child may run; 0 (or less) waits without limit. Read by Start.
    void SetTimeout(int seconds);
    void SetTimeoutMs(int64_t milliseconds);
    int64_t GetTimeoutMs() const { return m_nTimeoutMs; }

    // How WriteText sends an LF: 1 as CR LF, 2 as CR, anything else as LF.
    void SetNewlineMode(int mode) { m_nNewlineMode = mode; }

    int GetState() const { return m_nState.load() | (m_Child.CutByStop() ? STATE_STOPPED : 0); }
    int GetPriority() const { return m_nPriority; }
    const CStr& GetCommandLine() const { return m_strCommandLine; }
    const CStr& GetDirectory() const { return m_strDirectory; }

    // Starts the program of a Windows-style command line in the directory
    // (null or empty: ours) with the environment list (null: ours). Returns
    // once the child runs. Throws ERR_PIPE, ERR_START.
    void Start(const char* commandLine, const char* directory, CStrList* environment, int flags);

    // Where the lines of standard error go with PROCESS_ERROR_PIPE; without a
    // sink they are dropped. Set before Start; the sink's user must outlive
    // the run, as Close hands it the last lines.
    void SetErrorSink(ErrorSink sink, void* user);

    // How long Close gives a running child before it kills it (6 seconds).
    void SetCloseGraceMs(int64_t milliseconds) { m_nCloseGraceMs = milliseconds; }

    // For tests: called on the runner thread once the program runs, before
    // the start lets go of this object's copies of the program's ends of
    // the pipes (so before the stop may judge the output). Set before Start.
    void SetStartHook(std::function<void()> hook) { m_StartHook = std::move(hook); }

    // One read of up to n bytes; 0 at the end of the output. While it waits,
    // fed input goes to the child and standard error to the error sink.
    int Read(void* buffer, int n);
    // The same, waiting at most waitMs milliseconds (negative: not at all):
    // READ_NOTHING_YET when no output came and the output has not ended.
    static constexpr int READ_NOTHING_YET = -1;
    int ReadWithin(void* buffer, int n, int64_t waitMs);
    // One byte 0..255, or -1 when none came.
    int ReadChar();
    // One line of at most size - 1 bytes; CR, LF and CR LF each end a line
    // and are stored as one LF. Null when the output had ended before a byte.
    char* ReadLine(char* buffer, int size);
    // One line of any length, the same way; empty at the end of the output.
    CStr& ReadLine(CStr& line);

    // Hands the bytes (copied) to the child while the reads that follow run,
    // as fast as it takes them, then closes its input. What the child has not
    // taken when its output ends is dropped. Throws ERR_NO_STDIN.
    void Feed(const char* data, int n);

    int Write(const char* data, int n);
    int WriteText(const char* data, int n);
    int WriteString(const char* text);
    void Printf(const char* format, ...);

    // 0 default, 1 above normal, 2 below normal, 3 normal; applied at once to
    // a running child. Throws ERR_PRIORITY outside 0..3.
    void SetPriority(int index);

    // Closes the child's input, so that it meets the end of it.
    void CloseInput();

    // Waits without limit for a running child's end.
    void Wait();
    // Ends a running child (with its process group).
    void Kill();
    // Closes the input and the output (a child blocked on either fails its
    // call), waits up to the grace (6 seconds unless set) for the child (then
    // kills it), ends what it left running in its process group, hands the
    // sink the rest of standard error, and releases the pipes, the runner
    // thread and the environment block.
    void Close();

private:
    int ReadBounded(void* buffer, int n, int64_t waitMs);
    long ReadOutput(void* buffer, size_t n, int64_t waitMs);
    void PumpInput();
    bool PumpError();
    void DeliverError(bool all);
    void TakeErrorNow();
    void EndOutput(bool timedOut);
    int64_t RemainingMs() const;
    bool WaitChildEnded(int64_t milliseconds);
    // The same wait, taking standard error meanwhile (the output is closed).
    bool WaitChildEndedTakingError(int64_t milliseconds);
    void RunChild();
    void KillChild();
    int ReadLinePart(char* buffer, int size);
    void WriteTranslated(const char* data, int n);

    int m_nNewlineMode = 1;
    CStr m_strDirectory;
    int m_nFlags = PROCESS_CAPTURE;
    int m_nPriority = 0;
    std::atomic<int> m_nState{0};
    int64_t m_nTimeoutMs = 0;
    char* m_pEnvironment = nullptr;
    CStr m_strCommandLine;
    ChildProcess::Handle m_hChildInput = ChildProcess::NO_HANDLE;
    ChildProcess::Handle m_hInput = ChildProcess::NO_HANDLE;
    ChildProcess::Handle m_hOutput = ChildProcess::NO_HANDLE;
    ChildProcess::Handle m_hChildOutput = ChildProcess::NO_HANDLE;
    ChildProcess::Handle m_hError = ChildProcess::NO_HANDLE;
    ChildProcess::Handle m_hChildError = ChildProcess::NO_HANDLE;
    ChildProcess m_Child;
    Thread m_Runner;

    // Pipes cannot seek back: a byte read past a CR waits here for the next read.
    int m_nPushback = -1;

    // The end of the run's time-out on the steady clock; 0 for none.
    int64_t m_nDeadlineMs = 0;
    int64_t m_nCloseGraceMs = 6000;
    std::atomic<bool> m_bOutputEnded{false};

    // Input still to feed, and standard error not yet a whole line.
    std::string m_Feed;
    size_t m_nFed = 0;
    bool m_bFeeding = false;
    std::string m_ErrorLine;
    bool m_bErrorSkipLf = false;
    ErrorSink m_pErrorSink = nullptr;
    void* m_pErrorUser = nullptr;
    std::function<void()> m_StartHook;

    // The runner's milestones. m_bCreated is written before m_Started is set
    // and read after it.
    Event m_Started{true};
    Event m_ChildEnded{true};   // ended by itself, by the time-out or by Kill, or never started
    Event m_Finish{true};       // Close is done with the run
    bool m_bCreated = false;
    // Guards the output handle between Close and the runner's look at the time-out.
    Mutex m_Mutex;
};
