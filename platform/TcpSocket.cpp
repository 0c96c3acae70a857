// TcpSocket over POSIX sockets: every wait is a poll bounded by its time-out,
// resumed after signals and, where asked, ended by the process's stop. No send
// raises SIGPIPE (sendfile included), and SendAll never blocks inside send.
#include "TcpSocket.h"

#include "Clock.h"
#include "PipeSignalGuard.h"
#include "ProcessStop.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// Keeps one stream socket descriptor and wraps the system calls on it, from connecting to querying
// what the kernel still holds unsent. Connect, WaitReadable, WaitWritable and SendAll wait through
// PollOne, while WaitAllSent has a poll loop of its own. Ownership moves through Reset, Release
// and the move operations, so that one object closes each descriptor. A send error goes through
// SendFailed, which sets m_bFailed until the socket is replaced or given up; a full buffer or a
// time-out leaves it alone. WaitAllSent relies on ReportWritableOnceSent having been called first.
sockaddr_in MakeAddress(uint32_t address, uint16_t port)
{
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    // The port arrives in host order and is swapped here, while the address is in network order
    // already: port 80 is stored as the bytes 00 50.
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    return sa;
}

// poll on one descriptor, resumed with the time left after a signal; with
// withStop, the process's stop ends the wait as failed.
TcpSocket::WaitResult PollOne(int fd, short events, int timeoutMs, bool withStop)
{
    // poll skips a negative descriptor, so without this test a closed socket would sit out the
    // whole time-out, or wait for ever with a negative one.
    if (fd < 0)
        return TcpSocket::WaitFailed;
    // Taken once, outside the loop: restarting the clock after each signal would let repeated
    // signals stretch the wait without end.
    uint64_t start = Clock::TickMs();
    for (;;)
    {
        // Tested on each round before polling, so a stop already requested wins even over a socket
        // that is ready.
        if (withStop && ProcessStop::IsRequested())
            return TcpSocket::WaitFailed;
        pollfd pfd[2];
        pfd[0].fd = fd;
        pfd[0].events = events;
        pfd[0].revents = 0;
        pfd[1].fd = withStop ? ProcessStop::GetHandle() : -1;   // poll skips a negative one
        pfd[1].events = POLLIN;
        // Without withStop, poll is given one entry and never writes this one; the test after the
        // poll then reads the zero set here.
        pfd[1].revents = 0;
        int r = poll(pfd, withStop ? 2 : 1, Clock::RemainingMs(start, timeoutMs));
        if (r > 0 && pfd[1].revents)
            return TcpSocket::WaitFailed;
        // POLLERR and POLLHUP count as ready, so the caller's next call on the socket picks up the
        // actual error. Only a descriptor that is not open fails here.
        if (r > 0)
            return (pfd[0].revents & POLLNVAL) ? TcpSocket::WaitFailed : TcpSocket::WaitReady;
        if (r == 0)
            return TcpSocket::WaitTimedOut;
        if (errno != EINTR)
            return TcpSocket::WaitFailed;
    }
}

bool GetAddress(int fd, bool peer, uint32_t* address, uint16_t* port)
{
    sockaddr_in sa;
    socklen_t len = sizeof(sa);
    std::memset(&sa, 0, sizeof(sa));
    sockaddr* any = reinterpret_cast<sockaddr*>(&sa);
    int r = peer ? getpeername(fd, any, &len) : getsockname(fd, any, &len);
    // The sockets of CreateLocalPair are AF_UNIX and are refused here, before their bytes could be
    // read as an IPv4 address.
    if (r != 0 || sa.sin_family != AF_INET)
        return false;
    if (address)
        *address = sa.sin_addr.s_addr;
    if (port)
        *port = ntohs(sa.sin_port);
    return true;
}
}

TcpSocket::~TcpSocket()
{
    Close();
}

TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : m_hSocket(other.m_hSocket), m_bStopsWithProcess(other.m_bStopsWithProcess), m_bFailed(other.m_bFailed)
{
    // Without this both destructors would close the same number, which by the second time could
    // belong to another open file.
    other.m_hSocket = NO_SOCKET;
    other.m_bFailed = false;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept
{
    if (this != &other)
    {
        m_bStopsWithProcess = other.m_bStopsWithProcess;
        // The failure belongs to the connection, and moves with it.
        const bool failed = other.m_bFailed;
        // Release clears the flag of other and Reset clears the one here, so the failure has to be
        // read before this line and written after it. Reset also closes the socket held until now.
        Reset(other.Release());
        m_bFailed = failed;
    }
    return *this;
}

SocketHandle TcpSocket::Release()
{
    SocketHandle h = m_hSocket;
    m_hSocket = NO_SOCKET;
    m_bFailed = false;
    return h;
}

void TcpSocket::Reset(SocketHandle handle)
{
    // Closing here would leave the object owning a descriptor it had just closed. The failure flag
    // stays as it is on this path.
    if (m_hSocket == handle)
        return;
    if (m_hSocket != NO_SOCKET)
        ::close(m_hSocket);   // not retried on EINTR: the descriptor is gone either way
    m_hSocket = handle;
    m_bFailed = false;
}

int TcpSocket::SendFailed()
{
    m_bFailed = true;
    return -1;
}

void TcpSocket::Close()
{
    Reset(NO_SOCKET);
}

bool TcpSocket::Create()
{
    // A failed socket call returns -1, which is NO_SOCKET: the old socket is closed all the same
    // and the object ends up empty.
    Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return IsOpen();
}

bool TcpSocket::Connect(uint32_t address, uint16_t port, int timeoutMs)
{
    if (!IsOpen() && !Create())
        return false;

    // Connect without blocking and wait for the outcome, so the wait can be
    // bounded and a signal cannot cut it short.
    int flags = fcntl(m_hSocket, F_GETFL);
    // The old flags are kept so that the caller's blocking mode can be put back at the end.
    if (flags < 0 || fcntl(m_hSocket, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;

    sockaddr_in sa = MakeAddress(address, port);
    bool connected = false;
    if (::connect(m_hSocket, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0)
        connected = true;
    else if (errno == EINPROGRESS || errno == EINTR)
    {
        // An interrupted connect carries on in the kernel, so it is waited for like one in
        // progress; a second connect call would only report that one is under way.
        if (PollOne(m_hSocket, POLLOUT, timeoutMs, m_bStopsWithProcess) == WaitReady)
        {
            // Writable means only that the attempt has ended. SO_ERROR tells how: 0 for connected,
            // otherwise the error, such as ECONNREFUSED.
            int error = 0;
            socklen_t len = sizeof(error);
            connected = getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        }
    }

    // Reached after success and failure alike. A failed attempt leaves the socket open, and a mode
    // that cannot be restored makes the result false even when the connection was made.
    if (fcntl(m_hSocket, F_SETFL, flags) < 0)
        return false;
    return connected;
}

TcpSocket::WaitResult TcpSocket::WaitFor(short events, int timeoutMs) const
{
    return PollOne(m_hSocket, events, timeoutMs, m_bStopsWithProcess);
}

TcpSocket::WaitResult TcpSocket::WaitReadable(int timeoutMs) const
{
    return WaitFor(POLLIN, timeoutMs);
}

TcpSocket::WaitResult TcpSocket::WaitWritable(int timeoutMs) const
{
    return WaitFor(POLLOUT, timeoutMs);
}

int TcpSocket::Receive(void* buffer, int size)
{
    // A size of 0 is refused because recv would return 0 for it, which callers read as the peer
    // having closed.
    if (!IsOpen() || !buffer || size <= 0)
        return -1;
    for (;;)
    {
        ssize_t r = ::recv(m_hSocket, buffer, static_cast<size_t>(size), 0);
        if (r >= 0)
            return static_cast<int>(r);
        if (errno != EINTR)
            return -1;
    }
}

int TcpSocket::ReceiveNow(void* buffer, int size)
{
    if (!IsOpen() || !buffer || size <= 0)
        return -1;
    for (;;)
    {
        ssize_t r = ::recv(m_hSocket, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
        if (r >= 0)
            return static_cast<int>(r);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return RECEIVE_EMPTY;
        if (errno != EINTR)
            return -1;
    }
}

bool TcpSocket::CreateLocalPair(TcpSocket& first, TcpSocket& second)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    // Each Reset closes what its object held, but only once the pair exists: on failure both
    // objects keep their sockets.
    first.Reset(pair[0]);
    second.Reset(pair[1]);
    return true;
}

int TcpSocket::Send(const void* data, int size)
{
    if (!IsOpen() || !data || size < 0)
        return -1;
    if (size == 0)
        return 0;
    for (;;)
    {
        ssize_t r = ::send(m_hSocket, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (r >= 0)
            return static_cast<int>(r);
        if (errno != EINTR)
            return SendFailed();
    }
}

int TcpSocket::SendNow(const void* data, int size)
{
    if (!IsOpen() || !data || size < 0)
        return -1;
    for (;;)
    {
        ssize_t r = ::send(m_hSocket, data, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0)
            return static_cast<int>(r);
        // No room is not a failure: m_bFailed stays unset, so HasFailed separates this from a
        // broken connection.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)
            return SendFailed();
    }
}

int TcpSocket::SendAll(const void* data, int size, int timeoutMs, int* waitBudgetMs)
{
    if (!IsOpen() || !data || size <= 0)
        return 0;
    const char* p = static_cast<const char*>(data);
    int sent = 0;
    while (sent < size)
    {
        // Never block inside send: the wait below is where the time-out applies.
        ssize_t r = ::send(m_hSocket, p + sent, static_cast<size_t>(size - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0)
        {
            // The system may take only a part: of 1000 bytes it takes 600, and the next round
            // offers the 400 that start at p + 600.
            sent += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            // Without a budget each wait gets the full timeoutMs again, so a peer that reads
            // slowly but steadily can make the call last many times that long.
            if (!waitBudgetMs)
            {
                if (WaitWritable(timeoutMs) == WaitReady)
                    continue;
                break;
            }
            // Keeps a spent budget from starting another wait, and a negative one from reaching
            // the unsigned conversion below.
            if (*waitBudgetMs <= 0)
                break;
            const uint64_t start = Clock::TickMs();
            // The shorter limit applies: with a time-out of 5000 and a budget of 2000 it waits at
            // most 2000 ms, and if room comes after 500 ms, 1500 stay for later waits.
            WaitResult ready = WaitWritable(timeoutMs < *waitBudgetMs ? timeoutMs : *waitBudgetMs);
            const uint64_t waited = Clock::TickMs() - start;
            *waitBudgetMs = waited >= static_cast<uint64_t>(*waitBudgetMs) ? 0 : *waitBudgetMs - static_cast<int>(waited);
            if (ready == WaitReady)
                continue;
            break;
        }
        // The -1 is dropped here, since the caller gets the count of bytes taken so far; HasFailed
        // tells a broken connection from a wait that ran out.
        SendFailed();
        break;
    }
    return sent;
}

bool TcpSocket::Shutdown(ShutdownMode mode)
{
    return Shutdown(m_hSocket, mode);
}

bool TcpSocket::Shutdown(SocketHandle handle, ShutdownMode mode)
{
    if (handle == NO_SOCKET)
        return false;
    int how = mode == ShutdownReceive ? SHUT_RD : mode == ShutdownSend ? SHUT_WR : SHUT_RDWR;
    return ::shutdown(handle, how) == 0;
}

bool TcpSocket::Abort(SocketHandle handle)
{
    if (handle == NO_SOCKET)
        return false;
    linger reset;
    reset.l_onoff = 1;
    // The result of setting this option is not checked; the disconnect below alone decides what is
    // returned.
    reset.l_linger = 0;
    ::setsockopt(handle, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    // Linux: a connect to no address disconnects a TCP socket, with a reset
    // for a connection still open, and leaves the descriptor as it is. Made
    // as the bare system call: ThreadSanitizer takes every connect for the
    // start of a new descriptor, which here, where the owner's thread may be
    // sending, it would report as a race; the kernel orders the two itself.
    sockaddr none;
    memset(&none, 0, sizeof(none));
    none.sa_family = AF_UNSPEC;
    return syscall(SYS_connect, handle, &none, sizeof(none)) == 0;
}

bool TcpSocket::SetNonBlocking(bool on)
{
    if (!IsOpen())
        return false;
    int flags = fcntl(m_hSocket, F_GETFL);
    if (flags < 0)
        return false;
    int wanted = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    // When the mode is already the wanted one, the second system call is saved.
    return wanted == flags || fcntl(m_hSocket, F_SETFL, wanted) == 0;
}

long long TcpSocket::SendFromFile(int fileHandle, long long* offset, long long count)
{
    if (!IsOpen() || fileHandle < 0 || !offset || count <= 0)
        return -1;
    // sendfile takes no MSG_NOSIGNAL: a peer that has gone raises SIGPIPE,
    // held back here unless the process ignores it.
    PipeSignalGuard guard;
    for (;;)
    {
        // sendfile advances this copy, and *offset changes only on success, so a retry after a
        // signal or SEND_FULL starts at the same byte. The file's own position is not used or
        // moved.
        off_t at = static_cast<off_t>(*offset);
        ssize_t r = ::sendfile(m_hSocket, fileHandle, &at, static_cast<size_t>(count));
        if (r >= 0)
        {
            *offset = static_cast<long long>(at);
            return static_cast<long long>(r);
        }
        // Copied at once, before another call can overwrite errno.
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return SEND_FULL;
        if (error != EINTR)
            return SendFailed();
    }
}

long long TcpSocket::UnsentBytes() const
{
    // SIOCOUTQ counts all that is unacknowledged, sent or not. With 1000 bytes written, 700 sent
    // and 300 of those acknowledged, this gives 700 and NotSentBytes gives 300.
    int queued = 0;
    if (!IsOpen() || ioctl(m_hSocket, SIOCOUTQ, &queued) != 0)
        return -1;
    return queued;
}

long long TcpSocket::NotSentBytes() const
{
    int notSent = 0;
    if (!IsOpen() || ioctl(m_hSocket, SIOCOUTQNSD, &notSent) != 0)
        return -1;
    return notSent;
}

uint64_t TcpSocket::SentOutOf(uint64_t written) const
{
    const long long notSent = NotSentBytes();
    if (notSent <= 0)
        return written;
    // With 1000 written and 300 unsent the result is 700. The kernel's queue may also hold bytes
    // outside the caller's count, and then 0 is returned instead of an unsigned wrap-around.
    return static_cast<uint64_t>(notSent) < written ? written - static_cast<uint64_t>(notSent) : 0;
}

bool TcpSocket::ReportWritableOnceSent()
{
    if (!IsOpen())
        return false;
    // Setting TCP_NODELAY pushes out what waits to be joined; a not-sent low
    // mark of one byte makes "writable" mean "nothing left unsent".
    const int on = 1;
    // The same int serves twice: as the switch for TCP_NODELAY and as the one-byte mark for
    // TCP_NOTSENT_LOWAT.
    return ::setsockopt(m_hSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0 &&
           ::setsockopt(m_hSocket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &on, sizeof(on)) == 0;
}

TcpSocket::SentWait TcpSocket::WaitAllSent(int timeoutMs) const
{
    const uint64_t start = Clock::TickMs();
    for (;;)
    {
        if (NotSentBytes() <= 0)
            return SentWait::AllSent;
        // Polls the socket alone, without the stop handle, so SetStopsWithProcess has no effect on
        // this wait.
        pollfd pfd = {m_hSocket, POLLOUT, 0};
        const int r = poll(&pfd, 1, Clock::RemainingMs(start, timeoutMs));
        if (r == 0)
            return SentWait::TimedOut;
        // An interrupted poll goes on to the time check at the end of the loop, which ends the
        // wait only when no time is left.
        if (r < 0 && errno != EINTR)
            return SentWait::Failed;
        // Reset or failed: whatever had left by then is all that leaves.
        if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return NotSentBytes() == 0 ? SentWait::AllSent : SentWait::Failed;
        // Room with bytes unsent (ReportWritableOnceSent not in force) must
        // not turn the wait into one without end.
        if (Clock::RemainingMs(start, timeoutMs) == 0)
            return NotSentBytes() <= 0 ? SentWait::AllSent : SentWait::TimedOut;
    }
}

bool TcpSocket::HasInput() const
{
    if (!IsOpen())
        return false;
    char c;
    for (;;)
    {
        ssize_t r = ::recv(m_hSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        // A result of 0 means the peer closed its side, which is no input; an empty queue gives
        // EAGAIN and returns false below.
        if (r >= 0)
            return r > 0;
        if (errno != EINTR)
            return false;
    }
}

bool TcpSocket::SetResetOnClose()
{
    if (!IsOpen())
        return false;
    // Only sets the option: the reset happens at the close, so this must be called before Close or
    // the destructor.
    linger reset;
    reset.l_onoff = 1;
    reset.l_linger = 0;
    return ::setsockopt(m_hSocket, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)) == 0;
}

bool TcpSocket::GetLocalAddress(uint32_t* address, uint16_t* port) const
{
    return IsOpen() && GetAddress(m_hSocket, false, address, port);
}

bool TcpSocket::GetPeerAddress(uint32_t* address, uint16_t* port) const
{
    return IsOpen() && GetAddress(m_hSocket, true, address, port);
}

bool TcpSocket::ParseAddress(const char* text, uint32_t* address)
{
    in_addr a;
    // inet_pton wants all four decimal parts, so a short form such as "127.1" is refused. *address
    // is written only on success.
    if (!text || inet_pton(AF_INET, text, &a) != 1)
        return false;
    if (address)
        *address = a.s_addr;
    return true;
}

bool TcpSocket::Resolve(const char* host, uint32_t* address)
{
    if (!host || !*host)
        return false;
    if (ParseAddress(host, address))
        return true;

    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    // Without a socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list)
        return false;
    bool found = false;
    for (addrinfo* ai = list; ai; ai = ai->ai_next)
    {
        if (ai->ai_family == AF_INET && ai->ai_addr && ai->ai_addrlen >= sizeof(sockaddr_in))
        {
            // Copied out before freeaddrinfo releases the list it lies in.
            if (address)
                *address = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
            found = true;
            break;
        }
    }
    freeaddrinfo(list);
    return found;
}

uint32_t TcpSocket::LoopbackAddress()
{
    // INADDR_LOOPBACK is in host order; unswapped, a little-endian machine would give 1.0.0.127.
    return htonl(INADDR_LOOPBACK);
}
