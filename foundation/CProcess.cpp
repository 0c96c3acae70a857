// CProcess's run: the start on the runner thread, the time-out and the kills,
// input fed without blocking, the output and error reads, the text writes.
// Every way out of a run (Close, and so the destructor) joins the runner.
#include "CProcess.h"

#include "CStrList.h"
#include "ErrorCodes.h"
#include "Format.h"

#include "Clock.h"

#include <algorithm>
#include <cstdint>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace
{
// How long Close and Kill give the runner thread before they act.
const int64_t RUNNER_GRACE_MS = 6000;
// Reads of standard error taken without a wait at the end of a run: a
// writer that escaped the process group cannot keep one going for ever.
const int ERROR_TAKE_READS = 64;
// While Close waits for the child, standard error is taken this often.
const int64_t ERROR_SLICE_MS = 20;

// Waits for the event up to milliseconds (negative: without limit); true when it was set.
bool WaitFor(Event& event, int64_t milliseconds)
{
    if (milliseconds < 0)
        return event.Wait(-1);
    while (milliseconds > INT32_MAX)
    {
        if (event.Wait(INT32_MAX))
            return true;
        milliseconds -= INT32_MAX;
    }
    return event.Wait(static_cast<int>(milliseconds));
}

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
    m_nTimeoutMs = seconds > 0 ? static_cast<int64_t>(seconds) * 1000 : 0;
}

void CProcess::SetTimeoutMs(int64_t milliseconds)
{
    m_nTimeoutMs = milliseconds > 0 ? milliseconds : 0;
}

void CProcess::SetErrorSink(ErrorSink sink, void* user)
{
    m_pErrorSink = sink;
    m_pErrorUser = user;
}

void CProcess::Start(const char* commandLine, const char* directory, CStrList* environment, int flags)
{
    m_nFlags = flags;
    m_strDirectory.Assign(directory);

    Close();
    m_nState = 0;
    m_nPushback = -1;
    m_bOutputEnded = false;
    m_Feed.clear();
    m_nFed = 0;
    m_bFeeding = false;
    m_ErrorLine.clear();
    m_bErrorSkipLf = false;
    if (environment)
        m_pEnvironment = environment->ToBlock();

    if (!ChildProcess::OpenPipe(m_hOutput, m_hChildOutput))
        throw ERR_PIPE;
    if (!ChildProcess::OpenPipe(m_hChildInput, m_hInput))
        throw ERR_PIPE;
    if ((flags & PROCESS_CAPTURE) && (flags & PROCESS_ERROR_PIPE) &&
        !ChildProcess::OpenPipe(m_hError, m_hChildError))
        throw ERR_PIPE;

    m_strCommandLine.Assign(commandLine);
    m_nDeadlineMs = m_nTimeoutMs > 0 ? static_cast<int64_t>(Clock::TickMs()) + m_nTimeoutMs : 0;

    m_bCreated = false;
    m_Started.Reset();
    m_ChildEnded.Reset();
    m_Finish.Reset();
    // No runner, so no child either.
    if (!m_Runner.Start([this] { RunChild(); }))
        throw ERR_START;

    // The runner records the outcome before it sets the event.
    m_Started.Wait();
    // The outcome of the creation decides, not the running bit, which a
    // short-lived child may already have cleared.
    if (!m_bCreated)
    {
        // No child will ever hold these ends: reads then meet the end of the
        // output and writes fail, instead of waiting for ever.
        m_Runner.Join();
        ChildProcess::Release(m_hChildOutput);
        ChildProcess::Release(m_hChildInput);
        ChildProcess::Release(m_hChildError);
        throw ERR_START;
    }
}

int64_t CProcess::RemainingMs() const
{
    if (m_nDeadlineMs == 0)
        return -1;
    int64_t left = m_nDeadlineMs - static_cast<int64_t>(Clock::TickMs());
    return left > 0 ? left : 0;
}

