// The client of the waiting-connections load bench (bench/waiting_load.sh): one epoll loop
// holding thousands of loopback connections that keep a server waiting (half request heads,
// POST bodies trickled a byte at a time, slow readers of a large file with small receive
// buffers, steady and silent readers, readers that read nothing for a while and then read to
// the end), each bound to a source address of its own (127.0.0.2 and up, bound before the
// connect), while a thread of its own GETs a small file from another address at a fixed
// pace and times every answer, so that a busy load loop never delays a probe. A bench tool
// beside the layers: it talks to the kernel directly and shares no code with the server it
// measures.
// When a server gives up on a reader is read from the kernel's socket diagnostics (the
// server's side of the connection leaves the established state): the reader itself would
// see the close only after the megabytes queued before it.
//   zarn_waiting_load PORT SECONDS [options]    prints "what key=value ..." lines (see Usage)
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{

void Usage(const char* program)
{
    fprintf(stderr,
            "usage: %s PORT SECONDS [options]   (the server listens on 127.0.0.1:PORT)\n"
            "  --heads A:C           half request heads, A addresses x C connections, reopened when closed\n"
            "  --posts A:C           POST heads whose body then trickles in, A x C, reopened when closed\n"
            "  --post-path PATH      what the POSTs name (/hello.cgi)\n"
            "  --post-length N       their declared body length (4000)\n"
            "  --post-every MS       one body byte every MS milliseconds (1000)\n"
            "  --readers N:A:RATE:BUF  N readers of the large file over A addresses, RATE bytes/s each,\n"
            "                        receive buffer BUF bytes; one the server cuts is counted and reopened\n"
            "  --steady N:RATE:BUF   N readers at RATE bytes/s, receive buffer BUF bytes (0: the system's\n"
            "                        own, grown as it sees fit), not reopened\n"
            "  --silent N            N readers that never read (the steady readers' buffer), not reopened\n"
            "  --paused N:A:PAUSE:BUF  N readers of the paused file over A addresses, receive buffer BUF\n"
            "                        bytes, that read nothing for PAUSE seconds after the request, then\n"
            "                        read to the end; each ends whole or cut, not reopened\n"
            "  --paused-path PATH    the paused readers' file (/paused.bin)\n"
            "  --paused-bytes N      its length, the body a whole answer has (65536)\n"
            "  --big PATH            the large file (/big.bin)\n"
            "  --probe-path PATH     what the probe GETs (/1k.htm), from 127.0.1.1\n"
            "  --probe-every MS      one probe every MS milliseconds (200); 0: none\n"
            "  --probe-after S       the first probe after S seconds (5), once the load is in place\n"
            "  --probe-limit S       a probe not answered 200 within S seconds is missed (1)\n"
            "Every load group starts at 127.0.0.2; connection i of a group comes from its address i %% A.\n",
            program);
}

enum class Kind
{
    Head,
    Post,
    Reader,
    Steady,
    Silent,
    Paused,
};

constexpr int KIND_COUNT = 6;

const char* KindName(Kind kind)
{
    static const char* const NAMES[KIND_COUNT] = {"heads", "posts", "readers", "steady", "silent", "paused"};
    return NAMES[static_cast<int>(kind)];
}

// Readers pace their reads; paused readers read nothing, then everything;
// the others are read as soon as anything comes.
bool IsReader(Kind kind)
{
    return kind == Kind::Reader || kind == Kind::Steady || kind == Kind::Silent;
}

// The groups that hold the server are reopened at once when it closes them.
bool IsReopened(Kind kind)
{
    return kind == Kind::Head || kind == Kind::Post || kind == Kind::Reader;
}

struct Settings
{
    int port = 0;
    double seconds = 0;
    int headAddresses = 0;
    int headsPerAddress = 0;
    int postAddresses = 0;
    int postsPerAddress = 0;
    std::string postPath = "/hello.cgi";
    int postLength = 4000;
    int postEveryMs = 1000;
    int readers = 0;
    int readerAddresses = 1;
    double readerRate = 7168;
    int readerBuffer = 4096;
    int steady = 0;
    double steadyRate = 10240;
    int steadyBuffer = 0;
    int silent = 0;
    int paused = 0;
    int pausedAddresses = 1;
    double pauseSeconds = 40;
    int pausedBuffer = 4096;
    std::string pausedPath = "/paused.bin";
    long long pausedBytes = 65536;
    std::string bigPath = "/big.bin";
    std::string probePath = "/1k.htm";
    int probeEveryMs = 200;
    double probeAfter = 5;
    double probeLimit = 1;
};

// The load's source addresses: 127.0.0.2 and up, all inside 127.0.0.0/24, so
// the probe's 127.0.1.1 is never one of them.
constexpr int MAX_ADDRESSES = 250;
const uint32_t FIRST_SOURCE = 0x7F000002;   // 127.0.0.2, host order
const uint32_t PROBE_SOURCE = 0x7F000101;   // 127.0.1.1
const uint32_t SERVER_ADDRESS = 0x7F000001;

// Readers are served every READ_TICK seconds; a reader that fell behind may
// catch up at most READ_BURST seconds' worth at once.
const double READ_TICK = 0.1;
const double READ_BURST = 0.25;
// A connect that failed is tried again after this pause, not in a tight loop.
const double RETRY_PAUSE = 0.1;
// The server side of readers is looked up this often.
const double SCAN_TICK = 1.0;
// A response head longer than this is not kept (its status is in its start).
const size_t MAX_HEAD = 16384;
// The kernel's number for an established connection, and the states the
// socket diagnostics report: all but listening.
const int TCP_ESTABLISHED_STATE = 1;
const int TCP_FIN_WAIT1_STATE = 4;
const int TCP_FIN_WAIT2_STATE = 5;
const unsigned TCP_LISTEN_STATE = 10;
const unsigned REPORTED_STATES = ((1u << 12) - 1) & ~(1u << TCP_LISTEN_STATE);

double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool ParseCount(const char* text, int& out)
{
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (end == text || value < 0 || value > 1000000)
        return false;
    out = static_cast<int>(value);
    return true;
}

// "A:B[:C...]" into the counts given; false unless every part is there.
bool ParseParts(const char* text, std::vector<double*> parts)
{
    const char* p = text;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        char* end = nullptr;
        *parts[i] = strtod(p, &end);
        if (end == p || *parts[i] < 0)
            return false;
        bool last = i + 1 == parts.size();
        if (last ? *end != '\0' : *end != ':')
            return false;
        p = end + 1;
    }
    return true;
}

