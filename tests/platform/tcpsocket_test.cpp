// The focus of this file is the TCP socket and listener: exchanges over loopback
// and local pairs, time-outs, peers that close or go, the process's stop,
// address parsing and name lookup, and accepting.
#include "Clock.h"
#include "EventPoll.h"
#include "ProcessStopReset.h"
#include "TcpListener.h"
#include "TcpSocket.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// A connected pair over 127.0.0.1: client side and accepted side.
struct LoopbackPair
{
    TcpListener listener;
    TcpSocket client;
    TcpSocket server;

    LoopbackPair()
    {
        EXPECT_TRUE(listener.Listen(TcpSocket::LoopbackAddress(), 0));
        EXPECT_TRUE(client.Connect(TcpSocket::LoopbackAddress(), listener.GetPort(), 5000));
        EXPECT_EQ(TcpListener::Accepted, listener.Accept(server, 5000));
    }
};

// A connected pair over 127.0.0.1 whose client has a small receive buffer
// and reads nothing unless told: what the server writes past the client's
// window stays with the server's kernel, not yet sent. The server's send
// buffer is set, not left to the machine's defaults and their growth, so
// that it holds many times the client's window.
struct SlowReaderPair
{
    static const int READER_BUFFER = 4096;
    static const int SENDER_BUFFER = 128 * 1024;   // the kernel doubles it, up to its own limit

    TcpListener listener;
    TcpSocket client;
    TcpSocket server;

    SlowReaderPair()
    {
        const int small = READER_BUFFER;
        const int large = SENDER_BUFFER;
        EXPECT_TRUE(listener.Listen(TcpSocket::LoopbackAddress(), 0));
        EXPECT_TRUE(client.Create());
        EXPECT_EQ(setsockopt(client.GetHandle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
        EXPECT_TRUE(client.Connect(TcpSocket::LoopbackAddress(), listener.GetPort(), 5000));
        EXPECT_EQ(TcpListener::Accepted, listener.Accept(server, 5000));
        EXPECT_EQ(setsockopt(server.GetHandle(), SOL_SOCKET, SO_SNDBUF, &large, sizeof(large)), 0);
    }

    // Writes without waiting until the server's kernel takes no more; the
    // bytes written.
    long long FillServer()
    {
        const std::string block(64 * 1024, 'w');
        long long written = 0;
        for (int n; (n = server.SendNow(block.data(), static_cast<int>(block.size()))) > 0;)
            written += n;
        return written;
    }
};

bool IsCloseOnExec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC);
}

std::atomic<int> g_SigPipes{0};
void CountSigPipe(int)
{
    ++g_SigPipes;
}
}

TEST(TcpSocket, NoSocketIsMinusOne)
{
    TcpSocket s;
    EXPECT_EQ(-1, TcpSocket::NO_SOCKET);
    EXPECT_EQ(TcpSocket::NO_SOCKET, s.GetHandle());
    EXPECT_FALSE(s.IsOpen());
    char c;
    EXPECT_EQ(-1, s.Receive(&c, 1));
    EXPECT_EQ(-1, s.Send("x", 1));
    EXPECT_EQ(TcpSocket::WaitFailed, s.WaitReadable(0));
}

TEST(TcpSocket, ExchangesBytesBothWaysWithMatchingAddresses)
{
    LoopbackPair p;
    ASSERT_TRUE(p.server.IsOpen());

    uint32_t clientLocal = 0, serverPeer = 0, serverLocal = 0, clientPeer = 0;
    uint16_t clientLocalPort = 0, serverPeerPort = 0, serverLocalPort = 0, clientPeerPort = 0;
    ASSERT_TRUE(p.client.GetLocalAddress(&clientLocal, &clientLocalPort));
    ASSERT_TRUE(p.server.GetPeerAddress(&serverPeer, &serverPeerPort));
    ASSERT_TRUE(p.server.GetLocalAddress(&serverLocal, &serverLocalPort));
    ASSERT_TRUE(p.client.GetPeerAddress(&clientPeer, &clientPeerPort));
    EXPECT_EQ(clientLocal, serverPeer);
    EXPECT_EQ(clientLocalPort, serverPeerPort);
    EXPECT_EQ(TcpSocket::LoopbackAddress(), serverLocal);
    EXPECT_EQ(p.listener.GetPort(), serverLocalPort);
    EXPECT_EQ(p.listener.GetPort(), clientPeerPort);

    EXPECT_EQ(5, p.client.SendAll("hello", 5, 1000));
    char buf[16] = {};
    ASSERT_EQ(TcpSocket::WaitReady, p.server.WaitReadable(2000));
    EXPECT_EQ(5, p.server.Receive(buf, sizeof(buf)));
    EXPECT_STREQ("hello", buf);

    EXPECT_EQ(3, p.server.Send("abc", 3));
    ASSERT_EQ(TcpSocket::WaitReady, p.client.WaitReadable(2000));
    EXPECT_EQ(3, p.client.Receive(buf, sizeof(buf)));
    EXPECT_EQ(0, std::memcmp(buf, "abc", 3));
}

