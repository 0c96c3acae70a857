// CSocket's buffered reads and sends. Every wait is bounded by the time-out or
// a deadline; once the input has ended it stays ended, and the bytes buffered
// before are still handed out.
#include "CSocket.h"

#include "CStr.h"
#include "Clock.h"
#include "ErrorCodes.h"

#include <cstring>
#include <new>

// An unopened handle is accepted: Connect then creates the socket and sets the wait. For an open
// one the wait is set here, so reads and sends can start at once.
CSocket::CSocket(SocketHandle socket) : m_Socket(socket), m_pBuffer(new uint8_t[DEFAULT_BUFFER_SIZE])
{
    if (m_Socket.IsOpen())
        ResetSelectSet();
}

CSocket::~CSocket()
{
    delete[] m_pBuffer;
}

// Creates the socket before resolving the name, and throws a different code for each step:
// ERR_SOCKET, ERR_HOST or ERR_CONNECT.
void CSocket::Connect(const char* host, int port)
{
    if (!m_Socket.Create())
        throw ERR_SOCKET;
    ResetSelectSet();
    uint32_t address = 0;
    if (!Resolve(host, &address))
        throw ERR_HOST;
    // The connection attempt is bounded by the time-out like every other wait.
    if (!m_Socket.Connect(address, static_cast<uint16_t>(port & 0xFFFF), m_nWaitMs))
        throw ERR_CONNECT;
}

bool CSocket::Resolve(const char* name, uint32_t* address)
{
    return TcpSocket::Resolve(name, address);
}

// Makes sure there is input to take. Unread bytes are those from m_nPosition up to m_nCount, and
// nothing is received while some remain, because a receive writes over the buffer from its start.
// When it returns with m_bClosed still false, at least one byte is buffered; the reading methods
// index the buffer on that promise without checking again.
void CSocket::Fill()
{
    if (m_bClosed || Buffered())
        return;
    // Held input stands in for the connection: once its bytes are used up, the recorded end is
    // applied and the socket is not read.
    if (m_bHeld)
    {
        EndHeldInput();
        return;
    }
    // Input has mostly arrived by the time it is asked for: read first, and
    // wait only when nothing is there.
    int received = m_Socket.ReceiveNow(m_pBuffer, static_cast<int>(m_nBufferSize));
    if (received == TcpSocket::RECEIVE_EMPTY)
    {
        TcpSocket::WaitResult ready = m_Socket.WaitReadable(m_nWaitMs);
        if (ready != TcpSocket::WaitReady)
        {
            // A wait that failed for another reason also ends the input, but leaves m_bTimedOut
            // false, so the two ends can be told apart.
            m_bTimedOut = ready == TcpSocket::WaitTimedOut;
            m_bClosed = true;
            return;
        }
        received = m_Socket.Receive(m_pBuffer, static_cast<int>(m_nBufferSize));
    }
    Received(received);
}

// Takes over the result of a receive: zero and negative results both end the input, with an empty
// buffer.
void CSocket::Received(int received)
{
    m_nPosition = 0;
    m_nCount = received > 0 ? static_cast<uint32_t>(received) : 0;
    if (m_nCount == 0)
    {
        m_bClosed = true;
        return;
    }
    // The hook learns the size of each arrival and can end the input by returning false. The bytes
    // just received stay buffered, so m_bClosed can be true while Read and ReadWithin still have
    // something to hand out.
    if (m_pHook && !m_pHook(m_pHookUser, m_nCount))
        m_bClosed = true;
}

bool CSocket::InputWaiting()
{
    return Buffered() || m_Socket.HasInput();
}

void CSocket::EndHeldInput()
{
    m_bClosed = true;
    m_bTimedOut = m_HeldEnd == InputEnd::TimedOut;
}

