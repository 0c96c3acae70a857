// A connected TCP socket with its own receive buffer. Every receive waits at
// most the time-out (60 seconds unless set) for data; a silent, closed or
// failed connection ends the input for good (the closed state), and readers
// then return what they have. Only Connect throws (CERRTYPE codes).
//
// One thread uses an object at a time; there is no lock.
#pragma once

#include "FileReader.h"
#include "PendingOutput.h"
#include "TcpSocket.h"

#include <cstdint>
#include <string>
#include <utility>

class CStr;

class CSocket
{
public:
    // Called on the reading thread after every receive that delivered bytes,
    // with their number, before any of them is consumed. Returning false
    // ends the input.
    typedef bool (*ReceiveHook)(void* user, uint32_t bytes);

    static const int DEFAULT_TIMEOUT = 60;          // seconds
    static const int SEND_GRACE_MS = 30000;
    static const int SEND_MIN_BYTES_PER_SECOND = 8192;
    static const uint32_t DEFAULT_BUFFER_SIZE = 4096;
    // ReadLine(CStr&) gives up on a line longer than this.
    static const int MAX_LINE_LENGTH = 64 * 1024;

    // Takes ownership of a connected socket, or none (then call Connect).
    explicit CSocket(SocketHandle socket = TcpSocket::NO_SOCKET);
    ~CSocket();
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    // Connects to host (a dotted address as it is, or a name to look up) on
    // the low 16 bits of port. Throws ERR_SOCKET, ERR_HOST or ERR_CONNECT.
    // An object is connected once, right after construction.
    void Connect(const char* host, int port);
    // The name lookup of Connect: false when the host has no address.
    static bool Resolve(const char* name, uint32_t* address);

    // Receives the next block when the buffer is consumed. Input already
    // there is taken without a wait.
    void Fill();
    // Fill within a deadline: waits no longer than what is left of timeoutMs
    // counted from start (a Clock::TickMs value); once that is spent, the
    // input ends as timed out. The time-out set stays as it was. True when
    // unread bytes are there afterwards.
    bool FillWithin(uint64_t start, int timeoutMs);

    // The next byte (0 to 255), or -1 once the input has ended.
    int ReadByte();
    // Up to size - 1 bytes up to and including delimiter (which drop
    // consumes without storing), NUL-terminated. Returns the buffer, or null
    // when the input had already ended on entry (or size is 0).
    char* ReadUntil(char* buffer, uint32_t size, char delimiter, bool drop);
    // ReadUntil up to a line feed, kept with any CR before it.
    char* ReadLine(char* buffer, int size);
    // One whole line with its line feed. False when the input ended before
    // any byte of it, or when the line runs past MAX_LINE_LENGTH (the string
    // is then empty). A last line cut short by the end of input is returned.
    bool ReadLine(CStr& line);
    // Exactly n bytes unless the input ends first; the number read.
    int Read(void* buffer, int n);
    // Read with a total deadline: n bytes unless the input ends or timeoutMs
    // pass from the call, however the bytes trickle in; TimedOut then tells
    // a deadline (or a silent peer) from a peer that closed.
    int ReadWithin(void* buffer, int n, int timeoutMs);
    // Discards at least n bytes; whole buffered blocks go, so more may.
    void Skip(int n);

    // Sends all bytes, waiting up to the time-out whenever the connection
    // cannot take more. Returns n, or 0 when not every byte could be sent.
    // Over the life of the connection all those waits together take at most
    // the send grace plus one second for every SEND_MIN_BYTES_PER_SECOND
    // bytes sent before the wait: a peer that takes its answers slower than
    // that, however short each single wait, loses the connection. With
    // SetDeferOutput, what the connection cannot take at once is kept
    // instead, while the process-wide budgets of such bytes allow
    // (PendingOutput: memory, then a temporary file), and goes out later
    // (see TakePendingOutput). A send that fails cuts the answer: the
    // connection is marked aborted (see Abort), GetSendFailure says why, and
    // every later send fails at once.
    int Send(const void* data, int n);
    int Send(const CStr& text);
    int Send(const char* text);