TEST(TcpSocket, EveryDescriptorIsCloseOnExec)
{
    LoopbackPair p;
    EXPECT_TRUE(IsCloseOnExec(p.listener.GetHandle()));
    EXPECT_TRUE(IsCloseOnExec(p.client.GetHandle()));
    EXPECT_TRUE(IsCloseOnExec(p.server.GetHandle()));
    TcpSocket fresh;
    ASSERT_TRUE(fresh.Create());
    EXPECT_TRUE(IsCloseOnExec(fresh.GetHandle()));
}

TEST(TcpSocket, LocalPairCarriesBytesBothWaysAndEndOfInput)
{
    TcpSocket a;
    TcpSocket b;
    ASSERT_TRUE(TcpSocket::CreateLocalPair(a, b));
    EXPECT_TRUE(IsCloseOnExec(a.GetHandle()));
    EXPECT_TRUE(IsCloseOnExec(b.GetHandle()));
    EXPECT_EQ(3, b.SendAll("abc", 3, 1000));
    ASSERT_TRUE(b.Shutdown(TcpSocket::ShutdownSend));
    char buf[4];
    ASSERT_EQ(TcpSocket::WaitReady, a.WaitReadable(2000));
    EXPECT_EQ(3, a.Receive(buf, sizeof(buf)));
    EXPECT_EQ(0, std::memcmp(buf, "abc", 3));
    EXPECT_EQ(0, a.Receive(buf, sizeof(buf)));
    EXPECT_EQ(2, a.SendAll("ok", 2, 1000));
    ASSERT_EQ(TcpSocket::WaitReady, b.WaitReadable(2000));
    EXPECT_EQ(2, b.Receive(buf, sizeof(buf)));
}

// A socket marked to stop with the process ends a wait without limit at the
// process's stop, and every wait after it; an unmarked one waits on.
TEST(TcpSocket, MarkedSocketsStopWithTheProcess)
{
    ProcessStopReset reset;
    TcpSocket marked;
    TcpSocket markedPeer;
    ASSERT_TRUE(TcpSocket::CreateLocalPair(marked, markedPeer));
    marked.SetStopsWithProcess(true);
    LoopbackPair plain;
    TcpSocket::WaitResult waited = TcpSocket::WaitReady;
    Thread waiter;
    ASSERT_TRUE(waiter.Start([&] { waited = marked.WaitReadable(-1); }));

    ProcessStop::Request();
    waiter.Join();
    EXPECT_EQ(TcpSocket::WaitFailed, waited);
    EXPECT_EQ(TcpSocket::WaitFailed, marked.WaitWritable(1000));
    EXPECT_EQ(TcpSocket::WaitTimedOut, plain.server.WaitReadable(50));
    EXPECT_EQ(TcpSocket::WaitReady, plain.server.WaitWritable(1000));
    ProcessStop::Reset();
    EXPECT_EQ(TcpSocket::WaitReady, marked.WaitWritable(1000));
}

TEST(TcpSocket, ReadableWaitTimesOutWhenPeerIsSilent)
{
    LoopbackPair p;
    uint64_t start = Clock::TickMs();
    EXPECT_EQ(TcpSocket::WaitTimedOut, p.server.WaitReadable(100));
    EXPECT_GE(Clock::TickMs() - start, 90u);
}

