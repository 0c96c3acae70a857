// A child program with pipes to its standard input and from its standard output
// (and error), watched by a runner thread of its own that applies the
// time-out. Failures are thrown as CERRTYPE codes.
//
// Use: construct; SetTimeout (and SetNewlineMode or SetPriority when wanted);
// Start; write all input; read until Read returns 0; test STATE_TIMED_OUT;
// destroy. The runner thread never outlives the object: Close (and so the
// destructor) waits up to 6 seconds for the child, then kills it and its
// process group and joins the thread.
#pragma once

#include "CStr.h"
#include "ChildProcess.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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
        PROCESS_NO_WINDOW = 0x20 // no console window (nothing to do here)
    };

    // Bits of GetState.
    enum
    {
        STATE_KILLED = 2,
        STATE_RUNNING = 4,
        STATE_TIMED_OUT = 8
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
    int GetNewlineMode() const { return m_nNewlineMode; }

    int GetState() const { return m_nState.load(); }
    int GetFlags() const { return m_nFlags; }
    int GetPriority() const { return m_nPriority; }
    const CStr& GetCommandLine() const { return m_strCommandLine; }
    const CStr& GetDirectory() const { return m_strDirectory; }

    // Starts the program of a Windows-style command line in the directory
    // (null or empty: ours) with the environment list (null: ours). Returns
    // once the child runs. Throws ERR_PIPE, ERR_START.
    void Start(const char* commandLine, const char* directory, CStrList* environment, int flags);

    // One read of up to n bytes; 0 at the end of the output.
    int Read(void* buffer, int n);
    // One byte 0..255, or -1 when none came.
    int ReadChar();
    // One line of at most size - 1 bytes; CR, LF and CR LF each end a line
    // and are stored as one LF. Null when the output had ended before a byte.
    char* ReadLine(char* buffer, int size);
    // One line of any length, the same way; empty at the end of the output.
    CStr& ReadLine(CStr& line);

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
    // Closes the input, waits up to 6 seconds for the child (then kills it),
    // and releases the pipes, the runner thread and the environment block.
    void Close();

private:
    void RunChild();
    void KillChild();
    bool WaitRunnerDone(int64_t milliseconds);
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
    ChildProcess::Handle m_hChildInput = ChildProcess::kNoHandle;
    ChildProcess::Handle m_hInput = ChildProcess::kNoHandle;
    ChildProcess::Handle m_hOutput = ChildProcess::kNoHandle;
    ChildProcess::Handle m_hChildOutput = ChildProcess::kNoHandle;
    ChildProcess m_Child;
    std::thread m_Runner;

    // Pipes cannot seek back: a byte read past a CR waits here for the next read.
    int m_nPushback = -1;

    // Start and end of the runner thread, guarded by m_Mutex.
    std::mutex m_Mutex;
    std::condition_variable m_Signal;
    bool m_bStartSignalled = false;
    bool m_bCreated = false;
    bool m_bRunnerDone = false;
};