bool ParseSettings(int argc, char** argv, Settings& s)
{
    if (argc < 3 || !ParseCount(argv[1], s.port) || s.port == 0 || s.port > 65535)
        return false;
    s.seconds = strtod(argv[2], nullptr);
    if (s.seconds <= 0)
        return false;
    for (int i = 3; i < argc; i += 2)
    {
        if (i + 1 >= argc)
            return false;
        std::string option = argv[i];
        const char* value = argv[i + 1];
        double a = 0, b = 0, c = 0, d = 0;
        if (option == "--heads" || option == "--posts")
        {
            if (!ParseParts(value, {&a, &b}))
                return false;
            (option == "--heads" ? s.headAddresses : s.postAddresses) = static_cast<int>(a);
            (option == "--heads" ? s.headsPerAddress : s.postsPerAddress) = static_cast<int>(b);
        }
        else if (option == "--readers")
        {
            if (!ParseParts(value, {&a, &b, &c, &d}) || b < 1)
                return false;
            s.readers = static_cast<int>(a);
            s.readerAddresses = static_cast<int>(b);
            s.readerRate = c;
            s.readerBuffer = static_cast<int>(d);
        }
        else if (option == "--steady")
        {
            if (!ParseParts(value, {&a, &b, &c}))
                return false;
            s.steady = static_cast<int>(a);
            s.steadyRate = b;
            s.steadyBuffer = static_cast<int>(c);
        }
        else if (option == "--silent" && ParseCount(value, s.silent))
        {
        }
        else if (option == "--paused")
        {
            if (!ParseParts(value, {&a, &b, &c, &d}) || b < 1)
                return false;
            s.paused = static_cast<int>(a);
            s.pausedAddresses = static_cast<int>(b);
            s.pauseSeconds = c;
            s.pausedBuffer = static_cast<int>(d);
        }
        else if (option == "--paused-path")
            s.pausedPath = value;
        else if (option == "--paused-bytes")
            s.pausedBytes = atoll(value);
        else if (option == "--post-path")
            s.postPath = value;
        else if (option == "--post-length" && ParseCount(value, s.postLength) && s.postLength > 0)
        {
        }
        else if (option == "--post-every" && ParseCount(value, s.postEveryMs) && s.postEveryMs > 0)
        {
        }
        else if (option == "--big")
            s.bigPath = value;
        else if (option == "--probe-path")
            s.probePath = value;
        else if (option == "--probe-every" && ParseCount(value, s.probeEveryMs))
        {
        }
        else if (option == "--probe-after")
            s.probeAfter = strtod(value, nullptr);
        else if (option == "--probe-limit")
            s.probeLimit = strtod(value, nullptr);
        else
            return false;
    }
    return s.headAddresses <= MAX_ADDRESSES && s.postAddresses <= MAX_ADDRESSES &&
           s.readerAddresses <= MAX_ADDRESSES && s.pausedAddresses <= MAX_ADDRESSES;
}

// The 99th percentile (nearest rank) of the values; 0 for none.
double Percentile99(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(values.size())));
    return values[std::max<size_t>(rank, 1) - 1];
}

// An HTTP answer as it comes in: its head, and its length once the head told it.
struct Answer
{
    std::string head;             // up to its blank line
    bool headDone = false;
    int status = 0;
    long long received = 0;       // bytes read, head included
    long long total = -1;         // head and body, once the head told the length

