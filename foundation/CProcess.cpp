#include "CProcess.h"

#include "CStrList.h"
#include "ErrorCodes.h"
#include "Format.h"

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

namespace
{
// How long Close and Kill give the runner thread before they act.
const int64_t kRunnerGraceMs = 6000;

ChildProcess::Priority PriorityOf(int index, bool forRunningChild)
{
    switch (index)
    {
    case 1:
        return ChildProcess::Priority::AboveNormal;
    case 2:
        return ChildProcess::Priority::BelowNormal;
    case 3:
        return ChildProcess::Priority::Normal;
    default:
        // Left alone at the start; "normal" for a child already running.
        return forRunningChild ? ChildProcess::Priority::Normal : ChildProcess::Priority::Default;
    }
}
}

CProcess::CProcess() = default;

CProcess::~CProcess()
{
    Close();
}

void CProcess::SetTimeout(int seconds)
{
    m_nTimeoutMs = seconds > 0 ? (int64_t)seconds * 1000 : 0;
}

void CProcess::SetTimeoutMs(int64_t milliseconds)
{
    m_nTimeoutMs = milliseconds > 0 ? milliseconds : 0;
}

void CProcess::Start(const char* commandLine, const char* directory, CStrList* environment, int flags)
{
    m_nFlags = flags;
    m_strDirectory.Assign(directory);

    Close();
    m_nState = 0;
    m_nPushback = -1;
    if (environment)
        m_pEnvironment = environment->ToBlock();

    if (!ChildProcess::OpenPipe(m_hOutput, m_hChildOutput))
        throw ERR_PIPE;
    if (!ChildProcess::OpenPipe(m_hChildInput, m_hInput))
        throw ERR_PIPE;

    m_strCommandLine.Assign(commandLine);

    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStartSignalled = false;
        m_bCreated = false;
        m_bRunnerDone = false;
    }
    try
    {
        m_Runner = std::thread(&CProcess::RunChild, this);
    }
    catch (const std::system_error&)
    {
        // No runner, so no child either.
        throw ERR_START;
    }

    bool created;
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Signal.wait(lock, [this] { return m_bStartSignalled; });
        created = m_bCreated;
    }
    // The outcome of the creation decides, not the running bit, which a
    // short-lived child may already have cleared.
    if (!created)
    {
        // No child will ever hold these ends: reads then meet the end of the
        // output and writes fail, instead of waiting for ever.
        m_Runner.join();
        ChildProcess::Release(m_hChildOutput);
        ChildProcess::Release(m_hChildInput);
        throw ERR_START;
    }
}

void CProcess::RunChild()
{
    const bool capture = (m_nFlags & PROCESS_CAPTURE) != 0;
    const bool feed = (m_nFlags & PROCESS_FEED) != 0;

    ChildProcess::Options options;
    options.commandLine = m_strCommandLine.Str();
    options.workingDirectory = m_strDirectory.IsEmpty() ? nullptr : m_strDirectory.Str();
    options.environment = m_pEnvironment;
    options.output = capture ? ChildProcess::Stream::Of(m_hChildOutput) : ChildProcess::Stream::Inherit();
    options.error = capture ? ChildProcess::Stream::SameAsOutput() : ChildProcess::Stream::Inherit();
    options.input = feed ? ChildProcess::Stream::Of(m_hChildInput) : ChildProcess::Stream::Inherit();
    options.priority = PriorityOf(m_nPriority, false);

    if (m_Child.Start(options) != ChildProcess::StartResult::Started)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bCreated = false;
        m_bStartSignalled = true;
        m_bRunnerDone = true;
        m_Signal.notify_all();
        return;
    }

    ::operator delete(m_pEnvironment);
    m_pEnvironment = nullptr;
    m_nState |= STATE_RUNNING;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bCreated = true;
        m_bStartSignalled = true;
        m_Signal.notify_all();
    }

    if (m_Child.Wait(m_nTimeoutMs > 0 ? m_nTimeoutMs : -1) == ChildProcess::WaitResult::TimedOut)
    {
        m_Child.Kill();
        m_nState |= STATE_TIMED_OUT;
    }

    // Our copies of the child's ends go last, so that the reader meets the
    // end of the output only after the state above is set.
    m_nState &= ~STATE_RUNNING;
    ChildProcess::Release(m_hChildOutput);
    ChildProcess::Release(m_hChildInput);

    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bRunnerDone = true;
    m_Signal.notify_all();
}

bool CProcess::WaitRunnerDone(int64_t milliseconds)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Signal.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_bRunnerDone; });
}

void CProcess::Wait()
{
    if ((m_nState.load() & STATE_RUNNING) && m_Runner.joinable())
        m_Runner.join();
    m_nState &= ~STATE_RUNNING;
}

void CProcess::KillChild()
{
    int old = m_nState.fetch_and(~STATE_RUNNING);
    if (!(old & STATE_RUNNING))
        return;
    m_nState |= STATE_KILLED;
    // The child stays unreaped until this kill, so its id cannot be another's.
    m_Child.Kill();
}

void CProcess::Kill()
{
    int old = m_nState.load();
    if (!(old & STATE_RUNNING))
        return;
    KillChild();
    if (m_Runner.joinable() && WaitRunnerDone(kRunnerGraceMs))
        m_Runner.join();
}

void CProcess::CloseInput()
{
    ChildProcess::Release(m_hInput);
}

void CProcess::Close()
{
    ChildProcess::Release(m_hInput);
    if (m_Runner.joinable())
    {
        if (!WaitRunnerDone(kRunnerGraceMs))
        {
            KillChild();
            // Whatever the running bit said: nothing happens once it is reaped.
            m_Child.Kill();
        }
        m_Runner.join();
    }
    ChildProcess::Release(m_hChildInput);
    ChildProcess::Release(m_hOutput);
    ChildProcess::Release(m_hChildOutput);
    ::operator delete(m_pEnvironment);
    m_pEnvironment = nullptr;
}