// Replaces the buffered input with the given bytes, followed by the given end, and reopens reading
// even if the input had ended. Unread bytes from before are overwritten. With size 0, data may be
// null, and the next fill goes straight to the recorded end.
bool CSocket::HoldInput(const void* data, size_t size, InputEnd end)
{
    // The buffer size is passed to the socket as an int, so a larger block could not be
    // represented.
    if (size > INT32_MAX || (size > 0 && !data))
        return false;
    if (size > m_nBufferSize)
    {
        // Allocated before the old buffer is released, so a failure leaves the object as it was.
        uint8_t* buffer = new (std::nothrow) uint8_t[size];
        if (!buffer)
            return false;
        delete[] m_pBuffer;
        m_pBuffer = buffer;
        m_nBufferSize = static_cast<uint32_t>(size);
    }
    if (size > 0)
        std::memcpy(m_pBuffer, data, size);
    m_nPosition = 0;
    m_nCount = static_cast<uint32_t>(size);
    m_bHeld = true;
    m_HeldEnd = end;
    m_bClosed = false;
    m_bTimedOut = false;
    return true;
}

// Hands over the bytes received but not yet read and marks them consumed, so that no later read
// returns them again. Whether the input has ended does not change.
std::string CSocket::TakeUnread()
{
    std::string unread(reinterpret_cast<const char*>(m_pBuffer + m_nPosition), m_nCount - m_nPosition);
    m_nPosition = m_nCount;
    return unread;
}

// Fill under a deadline of timeoutMs counted from start; returns whether there are bytes to take.
// Bytes already buffered are reported even when the time is up or the input has ended. Running out
// of time ends the input for good, not just for this call.
bool CSocket::FillWithin(uint64_t start, int timeoutMs)
{
    if (m_bClosed || Buffered())
        return Buffered();
    if (m_bHeld)
    {
        EndHeldInput();
        return false;
    }
    const int remaining = Clock::RemainingMs(start, timeoutMs);
    if (remaining == 0)
    {
        m_bTimedOut = true;
        m_bClosed = true;
        return false;
    }
    // The shorter of the receive time-out and the time left.
    if (remaining > 0 && remaining < m_nTimeoutMs)
        m_nWaitMs = remaining;
    Fill();
    // The sending methods wait by m_nWaitMs too, so the shortened value must not outlast this
    // fill.
    m_nWaitMs = m_nTimeoutMs;
    return Buffered();
}

int CSocket::ReadByte()
{
    if (!m_bClosed)
        Fill();
    if (m_bClosed)
        return -1;
    return m_pBuffer[m_nPosition++];
}

// Stores at most size - 1 bytes and a terminating NUL. With size 4 and input "abcdef", the buffer
// gets "abc" and "def" stays for the next read. If the input ends during the call, what came so
// far is returned, possibly an empty string; the next call returns null.
char* CSocket::ReadUntil(char* buffer, uint32_t size, char delimiter, bool drop)
{
    if (m_bClosed || !buffer || size == 0)
        return nullptr;
    uint32_t i = 0;
    while (i < size - 1)
    {
        Fill();
        if (m_bClosed)
            break;
        char c = static_cast<char>(m_pBuffer[m_nPosition++]);
        if (c == delimiter)
        {
            if (!drop)
                buffer[i++] = c;
            break;
        }
        buffer[i++] = c;
    }
    buffer[i] = '\0';
    return buffer;
}

char* CSocket::ReadLine(char* buffer, int size)
{
    // Checked before the cast, which would turn a negative size into a huge unsigned one.
    if (size <= 0)
        return nullptr;
    return ReadUntil(buffer, static_cast<uint32_t>(size), '\n', false);
}

// Reads a line of up to MAX_LINE_LENGTH bytes, keeping its LF. A longer line gives false and an
// empty result, with the bytes read so far consumed. A last line without an LF still counts as a
// line when the input ends.
bool CSocket::ReadLine(CStr& line)
{
    line.Empty();
    int total = 0;
    char piece[256];
    while (!m_bClosed)
    {
        int room = MAX_LINE_LENGTH - total;
        if (room <= 0)
        {
            line.Empty();
            return false;
        }
        // One piece is at most 255 bytes, or less when the limit is nearer: a 600-byte line is
        // appended as 255, 255 and 90.
        int limit = room < static_cast<int>(sizeof(piece)) - 1 ? room : static_cast<int>(sizeof(piece)) - 1;
        int n = 0;
        bool ended = false;
        while (n < limit)
        {
            Fill();
            if (m_bClosed)
                break;
            char c = static_cast<char>(m_pBuffer[m_nPosition++]);
            piece[n++] = c;
            if (c == '\n')
            {
                ended = true;
                break;
            }
        }
        // Every byte counts, NUL included, so a stray NUL neither drops the
        // rest of the line nor joins it to the next one.
        line.Append(piece, n);
        total += n;
        if (ended)
            return true;
    }
    return total > 0;
}