    // Sends count bytes of an open file from offset, after every byte sent
    // before, waiting as Send does. With SetDeferOutput, what the connection
    // cannot take at once stays pending, with the file, instead of being
    // waited for. False when a send fails or the file ends early.
    bool SendFileRange(FileReader&& file, long long offset, long long count);
    // Whether Send and SendFileRange may leave what the connection cannot
    // take at once pending, for the server to send from its loop at the end
    // of the connection as the client reads; off by default, when they wait.
    // A later send sends what is pending first, waiting as Send does.
    void SetDeferOutput(bool on) { m_bDeferOutput = on; }
    bool HasPendingOutput() const { return !m_Pending.IsEmpty(); }
    // Moves the pending output out; false when there is none.
    bool TakePendingOutput(PendingOutput& out);
    // Why the answer was cut, once a send failed.
    enum class SendFailure
    {
        None,
        Gone,         // the peer closed or reset the connection
        TooSlow,      // the peer did not take the answer within the allowance
        FileShrank,   // a file ended before the bytes it was to send
    };
    SendFailure GetSendFailure() const { return m_SendFailure; }
    // The failure a send of pending output ended with: None while it is
    // Done or Full (Full is a failure only once the wait for room runs out).
    static SendFailure FailureOf(PendingOutput::SendResult result);
    // Whether the kernel has sent every byte written (true when none was):
    // one look, no wait. An answer written whole reaches its client whole
    // only once this holds; until then a reader's long pause can cost it the
    // tail the kernel still holds.
    bool AllSent() const { return m_nSentBytes == 0 || m_Socket.NotSentBytes() <= 0; }
    // Waits, within the send allowance (see Send), until the kernel has sent
    // every byte written; false when the connection fails first, or the
    // allowance runs out, or a whole wait of the time-out passes with
    // nothing taken: the answer is then cut, as by a failed send.
    bool WaitAllSent();
    // What the send allowance has used so far (see Send).
    uint64_t GetSentBytes() const { return m_nSentBytes; }
    // Of those, the bytes that have left for the peer: less what the kernel
    // still holds unsent. What a log line of a cut answer counts as sent.
    uint64_t GetSentOutBytes() const { return m_Socket.SentOutOf(m_nSentBytes); }
    int64_t GetSendWaitedMs() const { return m_nSendWaitedMs; }

    // A new receive buffer of n bytes (n >= 1) keeping the unread bytes;
    // false for n < 1, when the unread bytes do not fit, or without memory.
    bool SetBufferSize(int n);
    uint32_t GetBufferSize() const { return m_nBufferSize; }

    // The wait of the next receives and sends: whole seconds as the server
    // and client use, or milliseconds. Negative values are refused.
    bool SetTimeout(int seconds);
    bool SetTimeoutMs(int ms);
    int GetTimeoutMs() const { return m_nTimeoutMs; }
    // The waits sends may take (see Send): graceMs (>= 0) and one second for
    // every minBytesPerSecond (>= 1) bytes sent; false for other values.
    bool SetSendAllowance(int graceMs, int minBytesPerSecond);
    // Takes a changed time-out into use for the waits.
    void ResetSelectSet();

    bool IsClosed() const { return m_bClosed; }
    // True when the input ended because a receive waited the whole time-out,
    // not because the peer closed; a client tells a stall from an end by it.
    bool TimedOut() const { return m_bTimedOut; }
    // Bytes received but not yet read.
    uint32_t GetUnreadCount() const { return m_nCount - m_nPosition; }
    // Whether unread input is there at this moment, without waiting: bytes
    // in the buffer, or bytes the connection holds (left where they are).
    bool InputWaiting();