void CProcess::SetPriority(int index)
{
    if (index == m_nPriority)
        return;
    if (index < 0 || index > 3)
        throw ERR_PRIORITY;
    m_nPriority = index;
    if (m_Runner.joinable())
        m_Child.SetPriority(PriorityOf(index, true));
}

int CProcess::Read(void* buffer, int n)
{
    if (!buffer || n <= 0)
        throw ERR_INVALID_ARG;
    if (!(m_nFlags & PROCESS_CAPTURE))
        throw ERR_NO_STDOUT;
    if (m_nPushback >= 0)
    {
        *static_cast<unsigned char*>(buffer) = (unsigned char)m_nPushback;
        m_nPushback = -1;
        return 1;
    }
    long got = ChildProcess::ReadFrom(m_hOutput, buffer, (size_t)n);
    return got > 0 ? (int)got : 0;
}

int CProcess::ReadChar()
{
    if (!(m_nFlags & PROCESS_CAPTURE))
        throw ERR_NO_STDOUT;
    if (m_nPushback >= 0)
    {
        int c = m_nPushback;
        m_nPushback = -1;
        return c;
    }
    unsigned char c;
    return ChildProcess::ReadFrom(m_hOutput, &c, 1) == 1 ? c : -1;
}

// Fills buffer with one line as ReadLine does; the length, or -1 when the
// output had ended before any byte.
int CProcess::ReadLinePart(char* buffer, int size)
{
    int length = 0;
    while (length < size - 1)
    {
        int c = ReadChar();
        if (c < 0)
        {
            if (length == 0)
            {
                buffer[0] = '\0';
                return -1;
            }
            break;
        }
        if (c == '\n')
        {
            buffer[length++] = '\n';
            break;
        }
        if (c == '\r')
        {
            buffer[length++] = '\n';
            int next = ReadChar();
            if (next >= 0 && next != '\n')
                m_nPushback = next;
            break;
        }
        buffer[length++] = (char)c;
    }
    buffer[length] = '\0';
    return length;
}

char* CProcess::ReadLine(char* buffer, int size)
{
    if (!buffer || size <= 0)
        throw ERR_INVALID_ARG;
    if (!(m_nFlags & PROCESS_CAPTURE))
        throw ERR_NO_STDOUT;
    return ReadLinePart(buffer, size) < 0 ? nullptr : buffer;
}

CStr& CProcess::ReadLine(CStr& line)
{
    line.Empty();
    if (!(m_nFlags & PROCESS_CAPTURE))
        throw ERR_NO_STDOUT;
    char piece[1024];
    for (;;)
    {
        int length = ReadLinePart(piece, sizeof piece);
        if (length < 0)
            break;
        line.Append(piece, length);
        if (length < (int)sizeof piece - 1 || piece[length - 1] == '\n')
            break;
    }
    return line;
}

int CProcess::Write(const char* data, int n)
{
    if (!data || n <= 0)
        throw ERR_INVALID_ARG;
    if (!(m_nFlags & PROCESS_FEED))
        throw ERR_NO_STDIN;
    if (!ChildProcess::WriteTo(m_hInput, data, (size_t)n))
        throw ERR_WRITE;
    return n;
}

// Text mode: every LF as the newline mode wants it. The translated bytes go
// out in blocks; what reaches the child is the same as byte by byte.
void CProcess::WriteTranslated(const char* data, int n)
{
    char block[4096];
    size_t used = 0;
    for (int i = 0; i < n; ++i)
    {
        if (used + 2 > sizeof block)
        {
            if (!ChildProcess::WriteTo(m_hInput, block, used))
                throw ERR_WRITE;
            used = 0;
        }
        char c = data[i];
        if (c == '\n' && m_nNewlineMode == 1)
        {
            block[used++] = '\r';
            block[used++] = '\n';
        }
        else if (c == '\n' && m_nNewlineMode == 2)
        {
            block[used++] = '\r';
        }
        else
        {
            block[used++] = c;
        }
    }
    if (used && !ChildProcess::WriteTo(m_hInput, block, used))
        throw ERR_WRITE;
}

int CProcess::WriteText(const char* data, int n)
{
    if (m_nFlags & PROCESS_BINARY)
        return Write(data, n);
    if (!(m_nFlags & PROCESS_FEED))
        throw ERR_NO_STDIN;
    if (n == 0)
        return 0;
    if (!data || n < 0)
        throw ERR_INVALID_ARG;
    WriteTranslated(data, n);
    return n;
}

int CProcess::WriteString(const char* text)
{
    if (!(m_nState.load() & STATE_RUNNING))
        throw ERR_NOT_OPEN;
    if (!text || !*text)
        throw ERR_INVALID_ARG;
    return WriteText(text, (int)strlen(text));
}

void CProcess::Printf(const char* format, ...)
{
    if (!(m_nState.load() & STATE_RUNNING))
        throw ERR_NOT_OPEN;
    if (!format)
        throw ERR_INVALID_ARG;

    char initial[256];
    va_list args;
    va_start(args, format);
    char* text;
    try
    {
        text = FormatToBuffer(realloc, false, initial, sizeof initial, format, args);
    }
    catch (...)
    {
        va_end(args);
        throw;
    }
    va_end(args);
    if (!text)
        throw std::bad_alloc();

    try
    {
        if (!*text)
            throw ERR_INVALID_ARG;
        if (!(m_nState.load() & STATE_RUNNING))
            throw ERR_NOT_OPEN;
        WriteText(text, (int)strlen(text));
    }
    catch (...)
    {
        free(text);
        throw;
    }
    free(text);
}