// Keeps filling until n bytes are there or the input ends, so a result below n means the end was
// reached.
int CSocket::Read(void* buffer, int n)
{
    // Bytes received before the input ended are still handed out.
    if (!buffer || n <= 0)
        return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int total = 0;
    while (total < n)
    {
        if (!m_bClosed)
            Fill();
        // Taken before m_bClosed is tested, because the fill that closed the input may also have
        // delivered bytes.
        total += TakeBuffered(out + total, n - total);
        if (m_bClosed)
            break;
    }
    return total;
}

int CSocket::ReadWithin(void* buffer, int n, int timeoutMs)
{
    if (!buffer || n <= 0)
        return 0;
    // One start time serves all the fills, so a peer sending a byte now and then cannot stretch
    // the total wait.
    const uint64_t start = Clock::TickMs();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int total = 0;
    while (total < n && FillWithin(start, timeoutMs))
        total += TakeBuffered(out + total, n - total);
    return total;
}

int CSocket::TakeBuffered(uint8_t* out, int n)
{
    uint32_t run = m_nCount - m_nPosition;
    if (run > static_cast<uint32_t>(n))
        run = static_cast<uint32_t>(n);
    std::memcpy(out, m_pBuffer + m_nPosition, run);
    m_nPosition += run;
    return static_cast<int>(run);
}

void CSocket::Skip(int n)
{
    if (m_bClosed)
        return;
    int64_t discarded = 0;
    while (discarded < n)
    {
        if (!m_bClosed)
            Fill();
        discarded += m_nCount - m_nPosition;
        m_nPosition = m_nCount;
        if (m_bClosed)
            break;
    }
}

// Milliseconds the peer may still keep sends waiting: the grace, less the time already waited,
// plus the time its bytes earn at the minimum rate. With a grace of 10000 ms, 1000 bytes per
// second, 50000 bytes sent and 20000 ms waited, 10000 - 20000 + 50000 leaves 40000. Only time
// spent waiting is charged, not time between sends.
int CSocket::SendBudgetMs() const
{
    int64_t allowance = m_nSendGraceMs - m_nSendWaitedMs +
                        static_cast<int64_t>(m_nSentBytes * 1000 / static_cast<uint64_t>(m_nSendMinBytesPerSecond));
    if (allowance < 0)
        return 0;
    return allowance > INT32_MAX ? INT32_MAX : static_cast<int>(allowance);
}

// Returns n or 0, never a partial count. With deferred output, n means the bytes were accepted:
// some may still be in m_Pending. After a failure every later call returns 0.
int CSocket::Send(const void* data, int n)
{
    if (!data || n <= 0 || m_SendFailure != SendFailure::None)
        return 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (HasPendingOutput() && !SendPendingNow())
        return 0;
    // Asked again because SendPendingNow also succeeds when the connection is full and output
    // remains.
    if (HasPendingOutput())
    {
        // Bytes leave in the order they were given: after what is pending.
        if (m_bDeferOutput && m_Pending.HoldBytes(p, static_cast<size_t>(n)))
            return n;
        if (!FlushPending())
            return 0;
    }
    int sent = 0;
    if (m_bDeferOutput)
    {
        // What the connection takes now; the rest is kept while the budgets allow.
        const int now = m_Socket.SendNow(p, n);
        if (now < 0)
        {
            Failed(SendFailure::Gone);
            return 0;
        }
        m_nSentBytes += static_cast<uint64_t>(now);
        sent = now;
        // If 4000 of 10000 bytes went out, the other 6000 are held. When they cannot be held, the
        // code falls through and waits for the connection to take them.
        if (sent == n || m_Pending.HoldBytes(p + sent, static_cast<size_t>(n - sent)))
            return n;
    }
    return SendWaiting(p + sent, n - sent) ? n : 0;
}

