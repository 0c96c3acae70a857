// The focus of this file is the buffered socket over a loopback pair: line and
// block reads, deadlines, the receive hook, sends that block or fail, and
// connecting by address and by name.
#include "CSocket.h"
#include "CStr.h"
#include "ErrorCodes.h"
#include "FileReader.h"
#include "PendingOutput.h"
#include "PendingOutputSupport.h"
#include "TcpListener.h"
#include "TcpSocket.h"
#include "TempDir.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace
{
// A CSocket on the accepted side of a loopback connection, and the plain
// socket of its peer, which the tests use to feed it.
class SocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Connect();
    }

    // A fresh connection in place of the one held.
    void Connect()
    {
        m_pSocket.reset();
        m_Peer.Close();
        ASSERT_TRUE(m_Listener.Listen(TcpSocket::LoopbackAddress(), 0));
        ASSERT_TRUE(m_Peer.Connect(TcpSocket::LoopbackAddress(), m_Listener.GetPort(), 5000));
        TcpSocket accepted;
        ASSERT_EQ(TcpListener::Accepted, m_Listener.Accept(accepted, 5000));
        m_pSocket.reset(new CSocket(accepted.Release()));
        // Short waits: a silent peer ends the input quickly.
        ASSERT_TRUE(m_pSocket->SetTimeoutMs(150));
    }

    // Both ends' kernel buffers small (64 KiB asked, twice that given), so
    // that what the connection takes before its peer reads does not hang on
    // the machine's settings: where buffers start large, or grow freely, it
    // may take megabytes.
    void KeepBuffersSmall()
    {
        const int small = 64 * 1024;
        ASSERT_EQ(setsockopt(m_pSocket->GetHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
        ASSERT_EQ(setsockopt(m_Peer.GetHandle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
    }

    void PeerSends(const std::string& bytes)
    {
        ASSERT_EQ(static_cast<int>(bytes.size()), m_Peer.SendAll(bytes.data(), static_cast<int>(bytes.size()), 5000));
    }

    // Sends and waits until it has reached the socket, so one receive takes
    // it whole: a short send travels in one segment, which arrives at once.
    void PeerSendsInOneBlock(const std::string& bytes)
    {
        PeerSends(bytes);
        ASSERT_EQ(TcpSocket::WaitReady, m_pSocket->GetSocket().WaitReadable(30000));
    }

    // Takes what the socket sends until size bytes came or the peer stayed
    // silent for 30 s (a hang guard, far past any pause a busy machine
    // makes); run on a thread of its own while the socket sends.
    void PeerReads(std::string& got, size_t size)
    {
        std::vector<char> buf(65536);
        while (got.size() < size && m_Peer.WaitReadable(30000) == TcpSocket::WaitReady)
        {
            int r = m_Peer.Receive(buf.data(), static_cast<int>(buf.size()));
            if (r <= 0)
                break;
            got.append(buf.data(), r);
        }
    }

    TcpListener m_Listener;
    TcpSocket m_Peer;
    std::unique_ptr<CSocket> m_pSocket;
};

struct HookLog
{
    std::vector<uint32_t> calls;
    bool allow = true;
};

bool RecordHook(void* user, uint32_t bytes)
{
    HookLog* log = static_cast<HookLog*>(user);
    log->calls.push_back(bytes);
    return log->allow;
}

std::atomic<int> g_SigPipes{0};
void CountSigPipe(int)
{
    ++g_SigPipes;
}
}

TEST_F(SocketTest, RequestLineThenSilenceEndsTheInput)
{
    PeerSends("GET / HTTP/1.0\r\n");
    char line[1024];
    ASSERT_NE(nullptr, m_pSocket->ReadLine(line, sizeof(line)));
    EXPECT_STREQ("GET / HTTP/1.0\r\n", line);

    // The peer stays silent: the wait runs out, the input ends.
    char* r = m_pSocket->ReadLine(line, sizeof(line));
    ASSERT_EQ(line, r);
    EXPECT_STREQ("", line);
    EXPECT_TRUE(m_pSocket->IsClosed());
    EXPECT_EQ(nullptr, m_pSocket->ReadLine(line, sizeof(line)));

    // Closed is final even when data arrives later.
    PeerSends("late\n");
    EXPECT_EQ(-1, m_pSocket->ReadByte());
}

TEST_F(SocketTest, LongLineComesInBufferSizedPieces)
{
    std::string text(2000, 'a');
    text += "\n";
    PeerSends(text);
    char line[1024];
    ASSERT_NE(nullptr, m_pSocket->ReadLine(line, sizeof(line)));
    EXPECT_EQ(1023u, std::strlen(line));
    ASSERT_NE(nullptr, m_pSocket->ReadLine(line, sizeof(line)));
    EXPECT_EQ(std::string(977, 'a') + "\n", line);
}

TEST_F(SocketTest, ReadUntilDropsDelimiterAndSizeOneReadsNothing)
{
    PeerSends("key=value;rest");
    char buf[64];
    ASSERT_EQ(buf, m_pSocket->ReadUntil(buf, 1, '=', false));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(0u, m_pSocket->GetUnreadCount());   // nothing was even received

    ASSERT_NE(nullptr, m_pSocket->ReadUntil(buf, sizeof(buf), '=', true));
    EXPECT_STREQ("key", buf);
    ASSERT_NE(nullptr, m_pSocket->ReadUntil(buf, sizeof(buf), ';', false));
    EXPECT_STREQ("value;", buf);
    EXPECT_EQ('r', m_pSocket->ReadByte());
    EXPECT_EQ(nullptr, m_pSocket->ReadUntil(nullptr, 10, ';', false));
    EXPECT_EQ(nullptr, m_pSocket->ReadUntil(buf, 0, ';', false));
}

TEST_F(SocketTest, HighBytesAreOrdinary)
{
    PeerSends("a\xff" "b\n\xff");
    char line[16];
    ASSERT_NE(nullptr, m_pSocket->ReadLine(line, sizeof(line)));
    EXPECT_STREQ("a\xff" "b\n", line);
    EXPECT_EQ(255, m_pSocket->ReadByte());
    EXPECT_EQ(-1, m_pSocket->ReadByte());
}

TEST_F(SocketTest, ReadLineIntoStringWholeLines)
{
    std::string l600(599, 'x');
    l600 += '\n';
    PeerSends(l600 + "second\r\n");
    CStr line;
    ASSERT_TRUE(m_pSocket->ReadLine(line));
    EXPECT_EQ(600, line.GetLength());
    EXPECT_EQ(l600, std::string(line.Str(), line.GetLength()));
    ASSERT_TRUE(m_pSocket->ReadLine(line));
    EXPECT_STREQ("second\r\n", line.Str());
}

TEST_F(SocketTest, ReadLineIntoStringAtTheEndOfInput)
{
    PeerSends("abc");
    m_Peer.Close();
    CStr line;
    ASSERT_TRUE(m_pSocket->ReadLine(line));   // a last line cut short
    EXPECT_STREQ("abc", line.Str());
    EXPECT_FALSE(m_pSocket->ReadLine(line));  // nothing more
    EXPECT_TRUE(line.IsEmpty());
}

TEST_F(SocketTest, ReadLineIntoStringKeepsBytesAfterNul)
{
    PeerSends(std::string("a\0b\n", 4) + "next\n");
    CStr line;
    ASSERT_TRUE(m_pSocket->ReadLine(line));
    ASSERT_EQ(4, line.GetLength());
    EXPECT_EQ(0, std::memcmp(line.GetText(), "a\0b\n", 4));
    ASSERT_TRUE(m_pSocket->ReadLine(line));
    EXPECT_STREQ("next\n", line.Str());
}

TEST_F(SocketTest, ReadLineIntoStringLimit)
{
    struct Case
    {
        int length;   // line feed included
        bool ok;
    } cases[] = {{CSocket::MAX_LINE_LENGTH, true}, {CSocket::MAX_LINE_LENGTH + 1, false}};
    for (const Case& c : cases)
    {
        Connect();
        m_pSocket->SetTimeoutMs(2000);
        Thread writer;
        ASSERT_TRUE(writer.Start([&] {
            std::string text(c.length - 1, 'z');
            text += '\n';
            PeerSends(text);
        }));
        CStr line;
        EXPECT_EQ(c.ok, m_pSocket->ReadLine(line)) << c.length;
        EXPECT_EQ(c.ok ? c.length : 0, line.GetLength()) << c.length;
        writer.Join();
    }
}

TEST_F(SocketTest, ReadStopsAtEndOfInputWithWhatArrived)
{
    PeerSends(std::string(40, 'q'));
    m_Peer.Close();
    char buf[100];
    EXPECT_EQ(40, m_pSocket->Read(buf, 100));
    EXPECT_TRUE(m_pSocket->IsClosed());
    EXPECT_EQ(0, m_pSocket->Read(buf, 100));
}

TEST_F(SocketTest, ReadGathersManyReceives)
{
    std::string data;
    for (int i = 0; i < 20000; ++i)
        data += static_cast<char>('a' + i % 26);
    m_pSocket->SetTimeoutMs(2000);
    Thread writer;
    ASSERT_TRUE(writer.Start([&] {
        for (size_t off = 0; off < data.size(); off += 3000)
        {
            PeerSends(data.substr(off, 3000));
            Thread::Sleep(2);
        }
    }));
    std::vector<char> buf(data.size());
    EXPECT_EQ(static_cast<int>(data.size()), m_pSocket->Read(buf.data(), static_cast<int>(buf.size())));
    EXPECT_EQ(data, std::string(buf.data(), buf.size()));
    writer.Join();
}

TEST_F(SocketTest, ReadWithinEndsATrickleAtItsDeadline)
{
    // A byte every 20 ms never lets one receive wait its whole 150 ms: only
    // the total deadline ends the read.
    std::atomic<bool> stop{false};
    Thread writer;
    ASSERT_TRUE(writer.Start([&] {
        while (!stop)
        {
            m_Peer.SendAll("t", 1, 1000);
            Thread::Sleep(20);
        }
    }));
    char buf[100000];
    int n = m_pSocket->ReadWithin(buf, sizeof(buf), 300);
    stop = true;
    writer.Join();
    EXPECT_LT(n, static_cast<int>(sizeof(buf)));
    EXPECT_TRUE(m_pSocket->TimedOut());
    EXPECT_TRUE(m_pSocket->IsClosed());
    EXPECT_EQ(0, m_pSocket->ReadWithin(buf, 10, 300));
    // The time-out set for later receives and sends is left as it was.
    EXPECT_EQ(150, m_pSocket->GetTimeoutMs());
}

TEST_F(SocketTest, ReadWithinTellsAPeerThatClosedFromADeadline)
{
    PeerSends("abc");
    m_Peer.Close();
    char buf[10];
    EXPECT_EQ(3, m_pSocket->ReadWithin(buf, 10, 5000));
    EXPECT_TRUE(m_pSocket->IsClosed());
    EXPECT_FALSE(m_pSocket->TimedOut());

    Connect();
    PeerSends("0123456789tail");
    EXPECT_EQ(10, m_pSocket->ReadWithin(buf, 10, 5000));
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ('t', m_pSocket->ReadByte());   // nothing beyond n is taken
}

TEST_F(SocketTest, SkipDropsWholeBufferedBlocks)
{
    PeerSendsInOneBlock(std::string(100, 's'));
    m_pSocket->Skip(10);
    EXPECT_EQ(0u, m_pSocket->GetUnreadCount());
    PeerSends("Z");
    EXPECT_EQ('Z', m_pSocket->ReadByte());

    m_Peer.Close();
    m_pSocket->Skip(1000);   // stops at the end of input
    EXPECT_TRUE(m_pSocket->IsClosed());
}

TEST_F(SocketTest, InputWaitingLooksWithoutWaiting)
{
    // The time-out would show: nothing there is an answer at once.
    ASSERT_TRUE(m_pSocket->SetTimeoutMs(60000));
    EXPECT_FALSE(m_pSocket->InputWaiting());
    EXPECT_FALSE(m_pSocket->IsClosed());

    PeerSends("xy");
    ASSERT_EQ(TcpSocket::WaitReady, m_pSocket->GetSocket().WaitReadable(5000));
    EXPECT_TRUE(m_pSocket->InputWaiting());
    EXPECT_EQ('x', m_pSocket->ReadByte());   // what it looked at stays to be read
    EXPECT_TRUE(m_pSocket->InputWaiting());
    EXPECT_EQ('y', m_pSocket->ReadByte());
    EXPECT_FALSE(m_pSocket->InputWaiting());

    // A peer that closed has nothing waiting; looking takes nothing, so the
    // end is still there for the next read.
    m_Peer.Close();
    ASSERT_EQ(TcpSocket::WaitReady, m_pSocket->GetSocket().WaitReadable(5000));
    EXPECT_FALSE(m_pSocket->InputWaiting());
    EXPECT_FALSE(m_pSocket->IsClosed());
    EXPECT_EQ(-1, m_pSocket->ReadByte());
    EXPECT_TRUE(m_pSocket->IsClosed());
    EXPECT_FALSE(m_pSocket->TimedOut());
}

TEST_F(SocketTest, HookSeesEveryReceiveAndItsVetoEndsInput)
{
    HookLog log;
    m_pSocket->m_pHook = RecordHook;
    m_pSocket->m_pHookUser = &log;

    PeerSendsInOneBlock(std::string(300, 'h'));
    char buf[1000];
    EXPECT_EQ(100, m_pSocket->Read(buf, 100));
    ASSERT_EQ(1u, log.calls.size());
    EXPECT_EQ(300u, log.calls[0]);   // before any byte was consumed

    // A veto during Read: the vetoed block is still copied.
    EXPECT_EQ(200, m_pSocket->Read(buf, 200));
    log.allow = false;
    PeerSendsInOneBlock(std::string(500, 'v'));
    EXPECT_EQ(500, m_pSocket->Read(buf, 1000));
    EXPECT_EQ(500u, log.calls.back());
    EXPECT_TRUE(m_pSocket->IsClosed());
}

TEST_F(SocketTest, HookVetoDuringReadUntilLeavesTheBlockUnread)
{
    HookLog log;
    log.allow = false;
    m_pSocket->m_pHook = RecordHook;
    m_pSocket->m_pHookUser = &log;
    PeerSendsInOneBlock(std::string(500, 'v'));
    char buf[64];
    ASSERT_EQ(buf, m_pSocket->ReadUntil(buf, sizeof(buf), '\n', false));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(500u, m_pSocket->GetUnreadCount());
    EXPECT_EQ(nullptr, m_pSocket->ReadUntil(buf, sizeof(buf), '\n', false));
}

TEST_F(SocketTest, SetBufferSize)
{
    EXPECT_EQ(4096u, m_pSocket->GetBufferSize());
    EXPECT_FALSE(m_pSocket->SetBufferSize(0));
    EXPECT_FALSE(m_pSocket->SetBufferSize(-5));
    EXPECT_TRUE(m_pSocket->SetBufferSize(4096));

    // A small buffer takes the input a few bytes per receive.
    ASSERT_TRUE(m_pSocket->SetBufferSize(3));
    PeerSendsInOneBlock("abcdefgh\n");
    char buf[16];
    ASSERT_NE(nullptr, m_pSocket->ReadUntil(buf, sizeof(buf), 'd', false));
    EXPECT_STREQ("abcd", buf);
    EXPECT_EQ(2u, m_pSocket->GetUnreadCount());

    // Unread bytes survive a change of size, and are never cut off.
    EXPECT_FALSE(m_pSocket->SetBufferSize(1));
    ASSERT_TRUE(m_pSocket->SetBufferSize(2));
    ASSERT_TRUE(m_pSocket->SetBufferSize(64));
    EXPECT_EQ(2u, m_pSocket->GetUnreadCount());
    ASSERT_NE(nullptr, m_pSocket->ReadLine(buf, sizeof(buf)));
    EXPECT_STREQ("efgh\n", buf);
}

TEST_F(SocketTest, SendDeliversEveryByteOfLargeBlocks)
{
    std::string big(8 * 1024 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    std::string got;
    Thread reader;
    ASSERT_TRUE(reader.Start([&] { PeerReads(got, big.size()); }));
    m_pSocket->SetTimeoutMs(30000);
    EXPECT_EQ(static_cast<int>(big.size()), m_pSocket->Send(big.data(), static_cast<int>(big.size())));
    reader.Join();
    EXPECT_TRUE(got == big);
}

TEST_F(SocketTest, SendForms)
{
    CStr text("abc");
    EXPECT_EQ(3, m_pSocket->Send(text));
    EXPECT_EQ(2, m_pSocket->Send("de"));
    EXPECT_EQ(0, m_pSocket->Send(CStr()));
    EXPECT_EQ(0, m_pSocket->Send(static_cast<const char*>(nullptr)));
    // Everything the socket sent, to its end: those five bytes and no more.
    ASSERT_TRUE(m_pSocket->Shutdown());
    std::string got;
    char buf[8];
    int n;
    while (m_Peer.WaitReadable(30000) == TcpSocket::WaitReady && (n = m_Peer.Receive(buf, sizeof(buf))) > 0)
        got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(got, "abcde");
}

TEST_F(SocketTest, SendTimesOutWhenPeerStopsReading)
{
    ASSERT_NO_FATAL_FAILURE(KeepBuffersSmall());
    std::vector<char> block(64 * 1024 * 1024, 'w');
    EXPECT_EQ(0, m_pSocket->Send(block.data(), static_cast<int>(block.size())));
}

// A peer that takes a block now and then keeps every single wait short (its
// reads are large enough to open the window again); only the allowance for
// all the waits together ends the send. The allowance grows with the bytes
// sent, those the kernel's buffers took included: both ends' buffers are kept
// small, so that what the machine's settings allow them (tens of megabytes
// where receive buffers grow freely) cannot stretch the allowance past the
// reader's hang guard. The peer takes at most 64 KiB a half second, a
// sixteenth of the rate the allowance grants; on a starved machine it only
// reads slower.
TEST_F(SocketTest, SendEndsAPeerThatReadsSlowerThanTheAllowance)
{
    ASSERT_NO_FATAL_FAILURE(KeepBuffersSmall());
    ASSERT_TRUE(m_pSocket->SetTimeoutMs(5000));
    ASSERT_TRUE(m_pSocket->SetSendAllowance(1000, 2 * 1024 * 1024));
    // Far more than the peer can take before its hang guard: 2.5 MiB and the buffers.
    const std::vector<char> block(16 * 1024 * 1024, 's');
    std::atomic<bool> readerGaveUp{false};
    std::atomic<bool> stop{false};
    Thread reader;
    ASSERT_TRUE(reader.Start([&] {
        std::vector<char> buf(64 * 1024);
        for (int i = 0; i < 40 && !stop; i++)   // 20 s at least: a hang guard
        {
            if (m_Peer.WaitReadable(50) == TcpSocket::WaitReady &&
                m_Peer.Receive(buf.data(), static_cast<int>(buf.size())) <= 0)
                break;
            Thread::Sleep(500);
        }
        readerGaveUp = !stop;
    }));
    EXPECT_EQ(0, m_pSocket->Send(block.data(), static_cast<int>(block.size())));
    EXPECT_FALSE(readerGaveUp.load()) << "the send waited for the slow peer past its allowance";
    stop = true;
    reader.Join();
}

TEST_F(SocketTest, SendAllowanceLetsAReadingPeerTakeEverything)
{
    ASSERT_TRUE(m_pSocket->SetTimeoutMs(30000));
    ASSERT_TRUE(m_pSocket->SetSendAllowance(200, 256 * 1024));
    EXPECT_FALSE(m_pSocket->SetSendAllowance(-1, 256 * 1024));
    EXPECT_FALSE(m_pSocket->SetSendAllowance(200, 0));
    std::string big(16 * 1024 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 13);
    std::string got;
    Thread reader;
    ASSERT_TRUE(reader.Start([&] { PeerReads(got, big.size()); }));
    EXPECT_EQ(static_cast<int>(big.size()), m_pSocket->Send(big.data(), static_cast<int>(big.size())));
    reader.Join();
    EXPECT_TRUE(got == big);
}

// Bytes, a file range waited for and a deferred file range, each sent until
// it fails to a peer that has gone: the send fails without a signal (a file
// goes with sendfile, which cannot be told not to raise SIGPIPE), the answer
// is marked cut, and nothing more goes out.
TEST_F(SocketTest, SendToPeerThatHasGoneFailsWithoutSigPipe)
{
    TempDir dir;
    TempDir::WriteFile(dir / "f.bin", std::string(1 << 20, 'f'));
    const std::string block(64 * 1024, 'g');
    for (const char* how : {"bytes", "file range", "deferred file range"})
    {
        SCOPED_TRACE(how);
        Connect();
        m_pSocket->SetDeferOutput(std::string(how) == "deferred file range");
        g_SigPipes = 0;
        void (*old)(int) = std::signal(SIGPIPE, CountSigPipe);
        m_Peer.Close();
        bool sent = true;
        for (int i = 0; i < 50 && sent; ++i)
        {
            if (std::string(how) == "bytes")
                sent = m_pSocket->Send(block.data(), static_cast<int>(block.size())) != 0;
            else
            {
                FileReader file;
                // Not ASSERT: the signal's action must be given back below.
                EXPECT_TRUE(file.Open((dir / "f.bin").c_str()));
                sent = m_pSocket->SendFileRange(std::move(file), 0, 1 << 20);
            }
            Thread::Sleep(10);
        }
        std::signal(SIGPIPE, old);
        EXPECT_FALSE(sent);
        EXPECT_EQ(0, g_SigPipes.load());
        EXPECT_EQ(m_pSocket->GetSendFailure(), CSocket::SendFailure::Gone);
        EXPECT_TRUE(m_pSocket->IsAborted()) << "a cut answer is reset, never ended in order";
        EXPECT_EQ(m_pSocket->Send("x"), 0) << "nothing goes out after the failure";
    }
}

TEST_F(SocketTest, ShutdownOfSendingSideReachesPeer)
{
    EXPECT_TRUE(m_pSocket->Shutdown());
    ASSERT_EQ(TcpSocket::WaitReady, m_Peer.WaitReadable(2000));
    char c;
    EXPECT_EQ(0, m_Peer.Receive(&c, 1));
    PeerSends("still\n");
    char line[16];
    ASSERT_NE(nullptr, m_pSocket->ReadLine(line, sizeof(line)));
    EXPECT_STREQ("still\n", line);
}

// An aborted socket says so, and its close reaches the peer as a failure
// after the bytes sent before it, not as the end of what was sent.
TEST_F(SocketTest, AbortMakesTheCloseAReset)
{
    for (bool abort : {false, true})
    {
        Connect();
        ASSERT_EQ(4, m_pSocket->Send("part"));
        EXPECT_FALSE(m_pSocket->IsAborted());
        if (abort)
            m_pSocket->Abort();
        EXPECT_EQ(m_pSocket->IsAborted(), abort);
        m_pSocket.reset();
        std::string got;
        char buf[16];
        int last = 1;
        while (m_Peer.WaitReadable(5000) == TcpSocket::WaitReady && (last = m_Peer.Receive(buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(last));
        EXPECT_EQ(got, "part") << (abort ? "aborted" : "closed");
        EXPECT_EQ(last, abort ? -1 : 0) << (abort ? "aborted" : "closed");
    }
}

TEST(Socket, WithoutConnectionEverythingFailsQuietly)
{
    CSocket s;
    EXPECT_EQ(TcpSocket::NO_SOCKET, s.GetHandle());
    EXPECT_EQ(-1, s.ReadByte());
    EXPECT_TRUE(s.IsClosed());
    CStr line;
    EXPECT_FALSE(s.ReadLine(line));
    EXPECT_EQ(0, s.Send("x"));
    EXPECT_FALSE(s.SetTimeout(-1));
    EXPECT_FALSE(s.SetTimeoutMs(-1));
    EXPECT_EQ(60000, s.GetTimeoutMs());
    EXPECT_TRUE(s.SetTimeout(2));
    EXPECT_EQ(2000, s.GetTimeoutMs());
}

TEST(Socket, ConnectByAddressAndByName)
{
    TcpListener l;
    ASSERT_TRUE(l.Listen(TcpSocket::LoopbackAddress(), 0));
    for (const char* host : {"127.0.0.1", "localhost"})
    {
        CSocket s;
        s.SetTimeout(5);
        ASSERT_NO_THROW(s.Connect(host, l.GetPort())) << host;
        TcpSocket server;
        ASSERT_EQ(TcpListener::Accepted, l.Accept(server, 5000)) << host;
        EXPECT_EQ(6, s.Send("hello\n"));
        const char reply[] = "hi\r\n";
        ASSERT_EQ(4, server.SendAll(reply, 4, 1000));
        CStr line;
        ASSERT_TRUE(s.ReadLine(line));
        EXPECT_STREQ("hi\r\n", line.Str());
    }
}

TEST(Socket, ConnectFailuresThrowTheirCodes)
{
    uint16_t port;
    {
        TcpListener l;
        ASSERT_TRUE(l.Listen(TcpSocket::LoopbackAddress(), 0));
        port = l.GetPort();
    }
    struct Case
    {
        const char* host;
        int port;
        CERRTYPE code;
    } cases[] = {
        {"no-such-host.invalid", 80, ERR_HOST},
        {"", 80, ERR_HOST},
        {nullptr, 80, ERR_HOST},
        {"127.0.0.1", port, ERR_CONNECT},
        {"127.0.0.1", 0x10000 + port, ERR_CONNECT},   // only the low 16 bits count
    };
    for (const Case& c : cases)
    {
        CSocket s;
        s.SetTimeout(5);
        int code = 0;
        try
        {
            s.Connect(c.host, c.port);
        }
        catch (CERRTYPE e)
        {
            code = e;
        }
        EXPECT_EQ(c.code, code) << (c.host ? c.host : "(null)");
    }
}

TEST(Socket, ResolveUsesDottedAddressesAsTheyAre)
{
    uint32_t a = 0;
    ASSERT_TRUE(CSocket::Resolve("10.1.2.3", &a));
    const unsigned char want[4] = {10, 1, 2, 3};
    EXPECT_EQ(0, std::memcmp(&a, want, 4));
    EXPECT_FALSE(CSocket::Resolve("no-such-host.invalid", &a));
}

// With deferred output, a send the peer cannot take at once returns at once
// and keeps the rest; a later send goes after it, and what is taken out
// arrives in the order given: the bytes, then a file's rest.
TEST_F(SocketTest, DeferredOutputKeepsTheOrderOfWhatWasSent)
{
    ASSERT_NO_FATAL_FAILURE(KeepBuffersSmall());
    m_pSocket->SetDeferOutput(true);
    std::string first(4 << 20, 'a');
    for (size_t i = 0; i < first.size(); i += 4096)
        first[i] = static_cast<char>('b' + i / 4096 % 20);
    ASSERT_EQ(m_pSocket->Send(first.data(), static_cast<int>(first.size())), static_cast<int>(first.size()));
    ASSERT_TRUE(m_pSocket->HasPendingOutput()) << "a peer that reads nothing cannot take 4 MiB at once";
    ASSERT_EQ(m_pSocket->Send("tail"), 4);
    TempDir dir;
    TempDir::WriteFile(dir / "rest.txt", "0123456789");
    FileReader file;
    ASSERT_TRUE(file.Open((dir / "rest.txt").c_str()));
    ASSERT_TRUE(m_pSocket->SendFileRange(std::move(file), 3, 5));

    PendingOutput rest;
    ASSERT_TRUE(m_pSocket->TakePendingOutput(rest));
    EXPECT_FALSE(m_pSocket->HasPendingOutput());
    EXPECT_GT(PendingOutput::HeldBytes(), 0);
    std::string got;
    Thread reader;
    const size_t total = first.size() + 4 + 5;
    ASSERT_TRUE(reader.Start([&] { PeerReads(got, total); }));
    TcpSocket& socket = const_cast<TcpSocket&>(m_pSocket->GetSocket());
    uint64_t sent = 0;
    EXPECT_EQ(pendingtest::SendUntilIdle(rest, socket, sent), PendingOutput::SendResult::Done);
    EXPECT_TRUE(rest.IsEmpty());
    reader.Join();
    EXPECT_EQ(PendingOutput::HeldBytes(), 0);
    EXPECT_EQ(got.size(), total);
    EXPECT_TRUE(got == first + "tail" + "34567") << "the order of the bytes";
}

// A connection reset while output waits for it (a stop's reset, a peer
// gone): the next send, of bytes or of a file, fails at once instead of
// adding to what is pending for nobody, and what was pending goes.
TEST_F(SocketTest, DeferredSendsAfterTheConnectionWasResetFailAtOnce)
{
    TempDir dir;
    TempDir::WriteFile(dir / "rest.txt", "0123456789");
    for (bool file : {false, true})
    {
        ASSERT_NO_FATAL_FAILURE(Connect());
        ASSERT_NO_FATAL_FAILURE(KeepBuffersSmall());
        m_pSocket->SetDeferOutput(true);
        const std::string first(4 << 20, 'a');
        ASSERT_EQ(m_pSocket->Send(first.data(), static_cast<int>(first.size())), static_cast<int>(first.size()));
        ASSERT_TRUE(m_pSocket->HasPendingOutput()) << "a peer that reads nothing cannot take 4 MiB at once";
        ASSERT_TRUE(TcpSocket::Abort(m_pSocket->GetHandle()));
        if (file)
        {
            FileReader reader;
            ASSERT_TRUE(reader.Open((dir / "rest.txt").c_str()));
            EXPECT_FALSE(m_pSocket->SendFileRange(std::move(reader), 0, 10));
        }
        else
        {
            EXPECT_EQ(m_pSocket->Send("more", 4), 0);
        }
        EXPECT_EQ(m_pSocket->GetSendFailure(), CSocket::SendFailure::Gone) << (file ? "file" : "bytes");
        EXPECT_FALSE(m_pSocket->HasPendingOutput()) << (file ? "file" : "bytes");
        EXPECT_EQ(PendingOutput::HeldBytes(), 0) << (file ? "file" : "bytes");
    }
}

// Without deferred output, a file range waits, as a send does, until the
// peer took it all.
TEST_F(SocketTest, FileRangeWithoutDeferredOutputWaitsForThePeer)
{
    std::string content(16 << 20, 'f');
    for (size_t i = 0; i < content.size(); i += 4096)
        content[i] = static_cast<char>('a' + i / 4096 % 26);
    TempDir dir;
    TempDir::WriteFile(dir / "big.bin", content);
    FileReader file;
    ASSERT_TRUE(file.Open((dir / "big.bin").c_str()));
    std::string got;
    Thread reader;
    // A late reader: the connection fills before it takes anything, and the
    // send waits for room.
    ASSERT_TRUE(m_pSocket->SetTimeoutMs(30000));
    ASSERT_TRUE(reader.Start([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        PeerReads(got, content.size() - 3);
    }));
    EXPECT_TRUE(m_pSocket->SendFileRange(std::move(file), 3, static_cast<long long>(content.size()) - 3));
    EXPECT_FALSE(m_pSocket->HasPendingOutput());
    reader.Join();
    EXPECT_EQ(got.size(), content.size() - 3);
    EXPECT_TRUE(got == content.substr(3)) << "the bytes of the range, in order";
}

// Without deferred output, every send waits until the peer took it all.
TEST_F(SocketTest, OutputIsNotDeferredUnlessAsked)
{
    std::string got;
    const std::string big(4 << 20, 'w');
    Thread reader;
    // The reader may be slow to start on a busy machine: the send's waits
    // must outlast that, not the fixture's short ones.
    ASSERT_TRUE(m_pSocket->SetTimeoutMs(30000));
    ASSERT_TRUE(reader.Start([&] { PeerReads(got, big.size()); }));
    ASSERT_EQ(m_pSocket->Send(big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
    EXPECT_FALSE(m_pSocket->HasPendingOutput());
    reader.Join();
    EXPECT_EQ(got.size(), big.size());
}
