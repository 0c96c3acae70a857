// A listening IPv4 TCP socket that accepts connections.
//
// Addresses are in network byte order and ports in host order, as for
// TcpSocket. Accept can be woken from another thread with Stop, so an
// accepting thread can be ended and joined. A Listen that fails keeps its
// reason, so the owner can say why it cannot serve.
#pragma once

#include "TcpSocket.h"

#include <atomic>
#include <cstdint>
#include <string>

class TcpListener
{
public:
    enum AcceptResult
    {
        Accepted,   // client holds the new connection
        TimedOut,   // nobody connected within the time-out
        Failed,     // the system refused the connection (out of descriptors
                    // or memory); waiting a little and accepting again helps
        Stopped     // Stop was called or the listener is closed: accept no more
    };

    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds to address (0: every local address) and port (0: a free port
    // the system picks) and listens. Replaces any earlier listening socket.
    bool Listen(uint32_t address, uint16_t port, int backlog = 128);
    // Hands a connection to Accept only once its first bytes (or its end)
    // have come, or after about seconds without them: a server whose
    // clients speak first then never takes up a connection only to wait.
    // False when the system cannot do it (every connection then comes at once).
    bool AcceptAfterFirstBytes(int seconds);
    bool IsListening() const { return m_Socket.IsOpen(); }
    SocketHandle GetHandle() const { return m_Socket.GetHandle(); }
    // The bound address (0: every local address); 0 when not listening.
    uint32_t GetAddress() const;
    // The bound port (the one picked for port 0); 0 when not listening.
    uint16_t GetPort() const;
    // Why the last Listen failed: the step and the system's reason, as in
    // "binding 0.0.0.0:80: permission denied". Empty after a Listen that
    // succeeded, and before any.
    const std::string& GetFailure() const { return m_Failure; }

    // Waits up to timeoutMs (negative: no limit) for a connection. The
    // peer's address and port, when asked for, come with the connection
    // itself, without a further call.
    AcceptResult Accept(TcpSocket& client, int timeoutMs = -1, uint32_t* peerAddress = nullptr,
                        uint16_t* peerPort = nullptr);

    // Wakes an Accept waiting in another thread; this and every later Accept
    // returns Stopped. Safe from any thread while the listener exists.
    void Stop();
    // Closes the socket. Call it once no thread is inside Accept.
    void Close();

private:
    TcpSocket m_Socket;
    int m_WakeRead = -1;
    int m_WakeWrite = -1;
    std::atomic<bool> m_bStopped{false};
    std::string m_Failure;
};