void CProcess::RunChild()
{
    const bool capture = (m_nFlags & PROCESS_CAPTURE) != 0;
    const bool feed = (m_nFlags & PROCESS_FEED) != 0;

    ChildProcess::Options options;
    options.commandLine = m_strCommandLine.Str();
    options.workingDirectory = m_strDirectory.IsEmpty() ? nullptr : m_strDirectory.Str();
    options.environment = m_pEnvironment;
    // The child's ends go to the start, which closes ours before the stop
    // may look at the output: however late this thread runs on, only the
    // program's side of the output counts as a writer then.
    options.output = capture ? ChildProcess::Stream::Handed(m_hChildOutput) : ChildProcess::Stream::Inherit();
    if (capture)
        options.outputReadEnd = m_hOutput;
    if (!capture)
        options.error = ChildProcess::Stream::Inherit();
    else if (m_hChildError != ChildProcess::NO_HANDLE)
        options.error = ChildProcess::Stream::Handed(m_hChildError);
    else
        options.error = ChildProcess::Stream::SameAsOutput();
    if (feed)
        options.input = ChildProcess::Stream::Handed(m_hChildInput);
    else if (m_nFlags & PROCESS_NULL_INPUT)
        options.input = ChildProcess::Stream::Null();
    else
        options.input = ChildProcess::Stream::Inherit();
    options.priority = PriorityOf(m_nPriority, false);
    options.afterSpawn = m_StartHook;

    const ChildProcess::StartResult started = m_Child.Start(options);
    // The ends the child was not given: the reader meets the end of the
    // output as soon as the child (and whatever it left) let it go, and a
    // write fails once nothing can read it. A time-out sets its bit before
    // its kill, so before that end too.
    ChildProcess::Release(m_hChildOutput);
    ChildProcess::Release(m_hChildInput);
    ChildProcess::Release(m_hChildError);
    if (started != ChildProcess::StartResult::Started)
    {
        m_bCreated = false;
        m_ChildEnded.Set();
        m_Started.Set();
        return;
    }

    ::operator delete(m_pEnvironment);
    m_pEnvironment = nullptr;
    m_nState |= STATE_RUNNING;
    m_bCreated = true;
    m_Started.Set();

    // The child stays unreaped after its end, so that its process group can
    // still be ended safely.
    if (m_Child.WaitForExit(RemainingMs()) == ChildProcess::WaitResult::TimedOut)
    {
        m_nState |= STATE_TIMED_OUT;
        m_Child.Kill();
    }

    m_nState &= ~STATE_RUNNING;
    m_ChildEnded.Set();

    // A program the child started may still run in its group, holding the
    // output open: it may live until the time-out, or until Close.
    if (!WaitFor(m_Finish, m_nDeadlineMs == 0 ? -1 : RemainingMs()) && capture)
    {
        // Close lets the output go before it sets m_Finish.
        std::lock_guard<Mutex> lock(m_Mutex);
        if (!m_bOutputEnded.load() && m_hOutput != ChildProcess::NO_HANDLE && !ChildProcess::WriterGone(m_hOutput))
            m_nState |= STATE_TIMED_OUT;   // something the child left still holds the output
    }
    m_Child.Kill();
}

bool CProcess::WaitChildEnded(int64_t milliseconds)
{
    return WaitFor(m_ChildEnded, milliseconds);
}

bool CProcess::WaitChildEndedTakingError(int64_t milliseconds)
{
    const uint64_t start = Clock::TickMs();
    for (;;)
    {
        TakeErrorNow();
        const int64_t waited = static_cast<int64_t>(Clock::TickMs() - start);
        int64_t slice = milliseconds < 0 ? ERROR_SLICE_MS : milliseconds - waited;
        if (slice < 0)
            slice = 0;
        if (slice > ERROR_SLICE_MS && m_hError != ChildProcess::NO_HANDLE)
            slice = ERROR_SLICE_MS;
        if (WaitChildEnded(slice))
            return true;
        if (milliseconds >= 0 && waited + slice >= milliseconds)
            return false;
    }
}

void CProcess::Wait()
{
    if ((m_nState.load() & STATE_RUNNING) && m_Runner.IsJoinable())
        WaitChildEnded(-1);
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
    if (m_Runner.IsJoinable())
        WaitChildEnded(RUNNER_GRACE_MS);
}

void CProcess::CloseInput()
{
    ChildProcess::Release(m_hInput);
    m_bFeeding = false;
    m_Feed.clear();
}