TEST(TcpSocket, PeerCloseReadsAsEndOfInput)
{
    LoopbackPair p;
    p.client.Close();
    ASSERT_EQ(TcpSocket::WaitReady, p.server.WaitReadable(2000));
    char c;
    EXPECT_EQ(0, p.server.Receive(&c, 1));
}

// The bytes sent before the close arrive either way; what follows them is an
// end of input after an orderly close, a failure after a reset.
TEST(TcpSocket, ResetOnCloseReachesThePeerAsAFailure)
{
    for (bool reset : {false, true})
    {
        LoopbackPair p;
        ASSERT_EQ(4, p.server.SendAll("part", 4, 1000));
        if (reset)
        {
            ASSERT_TRUE(p.server.SetResetOnClose());
        }
        p.server.Close();
        std::string got;
        char buf[16];
        int last = 1;
        while (p.client.WaitReadable(5000) == TcpSocket::WaitReady &&
               (last = p.client.Receive(buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(last));
        EXPECT_EQ(got, "part") << (reset ? "reset" : "orderly close");
        EXPECT_EQ(last, reset ? -1 : 0) << (reset ? "reset" : "orderly close");
    }
    EXPECT_FALSE(TcpSocket().SetResetOnClose());
}

// A stop cutting a connection another thread owns: the peer sees a failure,
// not an end of input, and the owner's next send fails (without a signal)
// while its handle stays open until it closes it.
TEST(TcpSocket, AbortResetsAConnectionItsOwnerStillHolds)
{
    LoopbackPair p;
    ASSERT_EQ(4, p.server.SendAll("part", 4, 1000));
    ASSERT_TRUE(TcpSocket::Abort(p.server.GetHandle()));
    int last = 1;
    char buf[16];
    while (p.client.WaitReadable(5000) == TcpSocket::WaitReady && (last = p.client.Receive(buf, sizeof buf)) > 0)
    {
    }
    EXPECT_EQ(last, -1);

    g_SigPipes = 0;
    void (*old)(int) = std::signal(SIGPIPE, CountSigPipe);
    EXPECT_EQ(-1, p.server.Send("more", 4));
    std::signal(SIGPIPE, old);
    EXPECT_EQ(0, g_SigPipes.load());
    EXPECT_TRUE(IsCloseOnExec(p.server.GetHandle())) << "the handle stays open";
    EXPECT_FALSE(TcpSocket::Abort(TcpSocket::NO_SOCKET));
}

TEST(TcpSocket, ShutdownOfSendingSideKeepsTheOtherDirection)
{
    LoopbackPair p;
    ASSERT_TRUE(p.client.Shutdown(TcpSocket::ShutdownSend));
    char c;
    ASSERT_EQ(TcpSocket::WaitReady, p.server.WaitReadable(2000));
    EXPECT_EQ(0, p.server.Receive(&c, 1));
    EXPECT_EQ(2, p.server.SendAll("ok", 2, 1000));
    ASSERT_EQ(TcpSocket::WaitReady, p.client.WaitReadable(2000));
    char buf[2];
    EXPECT_EQ(2, p.client.Receive(buf, 2));
}

TEST(TcpSocket, SendToPeerThatHasGoneFailsWithoutSigPipe)
{
    LoopbackPair p;
    // Counted here, so a send that raised it shows (and does not end the
    // test program).
    g_SigPipes = 0;
    void (*old)(int) = std::signal(SIGPIPE, CountSigPipe);
    p.server.Close();

    std::vector<char> block(64 * 1024, 'x');
    int result = 0;
    // The first send may still be taken before the reset arrives.
    for (int i = 0; i < 50; ++i)
    {
        result = p.client.SendAll(block.data(), static_cast<int>(block.size()), 1000);
        if (result < static_cast<int>(block.size()))
            break;
        Thread::Sleep(10);
    }
    int single = p.client.Send(block.data(), static_cast<int>(block.size()));
    std::signal(SIGPIPE, old);

    EXPECT_LT(result, static_cast<int>(block.size()));
    EXPECT_EQ(-1, single);
    EXPECT_EQ(0, g_SigPipes.load());
    EXPECT_TRUE(p.client.HasFailed());

    // The failure belongs to the connection: it moves with it, also into a
    // socket that held another connection, and leaves the one moved from.
    TcpSocket other;
    TcpSocket otherPeer;
    ASSERT_TRUE(TcpSocket::CreateLocalPair(other, otherPeer));
    EXPECT_FALSE(other.HasFailed());
    other = std::move(p.client);
    EXPECT_TRUE(other.HasFailed());
    EXPECT_FALSE(p.client.HasFailed());
}

TEST(TcpSocket, SendAllGivesUpWhenPeerStopsReading)
{
    LoopbackPair p;
    // The peer never reads: once both buffers are full the wait runs out.
    std::vector<char> block(64 * 1024 * 1024, 'y');
    int sent = p.client.SendAll(block.data(), static_cast<int>(block.size()), 200);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int>(block.size()));
    EXPECT_FALSE(p.client.HasFailed()) << "a wait that ran out is no failure of the connection";
}

TEST(TcpSocket, ConnectToPortWithoutListenerFails)
{
    uint16_t port;
    {
        TcpListener l;
        ASSERT_TRUE(l.Listen(TcpSocket::LoopbackAddress(), 0));
        port = l.GetPort();
    }
    TcpSocket s;
    EXPECT_FALSE(s.Connect(TcpSocket::LoopbackAddress(), port, 2000));
}

TEST(TcpSocket, WaitsWorkOnDescriptorsAbove1024)
{
    rlimit rl;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &rl));
    const rlim_t want = 2100;
    if (rl.rlim_cur < want)
    {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max == RLIM_INFINITY || rl.rlim_max >= want ? want : rl.rlim_max;
        if (raised.rlim_cur < want || setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "cannot raise the descriptor limit";
    }

    LoopbackPair p;
    int high = fcntl(p.server.GetHandle(), F_DUPFD_CLOEXEC, 2000);
    ASSERT_GE(high, 2000);
    TcpSocket server(high);
    p.server.Close();

    EXPECT_EQ(TcpSocket::WaitTimedOut, server.WaitReadable(50));
    EXPECT_EQ(4, p.client.SendAll("ping", 4, 1000));
    ASSERT_EQ(TcpSocket::WaitReady, server.WaitReadable(2000));
    char buf[4];
    EXPECT_EQ(4, server.Receive(buf, 4));
    EXPECT_EQ(TcpSocket::WaitReady, server.WaitWritable(1000));
    EXPECT_EQ(4, server.SendAll(buf, 4, 1000));
    server.Close();
    setrlimit(RLIMIT_NOFILE, &rl);
}