bool CSocket::SendWaiting(const uint8_t* data, int n)
{
    // Sent in pieces, so the allowance grows with what the peer has taken
    // while one large send goes out.
    int sent = 0;
    while (sent < n)
    {
        const int piece = n - sent < SEND_PIECE ? n - sent : SEND_PIECE;
        const int allowance = SendBudgetMs();
        int budget = allowance;
        const int taken = m_Socket.SendAll(data + sent, piece, m_nWaitMs, &budget);
        // SendAll lowers budget by the time it waited, so the difference is what this piece cost.
        // Partial sends are counted as well, before the failure is handled.
        m_nSendWaitedMs += allowance - budget;
        m_nSentBytes += static_cast<uint64_t>(taken);
        if (taken != piece)
        {
            // SendAll stops early only when a wait ran out or the connection failed.
            Failed(m_Socket.HasFailed() ? SendFailure::Gone : SendFailure::TooSlow);
            return false;
        }
        sent += piece;
    }
    return true;
}

// Sends count bytes of the file from offset, taking over the reader once it is held. True means
// sent or, with deferred output, still pending. An empty range succeeds without looking at the
// file.
bool CSocket::SendFileRange(FileReader&& file, long long offset, long long count)
{
    if (count <= 0)
        return true;
    if (!file.IsOpen() || offset < 0 || m_SendFailure != SendFailure::None)
        return false;
    if (HasPendingOutput() && !SendPendingNow())
        return false;
    if (HasPendingOutput())
    {
        // After bytes still pending, the file waits its turn with them.
        if (m_bDeferOutput && m_Pending.FileLeft() == 0)
        {
            m_Pending.HoldFile(std::move(file), offset, count);
            return true;
        }
        if (!FlushPending())
            return false;
    }
    m_Pending.HoldFile(std::move(file), offset, count);
    // What the connection takes now goes at once; with deferred output the
    // rest stays pending, else it is waited for.
    const PendingOutput::SendResult result = m_Pending.SendNow(m_Socket, m_nSentBytes);
    if (result == PendingOutput::SendResult::Full)
        return m_bDeferOutput || FlushPending();
    if (result != PendingOutput::SendResult::Done)
    {
        Failed(FailureOf(result));
        m_Pending.Clear();
        return false;
    }
    return true;
}

// Sends what the connection takes without waiting. True means only that nothing failed, so callers
// test HasPendingOutput to learn whether output remains.
bool CSocket::SendPendingNow()
{
    const PendingOutput::SendResult result = m_Pending.SendNow(m_Socket, m_nSentBytes);
    const SendFailure failure = FailureOf(result);
    if (failure == SendFailure::None)
        return true;
    Failed(failure);
    m_Pending.Clear();
    return false;
}

// Waits until all pending output has been handed to the connection. It gives up when the allowance
// is spent, or when a single wait passes m_nWaitMs without room, even if allowance is left.
bool CSocket::FlushPending()
{
    for (;;)
    {
        const PendingOutput::SendResult result = m_Pending.SendNow(m_Socket, m_nSentBytes);
        if (result == PendingOutput::SendResult::Done)
            return true;
        SendFailure failure = FailureOf(result);
        if (failure == SendFailure::None)
        {
            // Full: wait for room within the allowance.
            const int budget = SendBudgetMs();
            if (budget > 0)
            {
                const uint64_t start = Clock::TickMs();
                const TcpSocket::WaitResult ready = m_Socket.WaitWritable(budget < m_nWaitMs ? budget : m_nWaitMs);
                m_nSendWaitedMs += static_cast<int64_t>(Clock::TickMs() - start);
                if (ready == TcpSocket::WaitReady)
                    continue;
            }
            failure = SendFailure::TooSlow;
        }
        Failed(failure);
        m_Pending.Clear();
        return false;
    }
}

// Waits until the connection reports everything sent, as long as the peer makes progress. A round
// that ends with 5000 unsent bytes after 8000 is followed by another; one that stays at 5000 fails
// as TooSlow. No bytes are credited here, so the allowance only shrinks with the time waited.
bool CSocket::WaitAllSent()
{
    if (m_SendFailure != SendFailure::None)
        return false;
    if (AllSent())
        return true;
    m_Socket.ReportWritableOnceSent();
    for (;;)
    {
        const int allowance = SendBudgetMs();
        if (allowance <= 0)
        {
            Failed(SendFailure::TooSlow);
            return false;
        }
        const long long before = m_Socket.UnsentBytes();
        const uint64_t start = Clock::TickMs();
        const TcpSocket::SentWait result = m_Socket.WaitAllSent(allowance < m_nWaitMs ? allowance : m_nWaitMs);
        m_nSendWaitedMs += static_cast<int64_t>(Clock::TickMs() - start);
        if (result == TcpSocket::SentWait::AllSent)
            return true;
        if (result == TcpSocket::SentWait::Failed)
        {
            Failed(SendFailure::Gone);
            return false;
        }
        // A reader that took something during the wait may go on.
        const long long after = m_Socket.UnsentBytes();
        // A negative count gives no measure of progress and is treated as none.
        if (after < 0 || before < 0 || after >= before)
        {
            Failed(SendFailure::TooSlow);
            return false;
        }
    }
}