void CProcess::Close()
{
    // Nothing more goes to the child's input or comes from its output: a
    // child blocked on either pipe fails its call at once instead of waiting
    // out the grace. Standard error stays open for its last lines, and is
    // taken while the child is waited for, so it never blocks on it.
    CloseInput();
    m_Child.ForgetOutput();
    {
        // The runner looks at the output at the time-out.
        std::lock_guard<Mutex> lock(m_Mutex);
        ChildProcess::Release(m_hOutput);
    }
    if (m_Runner.IsJoinable())
    {
        if (!WaitChildEndedTakingError(m_nCloseGraceMs))
            KillChild();
        m_Finish.Set();
        m_Runner.Join();
    }
    // The child and its group are gone: their last lines of standard error
    // reach the sink, without a wait for a holder outside the group.
    TakeErrorNow();
    DeliverError(true);
    ChildProcess::Release(m_hError);
    m_ErrorLine.clear();
    ChildProcess::Release(m_hChildInput);
    ChildProcess::Release(m_hChildOutput);
    ChildProcess::Release(m_hChildError);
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
    if (m_Runner.IsJoinable())
        m_Child.SetPriority(PriorityOf(index, true));
}

void CProcess::Feed(const char* data, int n)
{
    if (!(m_nFlags & PROCESS_FEED))
        throw ERR_NO_STDIN;
    if (data && n > 0)
        m_Feed.append(data, static_cast<size_t>(n));
    m_bFeeding = true;
    ChildProcess::SetNonBlocking(m_hInput);
    PumpInput();
}

// Writes what the input pipe takes now; closes the input once all is in, or
// when the child cannot take more.
void CProcess::PumpInput()
{
    while (m_bFeeding && m_nFed < m_Feed.size())
    {
        long put = ChildProcess::WriteSome(m_hInput, m_Feed.data() + m_nFed, m_Feed.size() - m_nFed);
        if (put < 0)
            break;
        if (put == 0)
            return;
        m_nFed += static_cast<size_t>(put);
    }
    if (m_bFeeding)
        CloseInput();
}

// Hands every whole line (and with all, the rest) of the error text to the sink.
void CProcess::DeliverError(bool all)
{
    size_t start = 0;
    if (m_bErrorSkipLf && !m_ErrorLine.empty())
    {
        // The line before ended with a CR at the end of a read.
        if (m_ErrorLine[0] == '\n')
            start = 1;
        m_bErrorSkipLf = false;
    }
    for (;;)
    {
        size_t end = m_ErrorLine.find_first_of("\r\n", start);
        if (end == std::string::npos || end - start > static_cast<size_t>(ERROR_LINE_MAX))
        {
            size_t left = m_ErrorLine.size() - start;
            size_t piece = std::min(left, static_cast<size_t>(ERROR_LINE_MAX));
            if (left < static_cast<size_t>(ERROR_LINE_MAX) && !(all && left > 0))
                break;
            if (m_pErrorSink)
                m_pErrorSink(m_pErrorUser, m_ErrorLine.data() + start, static_cast<int>(piece));
            start += piece;
            continue;
        }
        if (m_pErrorSink)
            m_pErrorSink(m_pErrorUser, m_ErrorLine.data() + start, static_cast<int>(end - start));
        // CR LF ends a line as one, as does a CR or an LF alone.
        if (m_ErrorLine[end] == '\r')
        {
            if (end + 1 == m_ErrorLine.size())
                m_bErrorSkipLf = true;
            else if (m_ErrorLine[end + 1] == '\n')
                end++;
        }
        start = end + 1;
    }
    m_ErrorLine.erase(0, start);
}

// Reads what standard error holds now; false once it has ended.
bool CProcess::PumpError()
{
    char block[4096];
    long got = ChildProcess::ReadFrom(m_hError, block, sizeof block);
    if (got <= 0)
    {
        DeliverError(true);
        ChildProcess::Release(m_hError);
        return false;
    }
    m_ErrorLine.append(block, static_cast<size_t>(got));
    DeliverError(false);
    return true;
}

// What standard error holds now, without waiting for more; released once it
// has ended.
void CProcess::TakeErrorNow()
{
    for (int reads = 0; reads < ERROR_TAKE_READS && m_hError != ChildProcess::NO_HANDLE; reads++)
    {
        ChildProcess::WaitItem item;
        item.handle = m_hError;
        if (ChildProcess::WaitHandles(&item, 1, 0) <= 0 || !PumpError())
            return;
    }
}