TEST(TcpSocket, ParsesOnlyDottedAddresses)
{
    struct Case
    {
        const char* text;
        bool ok;
        unsigned char bytes[4];
    } cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"192.168.10.254", true, {192, 168, 10, 254}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"256.0.0.1", false, {}},
        {"localhost", false, {}},
        {"", false, {}},
        {"1.2.3", false, {}},
    };
    for (const Case& c : cases)
    {
        uint32_t a = 0xFFFFFFFF;
        EXPECT_EQ(c.ok, TcpSocket::ParseAddress(c.text, &a)) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(0, std::memcmp(&a, c.bytes, 4)) << c.text;
        }
    }
    EXPECT_FALSE(TcpSocket::ParseAddress(nullptr, nullptr));
}

TEST(TcpSocket, ResolvesNamesAndDottedAddresses)
{
    uint32_t a = 0;
    EXPECT_TRUE(TcpSocket::Resolve("127.0.0.1", &a));
    EXPECT_EQ(TcpSocket::LoopbackAddress(), a);

    a = 0;
    EXPECT_TRUE(TcpSocket::Resolve("localhost", &a));
    EXPECT_EQ(127, reinterpret_cast<unsigned char*>(&a)[0]);

    EXPECT_FALSE(TcpSocket::Resolve("no-such-host.invalid", &a));
    EXPECT_FALSE(TcpSocket::Resolve("", &a));
    EXPECT_FALSE(TcpSocket::Resolve(nullptr, &a));
}

