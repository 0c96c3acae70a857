// The client of the waiting-connections load bench (bench/waiting_load.sh): one epoll loop
// holding thousands of loopback connections that keep a server waiting (half request heads,
// POST bodies trickled a byte at a time, slow readers of a large file with small receive
// buffers, steady and silent readers), each bound to a source address of its own
// (127.0.0.2 and up, bound before the connect), while a probe GETs a small file from another
// address at a fixed pace and times every answer. A bench tool beside the layers: it talks to
// the kernel directly and shares no code with the server it measures.
// When a server gives up on a reader is read from the kernel's socket table (/proc/net/tcp):
// the reader itself would see the close only after the megabytes queued before it.
//   zarn_waiting_load PORT SECONDS [options]    prints "what key=value ..." lines (see Usage)
#include <arpa/inet.h>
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
    Probe,
};

constexpr int KIND_COUNT = 6;

const char* KindName(Kind kind)
{
    static const char* const NAMES[KIND_COUNT] = {"heads", "posts", "readers", "steady", "silent", "probes"};
    return NAMES[static_cast<int>(kind)];
}

// Readers pace their reads; the others are read as soon as anything comes.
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
// /proc/net/tcp's state number of an established connection.
const int TCP_ESTABLISHED_STATE = 1;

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
           s.readerAddresses <= MAX_ADDRESSES;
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

struct Connection
{
    Kind kind = Kind::Probe;
    int number = 0;               // within its group: the source address and the steady or silent reader reported
    int fd = -1;
    uint32_t source = 0;          // host order
    uint16_t localPort = 0;       // host order, once connected
    bool connected = false;
    bool closed = false;
    bool serverSeen = false;      // its server side was seen established
    bool serverFinished = false;  // the server closed after sending everything
    double opened = 0;            // the connect call
    double requested = 0;         // the request sent
    double nextByte = 0;          // the next body byte of a POST
    int bodySent = 0;
    double allowance = 0;         // bytes a reader may read now
    std::string head;             // the response head, up to its blank line
    bool headDone = false;
    int status = 0;
    long long received = 0;       // bytes read, head included
    long long total = -1;         // head and body, once the head told the length
};

// The server side of one connection in the kernel's table.
struct ServerSide
{
    int state = 0;
    long long sendQueue = 0;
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

// The end of one steady or silent reader.
struct ReaderEnd
{
    double closedAt = -1;         // seconds after its request; -1: still served at the end
    long long queued = 0;         // bytes the server had sent or queued but the reader had not read
    long long read = 0;
};

class WaitingLoad
{
public:
    explicit WaitingLoad(const Settings& settings) : m_Settings(settings) {}
    ~WaitingLoad()
    {
        for (auto& c : m_Connections)
            if (!c->closed)
                close(c->fd);
        if (m_Epoll >= 0)
            close(m_Epoll);
    }

    int Run();

private:
    void Open(Kind kind, int number, double now);
    void OnEvent(Connection* c, uint32_t events, double now);
    // error: the connect's own, or -1 to ask the socket.
    void OnConnected(Connection* c, double now, int error);
    void OnServerReset(Connection* c, double now);
    void SendRequest(Connection* c);
    void ReadAvailable(Connection* c, long long limit, double now);
    void Absorb(Connection* c, const char* data, size_t length);
    void OnServerEnded(Connection* c, double now, bool cut, long long queued);
    static bool Delivered(const Connection* c, long long queued);
    ReaderEnd& ReaderEndOf(const Connection* c);
    void Finish(Connection* c);
    void NoteProbeTime(const Connection* c, double now);
    void SendBodyBytes(double now);
    void ServeReaders(double now, double elapsed);
    void ScanServerSides(double now);
    void Report(double now);