    void Absorb(const char* data, size_t length)
    {
        received += static_cast<long long>(length);
        if (headDone || head.size() >= MAX_HEAD)
            return;
        head.append(data, std::min(length, MAX_HEAD - head.size()));
        size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos)
            return;
        headDone = true;
        head.resize(end + 4);
        if (head.compare(0, 5, "HTTP/") == 0 && head.size() > 12)
            status = atoi(head.c_str() + 9);
        std::string lower = head;
        for (char& ch : lower)
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        size_t at = lower.find("\r\ncontent-length:");
        if (at != std::string::npos)
            total = static_cast<long long>(head.size()) + atoll(lower.c_str() + at + 17);
    }

    // Whether the whole answer has come, or would with the bytes still queued.
    bool Delivered(long long queued) const { return total >= 0 && received + queued >= total; }
};

// A non-blocking connect to the server from the source address (host order),
// with the receive buffer given (0: the system's); the descriptor, error set
// to 0 when connected at once, EINPROGRESS while connecting, else the failure.
int ConnectFrom(uint32_t source, int port, int receiveBuffer, int& error)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        perror("socket");
        exit(1);
    }
    // The port is chosen at the connect, by the whole address pair: many
    // connections can share one source address without running out of ports.
    int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    // Before the connect, so the window the server is offered is the small one from the start.
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
    {
        perror("bind");
        exit(1);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(SERVER_ADDRESS);
    to.sin_port = htons(static_cast<uint16_t>(port));
    error = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 ? 0 : errno;
    return fd;
}

// After a connect's EPOLLOUT (or error): false while it is still under way,
// else true with error 0 (connected) or the failure.
bool ConnectDone(int fd, int& error)
{
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    if (error == 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
    {
        if (errno == ENOTCONN)
            return false;
        error = errno;
    }
    return true;
}

// Reads what has come into the answer, limit bytes at most; false at the end
// of the stream or a reset, true otherwise (nothing more now, or the limit).
// On false, failure (when given) tells which: 0 for the end in order, else
// the read's error (a reset).
bool ReadInto(int fd, Answer& answer, long long limit, int* failure = nullptr)
{
    static thread_local char buffer[65536];
    while (limit > 0)
    {
        ssize_t n = recv(fd, buffer, static_cast<size_t>(std::min<long long>(limit, sizeof buffer)), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0)
        {
            if (failure)
                *failure = n == 0 ? 0 : errno;
            return false;
        }
        answer.Absorb(buffer, static_cast<size_t>(n));
        limit -= n;
    }
    return true;
}

// The server side of one connection, as the kernel reports it.
struct ServerSide
{
    int state = 0;
    long long sendQueue = 0;      // bytes sent but not yet taken by the client, or not yet sent
};

uint64_t ClientKey(uint32_t address, uint16_t port)
{
    return (static_cast<uint64_t>(address) << 16) | port;
}

// The server side of every connection to the port (but listening ones), by
// the client's address and port (host order), from the kernel's socket
// diagnostics, filtered by port in the kernel; false when they cannot be read.
bool ReadServerSides(int port, std::unordered_map<uint64_t, ServerSide>& sides)
{
    sides.clear();
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
        nlattr filterHeader;
        inet_diag_bc_op filter[4];
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = REPORTED_STATES;
    message.filterHeader.nla_len = sizeof message.filterHeader + sizeof message.filter;
    message.filterHeader.nla_type = INET_DIAG_REQ_BYTECODE;
    // Local port >= port, then <= port. A comparison is two operations, the
    // second holding the port; "yes" steps to the next, "no" jumps past the
    // end, which drops the socket.
    const unsigned short local = static_cast<unsigned short>(port);
    message.filter[0] = {INET_DIAG_BC_S_GE, 8, 20};
    message.filter[1] = {0, 0, local};
    message.filter[2] = {INET_DIAG_BC_S_LE, 8, 12};
    message.filter[3] = {0, 0, local};
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    {
        close(fd);
        return false;
    }
    static thread_local char buffer[65536];
    bool done = false;
    bool ok = true;
    while (!done)
    {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ok = false;
            break;
        }
        int left = static_cast<int>(n);
        for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left))
        {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
            {
                ok = h->nlmsg_type == NLMSG_DONE;
                done = true;
                break;
            }
            const inet_diag_msg* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            sides[ClientKey(ntohl(entry->id.idiag_dst[0]), ntohs(entry->id.idiag_dport))] = {
                entry->idiag_state, static_cast<long long>(entry->idiag_wqueue)};
        }
    }
    close(fd);
    return ok;
}

// The probe, in a thread of its own: a fresh connection from PROBE_SOURCE
// every probeEveryMs from probeAfter on, a GET of the probe path, timed from
// the connect call to the answer's last byte.
class ProbeLoop
{
public:
    ProbeLoop(const Settings& settings, double start) : m_Settings(settings), m_Start(start) {}

    void Run();
    // The "probes" line; probes still waiting count with the time waited so far.
    void Report() const;

private:
    struct Probe
    {
        int fd = -1;
        double opened = 0;        // the connect call
        double connected = -1;    // the request sent
        bool closed = false;
        Answer answer;
    };

    void Open(double now);
    void OnEvent(Probe* p, double now);
    void End(Probe* p, double now, bool answered);
    // waiting: the probe is still unanswered at the end.
    void NoteTime(const Probe* p, double now, bool waiting);