TEST(TcpListener, AcceptTimesOutAndStopWakesAWaitingAccept)
{
    TcpListener l;
    ASSERT_TRUE(l.Listen(TcpSocket::LoopbackAddress(), 0));
    EXPECT_NE(0, l.GetPort());

    TcpSocket client;
    EXPECT_EQ(TcpListener::TimedOut, l.Accept(client, 50));
    EXPECT_FALSE(client.IsOpen());

    std::atomic<int> result{-1};
    Thread t;
    ASSERT_TRUE(t.Start([&] {
        TcpSocket s;
        result = l.Accept(s, -1);
    }));
    Thread::Sleep(50);
    l.Stop();
    t.Join();
    EXPECT_EQ(TcpListener::Stopped, result.load());
    EXPECT_EQ(TcpListener::Stopped, l.Accept(client, 1000));
}

TEST(TcpListener, AcceptsManyConnectionsInTurn)
{
    TcpListener l;
    ASSERT_TRUE(l.Listen(0, 0));   // every address, port of the system's choosing
    std::vector<TcpSocket> clients(5);
    for (TcpSocket& c : clients)
        ASSERT_TRUE(c.Connect(TcpSocket::LoopbackAddress(), l.GetPort(), 2000));
    for (size_t i = 0; i < clients.size(); ++i)
    {
        TcpSocket s;
        ASSERT_EQ(TcpListener::Accepted, l.Accept(s, 2000));
        EXPECT_TRUE(s.IsOpen());
    }
}

TEST(TcpListener, AcceptGivesThePeersAddressAndPort)
{
    TcpListener l;
    ASSERT_TRUE(l.Listen(0, 0));
    // From another local address than the one connected to, on a known port.
    uint32_t from = 0;
    ASSERT_TRUE(TcpSocket::ParseAddress("127.0.0.2", &from));
    TcpSocket client;
    ASSERT_TRUE(client.Create());
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = from;
    ASSERT_EQ(0, ::bind(client.GetHandle(), reinterpret_cast<sockaddr*>(&local), sizeof(local)));
    ASSERT_TRUE(client.Connect(TcpSocket::LoopbackAddress(), l.GetPort(), 2000));
    uint16_t clientPort = 0;
    ASSERT_TRUE(client.GetLocalAddress(nullptr, &clientPort));

    TcpSocket s;
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_EQ(TcpListener::Accepted, l.Accept(s, 2000, &address, &port));
    EXPECT_EQ(address, from);
    EXPECT_EQ(port, clientPort);
    EXPECT_TRUE(IsCloseOnExec(s.GetHandle()));
    uint32_t peer = 0;
    ASSERT_TRUE(s.GetPeerAddress(&peer, nullptr));
    EXPECT_EQ(peer, address);
}

TEST(TcpSocket, ReceiveNowNeverWaits)
{
    LoopbackPair p;
    char buffer[16];
    EXPECT_EQ(TcpSocket::RECEIVE_EMPTY, p.server.ReceiveNow(buffer, sizeof(buffer)));
    ASSERT_EQ(3, p.client.SendAll("abc", 3, 2000));
    ASSERT_EQ(TcpSocket::WaitReady, p.server.WaitReadable(2000));
    EXPECT_EQ(3, p.server.ReceiveNow(buffer, sizeof(buffer)));
    EXPECT_EQ(0, std::memcmp(buffer, "abc", 3));
    EXPECT_EQ(TcpSocket::RECEIVE_EMPTY, p.server.ReceiveNow(buffer, sizeof(buffer)));
    p.client.Close();
    ASSERT_EQ(TcpSocket::WaitReady, p.server.WaitReadable(2000));
    EXPECT_EQ(0, p.server.ReceiveNow(buffer, sizeof(buffer)));
    TcpSocket none;
    EXPECT_EQ(-1, none.ReceiveNow(buffer, sizeof(buffer)));
}

TEST(TcpListener, SecondListenerOnABusyPortFails)
{
    TcpListener a, b;
    ASSERT_TRUE(a.Listen(TcpSocket::LoopbackAddress(), 0));
    EXPECT_FALSE(b.Listen(TcpSocket::LoopbackAddress(), a.GetPort()));
    EXPECT_FALSE(b.IsListening());
    EXPECT_EQ(0, b.GetPort());
    TcpSocket c;
    EXPECT_EQ(TcpListener::Stopped, b.Accept(c, 0));
}