    const Settings& m_Settings;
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
    std::vector<double> m_ProbeAnswers;   // seconds to a whole 200 answer
    std::vector<double> m_ProbeFailures;  // seconds to another status, a reset or a refused connect
    long m_ProbesSent = 0;
    double m_LongestProbe = 0;
    double m_LongestProbeAt = 0;      // seconds after the start
    double m_LongestProbeConnect = 0;
    double m_Start = 0;
};

void WaitingLoad::Open(Kind kind, int number, double now)
{
    const Settings& s = m_Settings;
    uint32_t source = PROBE_SOURCE;
    if (kind == Kind::Head)
        source = FIRST_SOURCE + number % s.headAddresses;
    else if (kind == Kind::Post)
        source = FIRST_SOURCE + number % s.postAddresses;
    else if (kind == Kind::Reader)
        source = FIRST_SOURCE + number % s.readerAddresses;
    else if (kind != Kind::Probe)
        source = FIRST_SOURCE + number % MAX_ADDRESSES;

    auto c = std::make_unique<Connection>();
    c->kind = kind;
    c->number = number;
    c->source = source;
    c->opened = now;
    m_Counts[static_cast<int>(kind)].opened++;
    if (kind == Kind::Probe)
        m_ProbesSent++;

    c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c->fd < 0)
    {
        perror("socket");
        exit(1);
    }
    // The port is chosen at the connect, by the whole address pair: many
    // connections can share one source address without running out of ports.
    int one = 1;
    setsockopt(c->fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    // Before the connect, so the window the server is offered is the small one from the start.
    if (kind == Kind::Reader)
        setsockopt(c->fd, SOL_SOCKET, SO_RCVBUF, &s.readerBuffer, sizeof s.readerBuffer);
    else if ((kind == Kind::Steady || kind == Kind::Silent) && s.steadyBuffer > 0)
        setsockopt(c->fd, SOL_SOCKET, SO_RCVBUF, &s.steadyBuffer, sizeof s.steadyBuffer);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(SERVER_ADDRESS);
    to.sin_port = htons(static_cast<uint16_t>(s.port));
    if (bind(c->fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
    {
        perror("bind");
        exit(1);
    }
    Connection* raw = c.get();
    m_Connections.push_back(std::move(c));

    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.ptr = raw;
    epoll_ctl(m_Epoll, EPOLL_CTL_ADD, raw->fd, &event);
    if (connect(raw->fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        OnConnected(raw, now, 0);
    else if (errno != EINPROGRESS)
        OnConnected(raw, now, errno);
}

void WaitingLoad::OnEvent(Connection* c, uint32_t events, double now)
{
    if (c->closed)
        return;
    if (!c->connected)
        OnConnected(c, now, -1);
    else if (!IsReader(c->kind))
        ReadAvailable(c, -1, now);
    else if (events & (EPOLLERR | EPOLLHUP))
        OnServerReset(c, now);   // readers are read by the clock; only a reset comes here
}

// A reader's connection was reset: what it had not read yet is lost with it.
void WaitingLoad::OnServerReset(Connection* c, double now)
{
    int waiting = 0;
    ioctl(c->fd, SIOCINQ, &waiting);
    OnServerEnded(c, now, !Delivered(c, waiting), waiting);
}

void WaitingLoad::OnConnected(Connection* c, double now, int error)
{
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    if (error < 0)
    {
        socklen_t length = sizeof error;
        if (getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error == 0 && getpeername(c->fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
        {
            if (errno == ENOTCONN)
                return;   // still connecting: the next EPOLLOUT tells
            error = errno;
        }
    }
    if (error != 0)
    {
        m_Counts[static_cast<int>(c->kind)].connectFailed++;
        if (c->kind == Kind::Probe)
        {
            m_ProbeFailures.push_back(now - c->opened);
            NoteProbeTime(c, now);
        }
        else if (IsReopened(c->kind))
            m_Retries.push_back({c->kind, c->number, now + RETRY_PAUSE});
        else
            ReaderEndOf(c).closedAt = 0;
        Finish(c);
        return;
    }
    localLength = sizeof local;
    getsockname(c->fd, reinterpret_cast<sockaddr*>(&local), &localLength);
    c->localPort = ntohs(local.sin_port);
    c->connected = true;
    c->requested = now;
    c->nextByte = now + m_Settings.postEveryMs / 1000.0;

    epoll_event event{};
    event.events = IsReader(c->kind) ? 0 : EPOLLIN | EPOLLRDHUP;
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
    case Kind::Probe:
        request = "GET " + s.probePath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        break;
    default:
        request = "GET " + s.bigPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        break;
    }
    // A fresh socket's buffer takes a head whole; a failure shows as the close.
    send(c->fd, request.data(), request.size(), MSG_NOSIGNAL);
}

// Reads what has come, limit bytes at most (-1: all); the end of the stream
// or a reset ends the connection.
void WaitingLoad::ReadAvailable(Connection* c, long long limit, double now)
{
    static char buffer[65536];
    long long left = limit < 0 ? LLONG_MAX : limit;
    while (left > 0)
    {
        size_t want = static_cast<size_t>(std::min<long long>(left, sizeof buffer));
        ssize_t n = recv(c->fd, buffer, want, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0)
        {
            OnServerEnded(c, now, !Delivered(c, 0), 0);
            return;
        }
        Absorb(c, buffer, static_cast<size_t>(n));
        left -= n;
        c->allowance -= static_cast<double>(n);
        if (c->kind == Kind::Probe && c->total >= 0 && c->received >= c->total)
        {
            OnServerEnded(c, now, false, 0);
            return;
        }
    }
}

// Whether the whole answer has come, or would with the bytes still queued.
bool WaitingLoad::Delivered(const Connection* c, long long queued)
{
    return c->total >= 0 && c->received + queued >= c->total;
}

ReaderEnd& WaitingLoad::ReaderEndOf(const Connection* c)
{
    return (c->kind == Kind::Steady ? m_SteadyEnds : m_SilentEnds)[c->number];
}

void WaitingLoad::Absorb(Connection* c, const char* data, size_t length)
{
    c->received += static_cast<long long>(length);
    m_Counts[static_cast<int>(c->kind)].bytesRead += static_cast<long long>(length);
    if (c->headDone || c->head.size() >= MAX_HEAD)
        return;
    size_t take = std::min(length, MAX_HEAD - c->head.size());
    c->head.append(data, take);
    size_t end = c->head.find("\r\n\r\n");
    if (end == std::string::npos)
        return;
    c->headDone = true;
    c->head.resize(end + 4);
    if (c->head.compare(0, 5, "HTTP/") == 0 && c->head.size() > 12)
        c->status = atoi(c->head.c_str() + 9);
    std::string lower = c->head;
    for (char& ch : lower)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    size_t at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos)
        c->total = static_cast<long long>(c->head.size()) + atoll(lower.c_str() + at + 17);
}

// The server closed the connection (or reset it): cut tells whether it went
// before everything it owed, queued how much of that was still on the way.
void WaitingLoad::OnServerEnded(Connection* c, double now, bool cut, long long queued)
{
    GroupCounts& counts = m_Counts[static_cast<int>(c->kind)];
    double open = now - c->requested;
    switch (c->kind)
    {
    case Kind::Probe:
        // A whole 200 answer, by its length or, without one, by the close.
        if (c->status == 200 && (c->total < 0 ? c->headDone : c->received >= c->total))
            m_ProbeAnswers.push_back(now - c->opened);
        else
            m_ProbeFailures.push_back(now - c->opened);
        NoteProbeTime(c, now);
        break;
    case Kind::Steady:
    case Kind::Silent:
    {
        ReaderEnd& end = ReaderEndOf(c);
        end.closedAt = open;
        end.queued = queued;
        end.read = c->received;
        if (cut)
            counts.closedByServer++;
        break;
    }
    default:
        if (c->kind != Kind::Reader || cut)
        {
            counts.closedByServer++;
            counts.openSeconds += open;
            if (counts.firstClose < 0 || open < counts.firstClose)
                counts.firstClose = open;
        }
        break;
    }
    Finish(c);
    if (IsReopened(c->kind) && now < m_Start + m_Settings.seconds)
        Open(c->kind, c->number, now);
}

// Keeps when the slowest probe so far was sent, to tell a stall at the start from one later,
// and how long its connect took, to tell a full listen queue from a slow answer.
void WaitingLoad::NoteProbeTime(const Connection* c, double now)
{
    if (now - c->opened > m_LongestProbe)
    {
        m_LongestProbe = now - c->opened;
        m_LongestProbeAt = c->opened - m_Start;
        m_LongestProbeConnect = (c->connected ? c->requested : now) - c->opened;
    }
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
            ReadAvailable(c, static_cast<long long>(c->allowance), now);
    }
}

// Finds readers whose server side is no longer established: the server closed
// (or reset) them, whatever is still queued toward the reader.
void WaitingLoad::ScanServerSides(double now)
{
    FILE* table = fopen("/proc/net/tcp", "re");
    if (!table)
        return;
    std::unordered_map<uint64_t, ServerSide> sides;
    char line[512];
    while (fgets(line, sizeof line, table))
    {
        unsigned localAddress, localPort, remoteAddress, remotePort, state;
        unsigned long sendQueue, receiveQueue;
        if (sscanf(line, "%*d: %x:%x %x:%x %x %lx:%lx", &localAddress, &localPort, &remoteAddress, &remotePort,
                   &state, &sendQueue, &receiveQueue) != 7)
            continue;
        // Addresses are printed as the kernel holds them: network order.
        if (localAddress != htonl(SERVER_ADDRESS) || localPort != static_cast<unsigned>(m_Settings.port))
            continue;
        uint64_t key = (static_cast<uint64_t>(ntohl(remoteAddress)) << 16) | remotePort;
        sides[key] = {static_cast<int>(state), static_cast<long long>(sendQueue)};
    }
    fclose(table);

    for (size_t i = 0; i < m_Connections.size(); ++i)
    {
        Connection* c = m_Connections[i].get();
        if (c->closed || !c->connected || !IsReader(c->kind) || c->serverFinished)
            continue;
        auto found = sides.find((static_cast<uint64_t>(c->source) << 16) | c->localPort);
        if (found != sides.end() && found->second.state == TCP_ESTABLISHED_STATE)
        {
            c->serverSeen = true;
            continue;
        }
        if (!c->serverSeen)
            continue;
        int waiting = 0;
        ioctl(c->fd, SIOCINQ, &waiting);
        long long queued = waiting + (found != sides.end() ? found->second.sendQueue : 0);
        if (Delivered(c, queued))
        {
            c->serverFinished = true;   // everything went out; the reader reads on to the end
            continue;
        }
        OnServerEnded(c, now, true, queued);
    }
}

int WaitingLoad::Run()
{
    const Settings& s = m_Settings;
    m_Epoll = epoll_create1(EPOLL_CLOEXEC);
    m_SteadyEnds.resize(s.steady);
    m_SilentEnds.resize(s.silent);
    m_Start = Now();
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
    const bool readers = s.readers + s.steady + s.silent > 0;

    double nextProbe = m_Start + s.probeAfter;
    double lastRead = m_Start;
    double nextScan = m_Start + SCAN_TICK;
    std::vector<epoll_event> events(1024);
    for (;;)
    {
        double now = Now();
        if (now >= end)
            break;
        int n = epoll_wait(m_Epoll, events.data(), static_cast<int>(events.size()), 20);
        now = Now();
        for (int i = 0; i < n; ++i)
            OnEvent(static_cast<Connection*>(events[i].data.ptr), events[i].events, now);

        while (s.probeEveryMs > 0 && now >= nextProbe && nextProbe < end)
        {
            Open(Kind::Probe, 0, now);
            nextProbe += s.probeEveryMs / 1000.0;
        }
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
    Report(Now());
    return 0;
}

void WaitingLoad::Report(double now)
{
    const Settings& s = m_Settings;
    // Probes still waiting count with the time they have waited so far.
    std::vector<double> waits = m_ProbeAnswers;
    waits.insert(waits.end(), m_ProbeFailures.begin(), m_ProbeFailures.end());
    long unanswered = 0;
    double longestOpen = 0;
    for (auto& c : m_Connections)
    {
        if (c->closed || c->kind != Kind::Probe)
            continue;
        unanswered++;
        waits.push_back(now - c->opened);
        NoteProbeTime(c.get(), now);
        longestOpen = std::max(longestOpen, now - c->opened);
    }
    long missed = static_cast<long>(m_ProbeFailures.size());
    for (double t : m_ProbeAnswers)
        missed += t > s.probeLimit;
    for (auto& c : m_Connections)
        if (!c->closed && c->kind == Kind::Probe && now - c->opened > s.probeLimit)
            missed++;
    double longest = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
    printf("probes sent=%ld answered=%zu failed=%zu unanswered=%ld missed=%ld max=%.3f p99=%.3f max_unanswered=%d "
           "longest_at=%.1f longest_connect=%.3f\n",
           m_ProbesSent, m_ProbeAnswers.size(), m_ProbeFailures.size(), unanswered, missed, longest,
           Percentile99(waits), unanswered > 0 && longestOpen >= longest ? 1 : 0, m_LongestProbeAt,
           m_LongestProbeConnect);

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
    for (auto& c : m_Connections)
    {
        if (c->closed || !(c->kind == Kind::Steady || c->kind == Kind::Silent))
            continue;
        ReaderEndOf(c.get()).read = c->received;
    }
    for (size_t i = 0; i < m_SteadyEnds.size(); ++i)
        printf("steady number=%zu closed_at=%.1f queued=%lld read=%lld\n", i, m_SteadyEnds[i].closedAt,
               m_SteadyEnds[i].queued, m_SteadyEnds[i].read);
    for (size_t i = 0; i < m_SilentEnds.size(); ++i)
        printf("silent number=%zu closed_at=%.1f queued=%lld read=%lld\n", i, m_SilentEnds[i].closedAt,
               m_SilentEnds[i].queued, m_SilentEnds[i].read);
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
    WaitingLoad load(settings);
    return load.Run();
}