    const Settings& m_Settings;
    const double m_Start;
    int m_Epoll = -1;
    std::vector<std::unique_ptr<Probe>> m_Probes;   // those not ended
    long m_Sent = 0;
    std::vector<double> m_Answers;                  // seconds to a whole 200 answer
    std::vector<double> m_Failures;                 // seconds to another status, a reset or a refused connect
    std::vector<double> m_Waiting;                  // seconds waited by those unanswered at the end
    double m_Longest = 0;
    double m_LongestAt = 0;                         // when the slowest was sent, after the start
    double m_LongestConnect = 0;                    // how long its connect took
    bool m_LongestWaiting = false;
};

void ProbeLoop::Run()
{
    const Settings& s = m_Settings;
    const double end = m_Start + s.seconds;
    const double every = s.probeEveryMs / 1000.0;
    m_Epoll = epoll_create1(EPOLL_CLOEXEC);
    double next = m_Start + s.probeAfter;
    std::vector<epoll_event> events(64);
    for (;;)
    {
        double now = Now();
        if (now >= end)
            break;
        if (now >= next)
        {
            Open(now);
            // A pause of this thread skips probes rather than sending them in a burst.
            do
                next += every;
            while (next <= now);
        }
        int wait = static_cast<int>(std::min(next, end) * 1000 - now * 1000) + 1;
        int n = epoll_wait(m_Epoll, events.data(), static_cast<int>(events.size()), std::max(1, wait));
        now = Now();
        for (int i = 0; i < n; ++i)
            OnEvent(static_cast<Probe*>(events[i].data.ptr), now);
        m_Probes.erase(std::remove_if(m_Probes.begin(), m_Probes.end(),
                                      [](const std::unique_ptr<Probe>& p) { return p->closed; }),
                       m_Probes.end());
    }
    double now = Now();
    for (auto& p : m_Probes)
    {
        m_Waiting.push_back(now - p->opened);
        NoteTime(p.get(), now, true);
        close(p->fd);
    }
    m_Probes.clear();
    close(m_Epoll);
}

void ProbeLoop::Open(double now)
{
    auto p = std::make_unique<Probe>();
    p->opened = now;
    m_Sent++;
    int error = 0;
    p->fd = ConnectFrom(PROBE_SOURCE, m_Settings.port, 0, error);
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.ptr = p.get();
    epoll_ctl(m_Epoll, EPOLL_CTL_ADD, p->fd, &event);
    Probe* raw = p.get();
    m_Probes.push_back(std::move(p));
    if (error != 0 && error != EINPROGRESS)
        End(raw, now, false);
    else if (error == 0)
        OnEvent(raw, now);
}

void ProbeLoop::OnEvent(Probe* p, double now)
{
    if (p->closed)
        return;
    if (p->connected < 0)
    {
        int error = 0;
        if (!ConnectDone(p->fd, error))
            return;
        if (error != 0)
        {
            End(p, now, false);
            return;
        }
        p->connected = now;
        std::string request = "GET " + m_Settings.probePath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        send(p->fd, request.data(), request.size(), MSG_NOSIGNAL);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.ptr = p;
        epoll_ctl(m_Epoll, EPOLL_CTL_MOD, p->fd, &event);
        return;
    }
    const Answer& a = p->answer;
    bool open = ReadInto(p->fd, p->answer, LLONG_MAX);
    if (open && !a.Delivered(0))
        return;
    // A whole 200 answer, by its length or, without one, by the close.
    End(p, now, a.status == 200 && (a.total < 0 ? a.headDone : a.Delivered(0)));
}

void ProbeLoop::End(Probe* p, double now, bool answered)
{
    (answered ? m_Answers : m_Failures).push_back(now - p->opened);
    NoteTime(p, now, false);
    close(p->fd);
    p->closed = true;
}

// Keeps when the slowest probe so far was sent, to tell a stall at the start
// from one later, and how long its connect took, to tell a full listen queue
// from a slow answer.
void ProbeLoop::NoteTime(const Probe* p, double now, bool waiting)
{
    if (now - p->opened <= m_Longest)
        return;
    m_Longest = now - p->opened;
    m_LongestAt = p->opened - m_Start;
    m_LongestConnect = (p->connected >= 0 ? p->connected : now) - p->opened;
    m_LongestWaiting = waiting;
}

void ProbeLoop::Report() const
{
    const double limit = m_Settings.probeLimit;
    std::vector<double> waits = m_Answers;
    waits.insert(waits.end(), m_Failures.begin(), m_Failures.end());
    waits.insert(waits.end(), m_Waiting.begin(), m_Waiting.end());
    // Missed: not answered 200 within the limit, whatever the reason.
    long missed = static_cast<long>(m_Failures.size());
    for (double t : m_Answers)
        missed += t > limit;
    for (double t : m_Waiting)
        missed += t > limit;
    printf("probes sent=%ld answered=%zu failed=%zu unanswered=%zu missed=%ld max=%.3f p99=%.3f max_unanswered=%d "
           "longest_at=%.1f longest_connect=%.3f\n",
           m_Sent, m_Answers.size(), m_Failures.size(), m_Waiting.size(), missed, m_Longest, Percentile99(waits),
           m_LongestWaiting ? 1 : 0, m_LongestAt, m_LongestConnect);
}