    // Input gathered elsewhere (by the server's loop, which waits for slow
    // clients without a thread). HoldInput replaces the unread input with
    // size bytes of data, the buffer growing to fit them; from then on no
    // read receives from the connection: once those bytes are read, the
    // input ends as end says (TimedOut then answers true). TakeUnread hands
    // the unread bytes back and leaves none.
    enum class InputEnd
    {
        Held,       // more may come, but not through this object
        Closed,     // the peer closed its side
        TimedOut,   // the bytes did not all come in time
    };
    bool HoldInput(const void* data, size_t size, InputEnd end);
    std::string TakeUnread();
    bool IsInputHeld() const { return m_bHeld; }

    bool Shutdown(TcpSocket::ShutdownMode mode = TcpSocket::ShutdownSend);
    // Marks an answer that was cut: the close that follows resets the
    // connection, so the peer reports an error instead of taking what came
    // for the whole answer. Its owner then closes it at once, with no
    // shutdown or drain first (which would end the connection in order).
    void Abort();
    bool IsAborted() const { return m_bAborted; }
    // Every wait ends, and the input with it, once the process's stop is
    // requested (TcpSocket::SetStopsWithProcess).
    void SetStopsWithProcess(bool on) { m_Socket.SetStopsWithProcess(on); }
    // The connection itself, for its addresses.
    const TcpSocket& GetSocket() const { return m_Socket; }
    SocketHandle GetHandle() const { return m_Socket.GetHandle(); }
    // Gives the connection up (to the server's loop); the object is left
    // without one, and its buffered input stays.
    TcpSocket ReleaseSocket() { return std::move(m_Socket); }
    // Takes a connection given up before back.
    void AttachSocket(TcpSocket&& socket) { m_Socket = std::move(socket); }

    // Set directly by the HTTP client while it reads a body.
    ReceiveHook m_pHook = nullptr;
    void* m_pHookUser = nullptr;

private:
    // Send hands the system at most this much at a time.
    static const int SEND_PIECE = 64 * 1024;

    bool Buffered() const { return m_nPosition < m_nCount; }
    // Up to n buffered bytes into out; the number taken.
    int TakeBuffered(uint8_t* out, int n);
    // Takes the outcome of a receive into the buffer: bytes, or the end.
    void Received(int received);
    // The end of held input, once its bytes are read.
    void EndHeldInput();
    // The allowance left for sends to wait, in milliseconds (see Send).
    int SendBudgetMs() const;
    // Sends bytes, waiting within the allowance (see Send).
    bool SendWaiting(const uint8_t* data, int n);
    // Sends what is pending whole, waiting within the allowance; false
    // (nothing pending afterwards) when that fails.
    bool FlushPending();
    // Sends what the connection takes of what is pending now, without
    // waiting; false (nothing pending afterwards) when the connection has
    // failed. So a send that would only add to what is pending first learns
    // whether the connection is still there (a stop that reset it, a peer
    // gone), instead of filling the budgets for nobody.
    bool SendPendingNow();
    // A send failed: the answer is cut (see Send).
    void Failed(SendFailure failure);

    TcpSocket m_Socket;
    bool m_bClosed = false;
    bool m_bTimedOut = false;
    bool m_bAborted = false;
    SendFailure m_SendFailure = SendFailure::None;
    uint8_t* m_pBuffer;
    int m_nTimeoutMs = DEFAULT_TIMEOUT * 1000;
    uint32_t m_nCount = 0;
    uint32_t m_nPosition = 0;
    uint32_t m_nBufferSize = DEFAULT_BUFFER_SIZE;
    int m_nWaitMs = DEFAULT_TIMEOUT * 1000;   // the time-out as the waits use it
    int m_nSendGraceMs = SEND_GRACE_MS;
    int m_nSendMinBytesPerSecond = SEND_MIN_BYTES_PER_SECOND;
    uint64_t m_nSentBytes = 0;
    int64_t m_nSendWaitedMs = 0;              // time sends spent waiting for the peer
    bool m_bHeld = false;                     // input only from the buffer (HoldInput)
    bool m_bDeferOutput = false;
    InputEnd m_HeldEnd = InputEnd::Held;
    PendingOutput m_Pending;
};