// The output has ended: the answer is whole (or cut by the time-out), and
// nothing waits for the rest of standard error, which Close takes once the
// child and its group are gone.
void CProcess::EndOutput(bool timedOut)
{
    if (timedOut)
    {
        m_nState |= STATE_TIMED_OUT;
        // The child and everything in its group; once the runner has seen
        // the end, the state no longer says running.
        m_Child.Kill();
        WaitChildEnded(RUNNER_GRACE_MS);
    }
    // Input the child has not taken by now is dropped.
    CloseInput();
    TakeErrorNow();
    m_bOutputEnded = true;
}

// One read of the output, while fed input goes in and standard error comes
// out, bounded by the time-out and by waitMs (negative: no bound of its own).
// The count; 0 at the end of the output; READ_NOTHING_YET when waitMs passed
// first.
long CProcess::ReadOutput(void* buffer, size_t n, int64_t waitMs)
{
    if (m_bOutputEnded.load() || m_hOutput == ChildProcess::NO_HANDLE)
        return 0;
    const int64_t until = waitMs >= 0 ? static_cast<int64_t>(Clock::TickMs()) + waitMs : 0;
    for (;;)
    {
        ChildProcess::WaitItem items[3];
        items[0].handle = m_hOutput;
        items[1].handle = m_hError;
        items[2].handle = m_bFeeding ? m_hInput : ChildProcess::NO_HANDLE;
        items[2].forWriting = true;

        // Past the time-out, what the pipe already holds is still read; the
        // time-out ends the wait for more.
        int64_t left = RemainingMs();
        int64_t wait = left;
        if (waitMs >= 0)
        {
            int64_t mine = std::max<int64_t>(until - static_cast<int64_t>(Clock::TickMs()), 0);
            wait = left < 0 ? mine : std::min(left, mine);
        }
        int ready =
            ChildProcess::WaitHandles(items, 3, wait < 0 ? -1 : static_cast<int>(std::min<int64_t>(wait, INT32_MAX)));
        if (ready < 0)
        {
            EndOutput(false);
            return 0;
        }
        if (ready == 0 && left >= 0 && RemainingMs() == 0)
        {
            EndOutput(true);
            return 0;
        }
        if (items[2].ready)
            PumpInput();
        if (items[1].ready)
            PumpError();
        if (items[0].ready)
        {
            long got = ChildProcess::ReadFrom(m_hOutput, buffer, n);
            if (got > 0)
                return got;
            EndOutput(false);
            return 0;
        }
        if (waitMs >= 0 && static_cast<int64_t>(Clock::TickMs()) >= until)
            return READ_NOTHING_YET;
    }
}

int CProcess::Read(void* buffer, int n)
{
    return ReadBounded(buffer, n, -1);
}

int CProcess::ReadWithin(void* buffer, int n, int64_t waitMs)
{
    return ReadBounded(buffer, n, waitMs < 0 ? 0 : waitMs);
}

int CProcess::ReadBounded(void* buffer, int n, int64_t waitMs)
{
    if (!buffer || n <= 0)
        throw ERR_INVALID_ARG;
    if (!(m_nFlags & PROCESS_CAPTURE))
        throw ERR_NO_STDOUT;
    if (m_nPushback >= 0)
    {
        *static_cast<unsigned char*>(buffer) = static_cast<unsigned char>(m_nPushback);
        m_nPushback = -1;
        return 1;
    }
    return static_cast<int>(ReadOutput(buffer, static_cast<size_t>(n), waitMs));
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
    return ReadOutput(&c, 1, -1) == 1 ? c : -1;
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
        buffer[length++] = static_cast<char>(c);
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
        if (length < static_cast<int>(sizeof piece) - 1 || piece[length - 1] == '\n')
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
    if (!ChildProcess::WriteTo(m_hInput, data, static_cast<size_t>(n)))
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
    return WriteText(text, static_cast<int>(strlen(text)));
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
        WriteText(text, static_cast<int>(strlen(text)));
    }
    catch (...)
    {
        free(text);
        throw;
    }
    free(text);
}