struct Connection
{
    Kind kind = Kind::Head;
    int number = 0;               // within its group: the source address and the steady or silent reader reported
    int fd = -1;
    uint32_t source = 0;          // host order
    uint16_t localPort = 0;       // host order, once connected
    bool connected = false;
    bool closed = false;
    bool serverSeen = false;      // its server side was seen established
    bool serverFinished = false;  // the server closed after sending everything
    bool resumed = false;         // a paused reader past its pause, reading to the end
    double requested = 0;         // the request sent
    double nextByte = 0;          // the next body byte of a POST
    int bodySent = 0;
    double allowance = 0;         // bytes a reader may read now
    Answer answer;
};

struct GroupCounts
{
    long opened = 0;
    long connectFailed = 0;
    long closedByServer = 0;      // readers: cut before the whole file went out
    double openSeconds = 0;       // from the request to the server's close, summed
    double firstClose = -1;       // the shortest such time
    long long bytesRead = 0;
};

// How the paused readers ended: whole (a 200 of the file's length, read to an
// end in order), or cut (reset, or ended in order without the whole answer).
struct PausedCounts
{
    long whole = 0;
    long reset = 0;
    long cutShort = 0;
    double firstCut = -1;         // seconds from the request to the earliest cut seen
    long long cutBytes = 0;       // what the cut ones had read, summed
    double lastWhole = -1;        // seconds from the request to the latest whole end
    // When each pause ended: whether the server still had the connection
    // open (not closed in order, its tail left to the kernel), and the bytes
    // of the answer the kernel held on both ends.
    long resumed = 0;
    long serverOpen = 0;
    long long queued = 0;
};

// The end of one steady or silent reader.
struct ReaderEnd
{
    double closedAt = -1;         // seconds after its request; -1: still served at the end
    long long queued = 0;         // bytes the server had sent or queued but the reader had not read
    long long read = 0;
};

// The load: every group's connections in one epoll loop, readers served by
// the clock, and the server's side of readers looked up every SCAN_TICK.
class WaitingLoad
{
public:
    WaitingLoad(const Settings& settings, double start) : m_Settings(settings), m_Start(start) {}
    ~WaitingLoad()
    {
        for (auto& c : m_Connections)
            if (!c->closed)
                close(c->fd);
        if (m_Epoll >= 0)
            close(m_Epoll);
    }

    void Run();
    // A line per group and per steady or silent reader.
    void Report() const;

private:
    void Open(Kind kind, int number, double now);
    void OnEvent(Connection* c, uint32_t events, double now);
    void OnConnected(Connection* c, double now, int error);
    void SendRequest(Connection* c);
    void Read(Connection* c, long long limit, double now);
    void OnServerEnded(Connection* c, double now, bool cut, long long queued);
    ReaderEnd& ReaderEndOf(const Connection* c);
    void Finish(Connection* c);
    void SendBodyBytes(double now);
    void ServeReaders(double now, double elapsed);
    void ResumePaused(double now);
    void ReadPaused(Connection* c, double now);
    // Paused readers that ended, whole or cut, or never connected.
    long PausedEnded() const;
    void ScanServerSides(double now);

    const Settings& m_Settings;
    const double m_Start;
    int m_Epoll = -1;
    std::vector<std::unique_ptr<Connection>> m_Connections;
    struct Retry
    {
        Kind kind;
        int number;
        double due;
    };
    std::vector<Retry> m_Retries;
    GroupCounts m_Counts[KIND_COUNT];
    std::vector<ReaderEnd> m_SteadyEnds;
    std::vector<ReaderEnd> m_SilentEnds;
    PausedCounts m_Paused;
    std::unordered_map<uint64_t, ServerSide> m_Sides;
};

void WaitingLoad::Open(Kind kind, int number, double now)
{
    const Settings& s = m_Settings;
    int addresses = MAX_ADDRESSES;
    int buffer = s.steadyBuffer;
    if (kind == Kind::Head)
        addresses = s.headAddresses;
    else if (kind == Kind::Post)
        addresses = s.postAddresses;
    else if (kind == Kind::Reader)
    {
        addresses = s.readerAddresses;
        buffer = s.readerBuffer;
    }
    else if (kind == Kind::Paused)
    {
        addresses = s.pausedAddresses;
        buffer = s.pausedBuffer;
    }
    if (!IsReader(kind) && kind != Kind::Paused)
        buffer = 0;

    auto c = std::make_unique<Connection>();
    c->kind = kind;
    c->number = number;
    c->source = FIRST_SOURCE + static_cast<uint32_t>(number % addresses);
    m_Counts[static_cast<int>(kind)].opened++;
    int error = 0;
    c->fd = ConnectFrom(c->source, s.port, buffer, error);
    Connection* raw = c.get();
    m_Connections.push_back(std::move(c));
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.ptr = raw;
    epoll_ctl(m_Epoll, EPOLL_CTL_ADD, raw->fd, &event);
    if (error != EINPROGRESS)
        OnConnected(raw, now, error);
}

