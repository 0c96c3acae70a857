// TcpListener over a non-blocking socket and poll, with a pipe that Stop writes
// to wake the accepting thread. A failed accept that concerns one connection
// only is passed over; running out of descriptors or memory is reported.
#include "TcpListener.h"

#include "Clock.h"
#include "SystemError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The step that failed and the system's words for it.
std::string FailureText(const std::string& step)
{
    return step + ": " + SystemError::LastText();
}

std::string AddressText(uint32_t address, uint16_t port)
{
    in_addr in;
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &in, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(port);
}

}   // namespace

TcpListener::~TcpListener()
{
    Close();
}

bool TcpListener::Listen(uint32_t address, uint16_t port, int backlog)
{
    Close();
    m_bStopped = false;
    m_Failure.clear();

    // A pipe whose read end turns readable on Stop wakes the accept wait.
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        m_Failure = FailureText("making the wake-up pipe");
        return false;
    }
    m_WakeRead = wake[0];
    m_WakeWrite = wake[1];

    TcpSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.IsOpen())
    {
        m_Failure = FailureText("making the socket");
        Close();
        return false;
    }
    // A restarted server must get its port back while old connections linger.
    int on = 1;
    setsockopt(s.GetHandle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));

    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    if (::bind(s.GetHandle(), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0)
    {
        m_Failure = FailureText("binding " + AddressText(address, port));
        Close();
        return false;
    }
    if (::listen(s.GetHandle(), backlog > 0 ? backlog : SOMAXCONN) != 0)
    {
        m_Failure = FailureText("listening on " + AddressText(address, port));
        Close();
        return false;
    }
    m_Socket = std::move(s);
    return true;
}

bool TcpListener::AcceptAfterFirstBytes(int seconds)
{
    return m_Socket.IsOpen() &&
           setsockopt(m_Socket.GetHandle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof(seconds)) == 0;
}

uint32_t TcpListener::GetAddress() const
{
    uint32_t address = 0;
    if (!m_Socket.GetLocalAddress(&address, nullptr))
        return 0;
    return address;
}

uint16_t TcpListener::GetPort() const
{
    uint16_t port = 0;
    if (!m_Socket.GetLocalAddress(nullptr, &port))
        return 0;
    return port;
}

TcpListener::AcceptResult TcpListener::Accept(TcpSocket& client, int timeoutMs, uint32_t* peerAddress,
                                              uint16_t* peerPort)
{
    uint64_t start = Clock::TickMs();
    for (;;)
    {
        if (m_bStopped || !m_Socket.IsOpen())
            return Stopped;

        // The listening socket does not block: a waiting connection is taken
        // at once, and the wait below is only for an empty backlog (or a
        // connection that was reset between the wake-up and here).
        sockaddr_in peer;
        socklen_t peerLength = sizeof(peer);
        std::memset(&peer, 0, sizeof(peer));
        int fd = ::accept4(m_Socket.GetHandle(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd >= 0)
        {
            client.Reset(fd);
            if (peerAddress)
                *peerAddress = peer.sin_family == AF_INET ? peer.sin_addr.s_addr : 0;
            if (peerPort)
                *peerPort = peer.sin_family == AF_INET ? ntohs(peer.sin_port) : 0;
            return Accepted;
        }
        switch (errno)
        {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case EPERM:
            return Failed;
        case EBADF:
        case EINVAL:
        case ENOTSOCK:
            return Stopped;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            break;   // nobody waits: wait below
        default:     // EINTR, ECONNABORTED and the network errors the system
            continue; // passes on from the new connection: take the next one
        }

        pollfd pfd[2];
        pfd[0].fd = m_Socket.GetHandle();
        pfd[0].events = POLLIN;
        pfd[0].revents = 0;
        pfd[1].fd = m_WakeRead;
        pfd[1].events = POLLIN;
        pfd[1].revents = 0;
        int r = poll(pfd, 2, Clock::RemainingMs(start, timeoutMs));
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            return Failed;
        }
        if (r == 0)
            return TimedOut;
        if (pfd[1].revents || m_bStopped)
            return Stopped;
        if (pfd[0].revents & POLLNVAL)
            return Stopped;
    }
}

void TcpListener::Stop()
{
    m_bStopped = true;
    if (m_WakeWrite >= 0)
    {
        char c = 1;
        ssize_t r;
        do
            r = ::write(m_WakeWrite, &c, 1);
        while (r < 0 && errno == EINTR);
    }
}

void TcpListener::Close()
{
    m_Socket.Close();
    if (m_WakeRead >= 0)
        ::close(m_WakeRead);
    if (m_WakeWrite >= 0)
        ::close(m_WakeWrite);
    m_WakeRead = -1;
    m_WakeWrite = -1;
}