// What the kernel has not sent yet of what was written: a reader whose window
// is full leaves bytes unsent, and once ReportWritableOnceSent is set the
// socket (its own wait and an event poll alike) reports room only when the
// reader has taken them and nothing is left unsent, not as soon as part is
// taken and the send buffer has room. A reset with bytes unsent ends the wait
// as a failure. The loop's hold of an answer written whole rests on this
// behaviour of the kernel.
TEST(TcpSocket, WritableOnceSentMeansNothingIsLeftUnsent)
{
    SlowReaderPair p;
    const long long written = p.FillServer();
    // Far more than the reader's window, which is what its buffer holds.
    ASSERT_GT(written, 16 * SlowReaderPair::READER_BUFFER);
    ASSERT_GT(p.server.NotSentBytes(), 0) << "the reader's window takes all of " << written << " bytes";
    EXPECT_GE(p.server.UnsentBytes(), p.server.NotSentBytes()) << "bytes on their way count there too";
    ASSERT_TRUE(p.server.ReportWritableOnceSent());

    // All but half is taken (still several windows) and what was sent is
    // acknowledged: the send buffer has room again, but bytes are unsent.
    const long long leave = written / 2;
    std::vector<char> buffer(65536);
    long long got = 0;
    while (got < written - leave && p.client.WaitReadable(30000) == TcpSocket::WaitReady)
    {
        const long long want = std::min<long long>(written - leave - got, static_cast<long long>(buffer.size()));
        const int n = p.client.Receive(buffer.data(), static_cast<int>(want));
        if (n <= 0)
            break;
        got += n;
    }
    ASSERT_EQ(got, written - leave);
    for (int i = 0; i < 3000 && p.server.UnsentBytes() != p.server.NotSentBytes(); i++)   // a hang guard
        Thread::Sleep(10);
    ASSERT_EQ(p.server.UnsentBytes(), p.server.NotSentBytes()) << "nothing on its way";
    ASSERT_GT(p.server.NotSentBytes(), 0);
    EXPECT_EQ(p.server.WaitWritable(0), TcpSocket::WaitTimedOut);
    EXPECT_EQ(p.server.WaitAllSent(0), TcpSocket::SentWait::TimedOut);
    EventPoll poll;
    ASSERT_TRUE(poll.Open());
    int watched = 0;
    ASSERT_TRUE(poll.Watch(p.server.GetHandle(), EventPoll::WRITABLE, &watched));
    EventPoll::Ready ready[1];
    EXPECT_EQ(poll.Wait(ready, 1, 0), 0);

    // The reader takes everything: all has left the server's kernel.
    std::thread reader([&] {
        while (got < written && p.client.WaitReadable(30000) == TcpSocket::WaitReady)
        {
            const int n = p.client.Receive(buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0)
                break;
            got += n;
        }
        EXPECT_EQ(got, written);
    });
    EXPECT_EQ(poll.Wait(ready, 1, 30000), 1) << "a hang guard";   // the loop's wake-up
    EXPECT_EQ(p.server.WaitAllSent(30000), TcpSocket::SentWait::AllSent);
    EXPECT_EQ(p.server.NotSentBytes(), 0);
    EXPECT_EQ(p.server.WaitWritable(0), TcpSocket::WaitReady);
    reader.join();

    // Bytes unsent again, then the reader resets.
    ASSERT_GT(p.FillServer(), 0);
    ASSERT_GT(p.server.NotSentBytes(), 0);
    ASSERT_TRUE(p.client.SetResetOnClose());
    p.client.Close();
    EXPECT_EQ(p.server.WaitAllSent(30000), TcpSocket::SentWait::Failed);
    poll.Forget(p.server.GetHandle());
}

// Where the system keeps no such count (a local pair), nothing is waited for.
TEST(TcpSocket, NotSentBytesIsUnknownOnALocalPair)
{
    TcpSocket a;
    TcpSocket b;
    ASSERT_TRUE(TcpSocket::CreateLocalPair(a, b));
    ASSERT_EQ(a.SendAll("abc", 3, 1000), 3);
    EXPECT_EQ(a.NotSentBytes(), -1);
    EXPECT_EQ(a.WaitAllSent(0), TcpSocket::SentWait::AllSent);
    EXPECT_EQ(TcpSocket().NotSentBytes(), -1);
}