void WaitingLoad::OnEvent(Connection* c, uint32_t events, double now)
{
    if (c->closed)
        return;
    if (!c->connected)
    {
        int error = 0;
        if (ConnectDone(c->fd, error))
            OnConnected(c, now, error);
    }
    else if (c->kind == Kind::Paused)
        // While paused only an error or a hang-up comes here (a reset): the
        // reader takes what came before it.
        ReadPaused(c, now);
    else if (!IsReader(c->kind))
        Read(c, LLONG_MAX, now);
    else if (events & (EPOLLERR | EPOLLHUP))
    {
        // Readers are read by the clock; only a reset comes here, and what
        // the reader had not read yet goes with the connection.
        int waiting = 0;
        ioctl(c->fd, SIOCINQ, &waiting);
        OnServerEnded(c, now, !c->answer.Delivered(waiting), waiting);
    }
}

void WaitingLoad::OnConnected(Connection* c, double now, int error)
{
    if (error != 0)
    {
        m_Counts[static_cast<int>(c->kind)].connectFailed++;
        if (IsReopened(c->kind))
            m_Retries.push_back({c->kind, c->number, now + RETRY_PAUSE});
        else if (c->kind != Kind::Paused)
            ReaderEndOf(c).closedAt = 0;
        Finish(c);
        return;
    }
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    getsockname(c->fd, reinterpret_cast<sockaddr*>(&local), &localLength);
    c->localPort = ntohs(local.sin_port);
    c->connected = true;
    c->requested = now;
    c->nextByte = now + m_Settings.postEveryMs / 1000.0;

    epoll_event event{};
    event.events = IsReader(c->kind) || c->kind == Kind::Paused ? 0 : EPOLLIN | EPOLLRDHUP;
    event.data.ptr = c;
    epoll_ctl(m_Epoll, EPOLL_CTL_MOD, c->fd, &event);
    SendRequest(c);
}

void WaitingLoad::SendRequest(Connection* c)
{
    const Settings& s = m_Settings;
    std::string request;
    switch (c->kind)
    {
    case Kind::Head:
        // Cut inside a header line: the server has a request line and waits for the rest.
        request = "GET " + s.probePath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Ag";
        break;
    case Kind::Post:
        request = "POST " + s.postPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\n"
                  "Content-Length: " + std::to_string(s.postLength) + "\r\n\r\n";
        break;
    case Kind::Paused:
        request = "GET " + s.pausedPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        break;
    default:
        request = "GET " + s.bigPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        break;
    }
    // A fresh socket's buffer takes a head whole; a failure shows as the close.
    send(c->fd, request.data(), request.size(), MSG_NOSIGNAL);
}

// Reads limit bytes at most; the end of the stream or a reset ends the connection.
void WaitingLoad::Read(Connection* c, long long limit, double now)
{
    long long before = c->answer.received;
    bool open = ReadInto(c->fd, c->answer, limit);
    long long read = c->answer.received - before;
    m_Counts[static_cast<int>(c->kind)].bytesRead += read;
    c->allowance -= static_cast<double>(read);
    if (!open)
        OnServerEnded(c, now, !c->answer.Delivered(0), 0);
}

ReaderEnd& WaitingLoad::ReaderEndOf(const Connection* c)
{
    return (c->kind == Kind::Steady ? m_SteadyEnds : m_SilentEnds)[c->number];
}

// The server closed the connection (or reset it): cut tells whether it went
// before everything it owed, queued how much of that was still on the way.
void WaitingLoad::OnServerEnded(Connection* c, double now, bool cut, long long queued)
{
    GroupCounts& counts = m_Counts[static_cast<int>(c->kind)];
    double open = now - c->requested;
    if (c->kind == Kind::Steady || c->kind == Kind::Silent)
    {
        ReaderEnd& end = ReaderEndOf(c);
        end.closedAt = open;
        end.queued = queued;
        end.read = c->answer.received;
        counts.closedByServer += cut;
    }
    else if (c->kind != Kind::Reader || cut)
    {
        counts.closedByServer++;
        counts.openSeconds += open;
        if (counts.firstClose < 0 || open < counts.firstClose)
            counts.firstClose = open;
    }
    Finish(c);
    if (IsReopened(c->kind) && now < m_Start + m_Settings.seconds)
        Open(c->kind, c->number, now);
}

void WaitingLoad::Finish(Connection* c)
{
    close(c->fd);
    c->closed = true;
}

void WaitingLoad::SendBodyBytes(double now)
{
    const Settings& s = m_Settings;
    for (size_t i = 0; i < m_Connections.size(); ++i)
    {
        Connection* c = m_Connections[i].get();
        if (c->kind != Kind::Post || c->closed || !c->connected || c->bodySent >= s.postLength || now < c->nextByte)
            continue;
        // The body reads "a=aaaa...".
        char byte = c->bodySent == 1 ? '=' : 'a';
        if (send(c->fd, &byte, 1, MSG_NOSIGNAL) == 1)
            c->bodySent++;
        c->nextByte += s.postEveryMs / 1000.0;
    }
}

void WaitingLoad::ServeReaders(double now, double elapsed)
{
    for (size_t i = 0; i < m_Connections.size(); ++i)
    {
        Connection* c = m_Connections[i].get();
        if (c->closed || !c->connected || !(c->kind == Kind::Reader || c->kind == Kind::Steady))
            continue;
        double rate = c->kind == Kind::Reader ? m_Settings.readerRate : m_Settings.steadyRate;
        c->allowance = std::min(c->allowance + rate * elapsed, rate * READ_BURST);
        if (c->allowance >= 1)
            Read(c, static_cast<long long>(c->allowance), now);
    }
}

