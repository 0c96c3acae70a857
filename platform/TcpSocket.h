// One IPv4 TCP connection over the system's sockets.
//
// Addresses are 32-bit values in network byte order: the four bytes lie in
// memory as they are written, so 127.0.0.1 is 7F 00 00 01. Ports are in host
// order. Every descriptor is created close-on-exec, so child programs never
// inherit a connection, and no send raises SIGPIPE: a peer that has gone
// shows up as a failed send.
#pragma once

#include <cstdint>

// The system's handle of an open socket.
typedef int SocketHandle;

class TcpSocket
{
public:
    // No socket. Never 0, which is a valid descriptor.
    static constexpr SocketHandle NO_SOCKET = -1;

    enum ShutdownMode { ShutdownReceive, ShutdownSend, ShutdownBoth };
    enum WaitResult { WaitFailed = -1, WaitTimedOut = 0, WaitReady = 1 };

    TcpSocket() = default;
    // Takes ownership of an open handle (or NO_SOCKET).
    explicit TcpSocket(SocketHandle handle) : m_hSocket(handle) {}
    ~TcpSocket();
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    bool IsOpen() const { return m_hSocket != NO_SOCKET; }
    // Whether a send failed for good (the peer has gone, the connection was
    // reset), as opposed to one that found no room or a wait that ran out.
    bool HasFailed() const { return m_bFailed; }
    SocketHandle GetHandle() const { return m_hSocket; }
    // Gives up ownership; the object is left without a socket.
    SocketHandle Release();
    // Closes the socket held, if any, and takes ownership of handle.
    void Reset(SocketHandle handle = NO_SOCKET);
    void Close();

    // A new unconnected IPv4 stream socket in place of the one held.
    bool Create();
    // Two connected local stream sockets in place of the ones held: what one
    // sends the other receives, as over a loopback connection but without a
    // port. For driving a connection's code without a network.
    static bool CreateLocalPair(TcpSocket& first, TcpSocket& second);
    // Connects to address:port, creating the socket when there is none. A
    // negative time-out waits as long as the system does.
    bool Connect(uint32_t address, uint16_t port, int timeoutMs = -1);

    // Waits until a receive or send would not block; a negative time-out
    // waits without limit. A closed or failed connection counts as ready,
    // so the following call reports it.
    WaitResult WaitReadable(int timeoutMs) const;
    WaitResult WaitWritable(int timeoutMs) const;

    // One receive: the bytes received, 0 when the peer closed its side, -1 on
    // failure.
    int Receive(void* buffer, int size);
    // One receive that never waits: as Receive, or RECEIVE_EMPTY when no byte
    // has arrived yet. Reading first and waiting only when nothing is there
    // saves a wait call where input is usually there already.
    static constexpr int RECEIVE_EMPTY = -2;
    int ReceiveNow(void* buffer, int size);
    // One send call: the bytes the system took (possibly fewer than size),
    // -1 on failure.
    int Send(const void* data, int size);
    // One send that never waits: as Send, 0 when the connection can take
    // nothing now.
    int SendNow(const void* data, int size);
    // Sends every byte, waiting up to timeoutMs each time the connection
    // cannot take more. With waitBudgetMs, all those waits together take at
    // most *waitBudgetMs, and the time they took is taken off it. Returns the
    // bytes sent: size on success, fewer when the connection failed or a
    // wait ran out.
    int SendAll(const void* data, int size, int timeoutMs, int* waitBudgetMs = nullptr);

    bool Shutdown(ShutdownMode mode);
    // The same for a socket another object owns (a stop reaching the
    // connections of other threads); the socket stays open.
    static bool Shutdown(SocketHandle handle, ShutdownMode mode);
    // Resets the connection of a socket another object owns, now: the peer
    // reports an error instead of an end of input, bytes not yet sent are
    // dropped, and every later send or receive of the owner fails at once
    // (never with a signal). The socket stays open for its owner to close.
    // For the answers a stop cuts short, which must not pass for whole ones.
    static bool Abort(SocketHandle handle);

    // Whether calls that cannot complete at once fail at once instead of
    // blocking (SendFromFile needs it; the other calls never block anyway).
    bool SetNonBlocking(bool on);
    // One send of up to count bytes of an open file, from *offset, which
    // moves past what was sent; the socket should be non-blocking. The
    // bytes sent, SEND_FULL when the connection can take none now, 0 when
    // the file ends before offset, -1 on failure.
    static constexpr long long SEND_FULL = -2;
    long long SendFromFile(int fileHandle, long long* offset, long long count);
    // Bytes sent but not yet acknowledged by the peer, -1 when unknown: a
    // queue that shrinks shows a peer that reads, however slowly.
    long long UnsentBytes() const;
    // Bytes written that the kernel has not sent yet (the peer's window is
    // full, or small writes wait to be joined), -1 when unknown (not a TCP
    // connection). Unlike UnsentBytes, bytes on their way are not counted:
    // at 0, what was written has left, whatever becomes of the socket.
    long long NotSentBytes() const;
    // Of written bytes handed to the kernel, those that have left: written
    // less what it still holds unsent (all of them when that is unknown).
    // What a log counts as sent to a client whose answer is cut.
    uint64_t SentOutOf(uint64_t written) const;
    // For a connection whose answer is written whole and that waits for the
    // kernel to send it: small writes held back to be joined go at once, and
    // from now on the socket reports room to write (WaitWritable, an event
    // poll) only once nothing written is left unsent.
    bool ReportWritableOnceSent();
    // Waits up to timeoutMs (negative: without limit) until the kernel has
    // sent every byte written, after ReportWritableOnceSent: AllSent (also
    // when NotSentBytes is unknown), TimedOut, or Failed (the connection was
    // reset or failed with bytes not sent).
    enum class SentWait { AllSent, TimedOut, Failed };
    SentWait WaitAllSent(int timeoutMs) const;
    // Whether bytes wait to be received, without taking any of them and
    // without waiting (a peer that closed has none).
    bool HasInput() const;

    // The close that follows resets the connection (SO_LINGER on, 0 seconds)
    // instead of ending it in order: the peer reports an error rather than an
    // end of input, and bytes not yet sent are dropped. For an answer that
    // was cut and must not pass for a whole one.
    bool SetResetOnClose();

    // With on, every wait of this socket (connect, readable, writable) ends
    // as failed once the process's stop is requested (ProcessStop), so work
    // such as a download cannot hold the stop up. Off by default.
    void SetStopsWithProcess(bool on) { m_bStopsWithProcess = on; }

    bool GetLocalAddress(uint32_t* address, uint16_t* port) const;
    bool GetPeerAddress(uint32_t* address, uint16_t* port) const;

    // A dotted IPv4 address such as "192.168.0.1".
    static bool ParseAddress(const char* text, uint32_t* address);
    // A dotted address as it is, anything else through the resolver
    // (thread-safe); the first IPv4 address found.
    static bool Resolve(const char* host, uint32_t* address);
    // The loopback address 127.0.0.1.
    static uint32_t LoopbackAddress();

private:
    WaitResult WaitFor(short events, int timeoutMs) const;

    // A send failed; the result it returns says so too.
    int SendFailed();

    SocketHandle m_hSocket = NO_SOCKET;
    bool m_bStopsWithProcess = false;
    bool m_bFailed = false;
};