// Full maps to None because a connection without room has not failed; callers decide whether to
// wait or leave the rest pending.
CSocket::SendFailure CSocket::FailureOf(PendingOutput::SendResult result)
{
    switch (result)
    {
    case PendingOutput::SendResult::Failed:
        return SendFailure::Gone;
    case PendingOutput::SendResult::FileShrank:
        return SendFailure::FileShrank;
    case PendingOutput::SendResult::Done:
    case PendingOutput::SendResult::Full:
        break;
    }
    return SendFailure::None;
}

void CSocket::Failed(SendFailure failure)
{
    // The answer is cut: the close resets the connection, and nothing more
    // is sent on it.
    if (m_SendFailure == SendFailure::None)
        m_SendFailure = failure;
    Abort();
}

// Moves the unsent output to the caller, who then has to send it. When nothing is pending, out is
// left untouched.
bool CSocket::TakePendingOutput(PendingOutput& out)
{
    if (!HasPendingOutput())
        return false;
    out = std::move(m_Pending);
    return true;
}

bool CSocket::SetSendAllowance(int graceMs, int minBytesPerSecond)
{
    // SendBudgetMs divides by the rate, so it must be at least 1. The bytes and waiting time
    // counted so far are kept, so new values apply to the whole connection and not just to later
    // sends.
    if (graceMs < 0 || minBytesPerSecond < 1)
        return false;
    m_nSendGraceMs = graceMs;
    m_nSendMinBytesPerSecond = minBytesPerSecond;
    return true;
}

int CSocket::Send(const CStr& text)
{
    return Send(text.GetText(), text.GetLength());
}

int CSocket::Send(const char* text)
{
    return text ? Send(text, static_cast<int>(std::strlen(text))) : 0;
}

bool CSocket::SetBufferSize(int n)
{
    if (n < 1)
        return false;
    if (static_cast<uint32_t>(n) == m_nBufferSize)
        return true;
    // Unread input moves to the front of the new buffer; it is never dropped.
    uint32_t unread = m_nCount - m_nPosition;
    // With 300 unread bytes, a size of 256 is refused and the old buffer stays.
    if (unread > static_cast<uint32_t>(n))
        return false;
    uint8_t* buffer = new (std::nothrow) uint8_t[n];
    if (!buffer)
        return false;
    std::memcpy(buffer, m_pBuffer + m_nPosition, unread);
    delete[] m_pBuffer;
    m_pBuffer = buffer;
    m_nBufferSize = static_cast<uint32_t>(n);
    m_nPosition = 0;
    m_nCount = unread;
    return true;
}

bool CSocket::SetTimeout(int seconds)
{
    // INT32_MAX / 1000 is 2147483, the largest number of seconds whose milliseconds still fit an
    // int.
    if (seconds < 0 || seconds > INT32_MAX / 1000)
        return false;
    return SetTimeoutMs(seconds * 1000);
}

bool CSocket::SetTimeoutMs(int ms)
{
    if (ms < 0)
        return false;
    m_nTimeoutMs = ms;
    ResetSelectSet();
    return true;
}

// m_nTimeoutMs is the configured time-out and m_nWaitMs the one the waits use; they differ only
// while FillWithin shortens a wait.
void CSocket::ResetSelectSet()
{
    m_nWaitMs = m_nTimeoutMs;
}

bool CSocket::Shutdown(TcpSocket::ShutdownMode mode)
{
    return m_Socket.Shutdown(mode);
}

// Only marks the socket: the connection is reset when it is closed, not by this call.
void CSocket::Abort()
{
    m_Socket.SetResetOnClose();
    m_bAborted = true;
}