// Paused readers whose pause is over read from now on, as fast as the answer
// comes; what the kernel held for each at that moment is noted first.
void WaitingLoad::ResumePaused(double now)
{
    bool sidesRead = false;
    bool sidesKnown = false;
    for (size_t i = 0; i < m_Connections.size(); ++i)
    {
        Connection* c = m_Connections[i].get();
        if (c->kind != Kind::Paused || c->closed || !c->connected || c->resumed ||
            now < c->requested + m_Settings.pauseSeconds)
            continue;
        if (!sidesRead)
        {
            sidesKnown = ReadServerSides(m_Settings.port, m_Sides);
            sidesRead = true;
        }
        int waiting = 0;
        ioctl(c->fd, SIOCINQ, &waiting);
        auto found = sidesKnown ? m_Sides.find(ClientKey(c->source, c->localPort)) : m_Sides.end();
        bool known = sidesKnown && found != m_Sides.end();
        m_Paused.resumed++;
        m_Paused.serverOpen += known && found->second.state == TCP_ESTABLISHED_STATE;
        m_Paused.queued += waiting + (known ? found->second.sendQueue : 0);
        c->resumed = true;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.ptr = c;
        epoll_ctl(m_Epoll, EPOLL_CTL_MOD, c->fd, &event);
        ReadPaused(c, now);
    }
}

// Reads all that has come; at the end of the stream (or a reset) the reader
// counts whole or cut.
void WaitingLoad::ReadPaused(Connection* c, double now)
{
    int failure = 0;
    if (ReadInto(c->fd, c->answer, LLONG_MAX, &failure))
        return;
    const Answer& a = c->answer;
    const double open = now - c->requested;
    const bool whole = failure == 0 && a.status == 200 && a.headDone &&
                       a.total == static_cast<long long>(a.head.size()) + m_Settings.pausedBytes &&
                       a.received == a.total;
    if (whole)
    {
        m_Paused.whole++;
        m_Paused.lastWhole = std::max(m_Paused.lastWhole, open);
    }
    else
    {
        (failure != 0 ? m_Paused.reset : m_Paused.cutShort)++;
        m_Paused.cutBytes += a.received;
        if (m_Paused.firstCut < 0 || open < m_Paused.firstCut)
            m_Paused.firstCut = open;
    }
    Finish(c);
}

long WaitingLoad::PausedEnded() const
{
    return m_Paused.whole + m_Paused.reset + m_Paused.cutShort + m_Counts[static_cast<int>(Kind::Paused)].connectFailed;
}

// Finds readers whose server side is no longer established: the server closed
// (or reset) them, whatever is still queued toward the reader.
void WaitingLoad::ScanServerSides(double now)
{
    if (!ReadServerSides(m_Settings.port, m_Sides))
        return;
    for (size_t i = 0; i < m_Connections.size(); ++i)
    {
        Connection* c = m_Connections[i].get();
        if (c->closed || !c->connected || !IsReader(c->kind) || c->serverFinished)
            continue;
        auto found = m_Sides.find(ClientKey(c->source, c->localPort));
        if (found != m_Sides.end() && found->second.state == TCP_ESTABLISHED_STATE)
        {
            c->serverSeen = true;
            continue;
        }
        if (!c->serverSeen)
            continue;
        // An answer without a length ends at the close: a server that shut its
        // side in order has sent all of it (the rest is in the kernel's queue).
        if (c->answer.total < 0 && c->answer.headDone && found != m_Sides.end() &&
            (found->second.state == TCP_FIN_WAIT1_STATE || found->second.state == TCP_FIN_WAIT2_STATE))
        {
            c->serverFinished = true;
            continue;
        }
        int waiting = 0;
        ioctl(c->fd, SIOCINQ, &waiting);
        long long queued = waiting + (found != m_Sides.end() ? found->second.sendQueue : 0);
        if (c->answer.Delivered(queued))
        {
            c->serverFinished = true;   // everything went out; the reader reads on to the end
            continue;
        }
        OnServerEnded(c, now, true, queued);
    }
}

void WaitingLoad::Run()
{
    const Settings& s = m_Settings;
    m_Epoll = epoll_create1(EPOLL_CLOEXEC);
    m_SteadyEnds.resize(s.steady);
    m_SilentEnds.resize(s.silent);
    const double end = m_Start + s.seconds;

    // Heads and POSTs take turns, so a server that takes connections in
    // order meets both kinds from the start.
    const int heads = s.headAddresses * s.headsPerAddress;
    const int posts = s.postAddresses * s.postsPerAddress;
    for (int i = 0; i < std::max(heads, posts); ++i)
    {
        if (i < heads)
            Open(Kind::Head, i, Now());
        if (i < posts)
            Open(Kind::Post, i, Now());
    }
    for (int i = 0; i < s.readers; ++i)
        Open(Kind::Reader, i, Now());
    for (int i = 0; i < s.steady; ++i)
        Open(Kind::Steady, i, Now());
    for (int i = 0; i < s.silent; ++i)
        Open(Kind::Silent, i, Now());
    for (int i = 0; i < s.paused; ++i)
        Open(Kind::Paused, i, Now());
    const bool readers = s.readers + s.steady + s.silent > 0;
    // Paused readers alone are done once each has ended.
    const bool pausedOnly = s.paused > 0 && heads + posts == 0 && !readers;

    double lastRead = m_Start;
    double nextScan = m_Start + SCAN_TICK;
    std::vector<epoll_event> events(1024);
    for (;;)
    {
        double now = Now();
        if (now >= end)
            break;
        if (pausedOnly && PausedEnded() == s.paused)
            break;
        int n = epoll_wait(m_Epoll, events.data(), static_cast<int>(events.size()), 20);
        now = Now();
        for (int i = 0; i < n; ++i)
            OnEvent(static_cast<Connection*>(events[i].data.ptr), events[i].events, now);

        for (size_t i = 0; i < m_Retries.size();)
        {
            if (now < m_Retries[i].due)
            {
                ++i;
                continue;
            }
            Retry retry = m_Retries[i];
            m_Retries.erase(m_Retries.begin() + static_cast<long>(i));
            Open(retry.kind, retry.number, now);
        }
        SendBodyBytes(now);
        ResumePaused(now);
        if (now >= lastRead + READ_TICK)
        {
            ServeReaders(now, now - lastRead);
            lastRead = now;
        }
        if (readers && now >= nextScan)
        {
            ScanServerSides(now);
            nextScan = now + SCAN_TICK;
        }
        // Closed connections go once no event of this round can name them.
        m_Connections.erase(std::remove_if(m_Connections.begin(), m_Connections.end(),
                                           [](const std::unique_ptr<Connection>& c) { return c->closed; }),
                            m_Connections.end());
    }
    // What the steady and silent readers still open have read.
    for (auto& c : m_Connections)
        if (!c->closed && (c->kind == Kind::Steady || c->kind == Kind::Silent))
            ReaderEndOf(c.get()).read = c->answer.received;
}

void WaitingLoad::Report() const
{
    const Settings& s = m_Settings;
    const Kind groups[] = {Kind::Head, Kind::Post, Kind::Reader};
    for (Kind kind : groups)
    {
        const GroupCounts& counts = m_Counts[static_cast<int>(kind)];
        if (counts.opened == 0)
            continue;
        long live = 0;
        for (auto& c : m_Connections)
            live += !c->closed && c->connected && c->kind == kind;
        printf("%s opened=%ld connect_failed=%ld closed_by_server=%ld first_close=%.1f mean_open=%.1f live_at_end=%ld "
               "read_bytes_per_s=%.0f\n",
               KindName(kind), counts.opened, counts.connectFailed, counts.closedByServer, counts.firstClose,
               counts.closedByServer ? counts.openSeconds / static_cast<double>(counts.closedByServer) : 0.0, live,
               static_cast<double>(counts.bytesRead) / s.seconds);
    }
    const GroupCounts& paused = m_Counts[static_cast<int>(Kind::Paused)];
    if (paused.opened > 0)
    {
        const long cut = m_Paused.reset + m_Paused.cutShort;
        printf("paused opened=%ld connect_failed=%ld whole=%ld cut=%ld reset=%ld short=%ld unfinished=%ld "
               "first_cut=%.1f cut_read_mean=%.0f last_whole=%.1f resumed=%ld server_open_at_resume=%ld "
               "queued_mean_at_resume=%.0f\n",
               paused.opened, paused.connectFailed, m_Paused.whole, cut, m_Paused.reset, m_Paused.cutShort,
               paused.opened - PausedEnded(), m_Paused.firstCut,
               cut ? static_cast<double>(m_Paused.cutBytes) / static_cast<double>(cut) : 0.0, m_Paused.lastWhole,
               m_Paused.resumed, m_Paused.serverOpen,
               m_Paused.resumed ? static_cast<double>(m_Paused.queued) / static_cast<double>(m_Paused.resumed) : 0.0);
    }
    const char* names[] = {"steady", "silent"};
    const std::vector<ReaderEnd>* ends[] = {&m_SteadyEnds, &m_SilentEnds};
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < ends[k]->size(); ++i)
        {
            const ReaderEnd& end = (*ends[k])[i];
            printf("%s number=%zu closed_at=%.1f queued=%lld read=%lld\n", names[k], i, end.closedAt, end.queued,
                   end.read);
        }
}

// Thousands of connections need as many descriptors: the soft limit goes up to the hard one.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
    {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}   // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (!ParseSettings(argc, argv, settings))
    {
        Usage(argv[0]);
        return 2;
    }
    RaiseDescriptorLimit();
    const double start = Now();
    ProbeLoop probes(settings, start);
    std::thread probing;
    if (settings.probeEveryMs > 0)
        probing = std::thread([&probes] { probes.Run(); });
    WaitingLoad load(settings, start);
    load.Run();
    if (probing.joinable())
    {
        probing.join();
        probes.Report();
    }
    load.Report();
    return 0;
}
