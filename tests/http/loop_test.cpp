// The focus of this file is the loop of waiting connections: clients that are
// slow to send their request or to read their answer, from many addresses,
// hold no thread and cost their bytes, not their declared lengths; steady slow
// readers are served whole and silent ones are dropped, also while the kernel
// still holds the tail of an answer written whole; the bounds on all
// waiting connections close the longest idle first; and an upload over the
// limit is answered with its page, whatever the client does with its body.
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "FormFieldList.h"
#include "HttpServerRoadAccess.h"
#include "LiveServer.h"
#include "PeakMemory.h"
#include "PendingOutput.h"
#include "foundation/PendingOutputSupport.h"
#include "service/NotifyReceiver.h"
#include "TcpListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/ioctl.h>

using httptest::Answer;
using httptest::ConnectFrom;
using httptest::CountOf;
using httptest::KernelHoldsForASlowReader;
using httptest::LiveServer;
using httptest::Reaches;
using httptest::ReadUntilItEnds;

namespace
{

bool FormHandler(CHttpResource*, CHttpRequest* request)
{
    std::string body = std::to_string(request->m_pFormFields ? request->m_pFormFields->m_RawData.GetLength() : 0);
    request->m_pServer->SendHeader(request, static_cast<int>(body.size()), "text/plain", nullptr, 0, HeaderFlags::None);
    request->m_pSocket->Send(body.data(), static_cast<int>(body.size()));
    return true;
}

// An answer made in memory, larger than the kernel holds for one connection.
std::string g_Big;
bool BigHandler(CHttpResource*, CHttpRequest* request)
{
    request->m_pServer->SendHeader(request, static_cast<long long>(g_Big.size()), "application/octet-stream", nullptr,
                                   0, HeaderFlags::None);
    request->m_pSocket->Send(g_Big.data(), static_cast<int>(g_Big.size()));
    return true;
}

std::string Post(const std::string& path, long long length, const std::string& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: zarn.test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                            "Content-Length: " +
           std::to_string(length) + "\r\n\r\n" + body;
}

// How long a reader waits for the next byte before it takes the answer for
// ended: a hang guard only, far beyond any pause of a loaded machine.
const int QUIET_GUARD_MS = 30000;

const char PROBE[] = "GET /page.htm HTTP/1.1\r\nHost: zarn.test\r\n\r\n";

// A GET of the page from an address no stalled client uses; its answer.
Answer Probe(uint16_t port)
{
    TcpSocket probe;
    if (!ConnectFrom("127.0.0.250", port, probe))
        return Answer("");
    probe.SendAll(PROBE, static_cast<int>(sizeof(PROBE) - 1), 5000);
    return Answer(httptest::ReadToEnd(probe, 20000));
}

// Whether the server's log says it, once the loop's next round has written it.
bool Logs(LiveServer& live, const std::string& text)
{
    return Reaches([&] { return live.Log().find(text) != std::string::npos; }, true);
}

// Whether the server has ended the connection: the client reads its end (or a
// reset) after whatever was still on its way.
bool EndedByServer(TcpSocket& client, int quietMs)
{
    char buffer[65536];
    while (client.WaitReadable(quietMs) == TcpSocket::WaitReady)
        if (client.Receive(buffer, sizeof(buffer)) <= 0)
            return true;
    return false;
}

class Loop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Live.File("page.htm", "page");
        m_Live.m_Server.AddHandler("/form.ebd", FormHandler, CHttpResource::ENABLED);
        m_Live.m_Server.m_nMaxPostSize = 1 << 20;
        // Long deadlines: nothing in these tests ends by one unless it says so.
        m_Live.m_Server.m_HeadTimeoutMs = 120000;
        m_Live.m_Server.m_BodyTimeoutMs = 120000;
    }

    std::string From(int client) const { return "127.0.0." + std::to_string(2 + client % 40); }

    // Readers of target with small receive buffers, from many addresses,
    // that read nothing yet; returns once the server holds them all and no
    // thread serves any of them.
    void OpenSlowReaders(const std::string& target, int count, std::vector<std::unique_ptr<TcpSocket>>& readers)
    {
        const std::string get = "GET " + target + " HTTP/1.1\r\nHost: zarn.test\r\n\r\n";
        for (int i = 0; i < count; i++)
        {
            readers.push_back(std::make_unique<TcpSocket>());
            ASSERT_TRUE(ConnectFrom(From(i).c_str(), m_Live.Port(), *readers.back(), 4096)) << i;
            readers.back()->SendAll(get.data(), static_cast<int>(get.size()), 5000);
        }
        ASSERT_TRUE(Reaches([&] { return m_Live.m_Server.GetLiveConnections(); }, count));
        ASSERT_TRUE(Reaches([&] { return m_Live.m_Server.GetWorkingConnections(); }, 0));
    }

    // Twelve slow readers of an answer made in memory, on a server of four
    // threads: none holds a thread, another client is served, and each reader
    // gets the whole answer in the end. spilled: the rests wait in temporary
    // files, not in memory. The answer is 3 MiB, or 1 MiB more than the
    // kernel holds for such a reader where it holds more: a rest is left.
    void ServeSlowReadersOfAnAnswerFromMemory(bool spilled)
    {
        const long long kernelHolds = KernelHoldsForASlowReader();
        ASSERT_GT(kernelHolds, 0);
        g_Big.assign(static_cast<size_t>(std::max<long long>(3 << 20, kernelHolds + (1 << 20))), 'm');
        for (size_t i = 0; i < g_Big.size(); i += 1000)
            g_Big[i] = static_cast<char>('a' + i / 1000 % 26);
        m_Live.m_Server.AddHandler("/big.ebd", BigHandler, CHttpResource::ENABLED);
        m_Live.m_Server.m_MaxThreads = 4;
        ASSERT_TRUE(m_Live.Start());
        const int READERS = 12;
        std::vector<std::unique_ptr<TcpSocket>> readers;
        ASSERT_NO_FATAL_FAILURE(OpenSlowReaders("/big.ebd", READERS, readers));
        if (spilled)
            EXPECT_GT(PendingOutput::SpilledBytes(), 0);
        else
            EXPECT_GT(PendingOutput::HeldBytes(), 0);
        EXPECT_EQ(Probe(m_Live.Port()).body, "page");
        for (int i = 0; i < READERS; i++)
        {
            Answer a(httptest::ReadToEnd(*readers[static_cast<size_t>(i)], QUIET_GUARD_MS));
            EXPECT_TRUE(a.body == g_Big) << i << ": " << a.body.size() << " bytes";
        }
    }

    LiveServer m_Live;
};

}   // namespace

// Many addresses, each within its share, together hold far more connections
// than there are threads, half inside their head and half trickling a body:
// they wait in the loop, and a client of another address is served.
TEST_F(Loop, StalledClientsOfManyAddressesHoldNoThread)
{
    m_Live.m_Server.m_MaxThreads = 8;
    ASSERT_TRUE(m_Live.Start());
    const int CLIENTS = 600;
    std::vector<std::unique_ptr<TcpSocket>> stalled;
    for (int i = 0; i < CLIENTS; i++)
    {
        stalled.push_back(std::make_unique<TcpSocket>());
        ASSERT_TRUE(ConnectFrom(From(i).c_str(), m_Live.Port(), *stalled.back())) << i;
        const std::string bytes = i % 2 ? "GET /page.htm HTTP/1.1\r\nHo" : Post("/form.ebd", 50000, "a=");
        stalled.back()->SendAll(bytes.data(), static_cast<int>(bytes.size()), 5000);
    }
    ASSERT_TRUE(Reaches([&] { return m_Live.m_Server.GetLiveConnections(); }, CLIENTS));
    for (int i = 0; i < CLIENTS; i += 2)
        stalled[static_cast<size_t>(i)]->SendAll("b", 1, 5000);   // the bodies go on, a byte at a time
    EXPECT_EQ(Probe(m_Live.Port()).body, "page");
    EXPECT_TRUE(Reaches([&] { return m_Live.m_Server.GetWorkingConnections(); }, 0));
    // Every stalled client is still there: none was dropped to make room.
    EXPECT_TRUE(Reaches([&] { return m_Live.m_Server.GetLiveConnections(); }, CLIENTS));
    for (auto& s : stalled)
        EXPECT_EQ(s->WaitReadable(0), TcpSocket::WaitTimedOut);
}

// A stop closes every connection the loop holds: one whose answer is not
// whole yet (a slow reader of a file, of a page made in memory) or that has
// none (half a head) is reset, so its client reports an error instead of
// taking what came, or nothing, for a whole answer.
TEST_F(Loop, StopResetsEveryConnectionWhoseAnswerIsNotWhole)
{
    // Both answers are larger than the kernel holds for such a reader: a rest
    // is left for the loop, whatever the machine's buffers.
    const long long kernelHolds = KernelHoldsForASlowReader();
    ASSERT_GT(kernelHolds, 0);
    const std::string content(static_cast<size_t>(std::max<long long>(12 << 20, kernelHolds + (4 << 20))), 'f');
    m_Live.File("big.bin", content);
    g_Big.assign(static_cast<size_t>(std::max<long long>(3 << 20, kernelHolds + (1 << 20))), 'm');
    m_Live.m_Server.AddHandler("/big.ebd", BigHandler, CHttpResource::ENABLED);
    ASSERT_TRUE(m_Live.Start());
    const struct
    {
        const char* request;
        const std::string& whole;   // the body of the whole answer; empty: nothing may come
    } cases[] = {
        {"GET /big.bin HTTP/1.1\r\nHost: zarn.test\r\n\r\n", content},
        {"GET /big.ebd HTTP/1.1\r\nHost: zarn.test\r\n\r\n", g_Big},
        {"GET /page.htm HTTP/1.1\r\nHo", std::string()},
    };
    std::vector<std::unique_ptr<TcpSocket>> clients;
    for (const auto& c : cases)
    {
        clients.push_back(std::make_unique<TcpSocket>());
        ASSERT_TRUE(ConnectFrom("127.0.0.2", m_Live.Port(), *clients.back(), 4096));
        clients.back()->SendAll(c.request, static_cast<int>(strlen(c.request)), 5000);
    }
    ASSERT_TRUE(Reaches([&] { return m_Live.m_Server.GetLiveConnections(); }, 3));
    ASSERT_TRUE(Reaches([&] { return m_Live.m_Server.GetWorkingConnections(); }, 0));

    EXPECT_TRUE(m_Live.m_Server.Stop());
    for (size_t i = 0; i < clients.size(); i++)
    {
        std::string got;
        const int last = ReadUntilItEnds(*clients[i], got);
        // No answer was whole when the stop came: each ends in a reset.
        EXPECT_EQ(last, -1) << cases[i].request << ": " << got.size() << " bytes, then an end in order";
        if (cases[i].whole.empty())
            EXPECT_EQ(got, "") << cases[i].request;
        else
            EXPECT_FALSE(Answer(got).body == cases[i].whole) << cases[i].request;
    }
}

// Readers that take a file answer slowly hold no thread; each still gets the
// whole file once it reads.
TEST_F(Loop, SlowReadersOfAFileHoldNoThread)
{
    // Larger than the kernel queues of a connection: the loop holds the rest.
    const long long kernelHolds = KernelHoldsForASlowReader();
    ASSERT_GT(kernelHolds, 0);
    const std::string content(static_cast<size_t>(std::max<long long>(12 << 20, kernelHolds + (1 << 20))), 'f');
    m_Live.File("big.bin", content);
    m_Live.m_Server.m_MaxThreads = 4;
    ASSERT_TRUE(m_Live.Start());
    const int READERS = 40;
    std::vector<std::unique_ptr<TcpSocket>> readers;
    ASSERT_NO_FATAL_FAILURE(OpenSlowReaders("/big.bin", READERS, readers));
    EXPECT_EQ(Probe(m_Live.Port()).body, "page");
    EXPECT_TRUE(Reaches([&] { return m_Live.m_Server.GetLiveConnections(); }, READERS));
    for (int i = 0; i < READERS; i += 10)
    {
        Answer a(httptest::ReadToEnd(*readers[static_cast<size_t>(i)], QUIET_GUARD_MS));
        EXPECT_EQ(a.status, 200) << i;
        EXPECT_TRUE(a.body == content) << i << ": " << a.body.size() << " bytes";
    }
}

// The same for an answer a handler makes in memory: its rest waits in the
// loop, within the budget for such bytes, and the thread goes.
TEST_F(Loop, SlowReadersOfAnAnswerFromMemoryHoldNoThread)
{
    ASSERT_NO_FATAL_FAILURE(ServeSlowReadersOfAnAnswerFromMemory(false));
    EXPECT_TRUE(Reaches([] { return static_cast<int>(PendingOutput::HeldBytes()); }, 0));
}

// Past the process's budget of answer bytes held in memory (taken here by
// other connections), the rest of an answer made in memory goes to a
// temporary file that the loop sends as it sends files: still no thread.
TEST_F(Loop, SlowReadersOfAnswersFromMemoryPastTheBudgetHoldNoThread)
{
    servicetest::ScopedEnv tmpdir("TMPDIR", m_Live.m_Dir.Path().string());
    pendingtest::MemoryBudgetTaken others;
    ASSERT_NO_FATAL_FAILURE(ServeSlowReadersOfAnAnswerFromMemory(true));
    EXPECT_TRUE(Reaches([] { return static_cast<int>(PendingOutput::SpilledBytes()); }, 0));
}

// Readers of a file and of an answer made in memory hang up while the loop
// holds the rest of their answers, with a FIN before the close or a reset at
// once: each connection is cut with its log line, and no signal ends the
// process (this program leaves SIGPIPE at its default action).
TEST_F(Loop, ReadersHangingUpWhileTheLoopSendsEndOnlyTheirConnection)
{
    // Larger than the kernel holds for such a connection, twice over, so that
    // some of every answer is still the loop's when its reader hangs up; but
    // no larger than the service holds for one connection (in memory and
    // spilled), past which a thread would wait instead.
    const long long kernelMost = KernelHoldsForASlowReader();
    ASSERT_GT(kernelMost, 0);
    const long long serviceMost =
        static_cast<long long>(PendingOutput::SHARE_BYTES) + PendingOutput::SPILL_SHARE_BYTES - (1 << 20);
    servicetest::ScopedEnv tmpdir("TMPDIR", m_Live.m_Dir.Path().string());
    g_Big.assign(static_cast<size_t>(std::min(2 * kernelMost + (4 << 20), serviceMost)), 'h');
    m_Live.File("big.bin", g_Big);
    m_Live.m_Server.AddHandler("/big.ebd", BigHandler, CHttpResource::ENABLED);
    m_Live.m_Server.m_MaxThreads = 4;
    ASSERT_TRUE(m_Live.Start());
    int hangUps = 0;
    for (const char* target : {"/big.bin", "/big.ebd"})
    {
        std::vector<std::unique_ptr<TcpSocket>> readers;
        ASSERT_NO_FATAL_FAILURE(OpenSlowReaders(target, 8, readers));
        for (size_t i = 0; i < readers.size(); i++)
        {
            TcpSocket& reader = *readers[i];
            char buffer[4096];
            ASSERT_EQ(reader.WaitReadable(5000), TcpSocket::WaitReady);
            ASSERT_GT(reader.Receive(buffer, sizeof(buffer)), 0);
            if (i % 2)
                reader.SetResetOnClose();
            else
            {
                // A FIN, then what has come is taken; never all of the answer,
                // which a fast loop would otherwise finish sending meanwhile.
                reader.Shutdown(TcpSocket::ShutdownSend);
                for (int taken = 0; taken < 16 && reader.ReceiveNow(buffer, sizeof(buffer)) > 0; taken++)
                {
                }
            }
            reader.Close();
            hangUps++;
        }
        ASSERT_TRUE(Reaches([&] { return m_Live.m_Server.GetLiveConnections(); }, 0)) << target;
    }
    EXPECT_EQ(hangUps, 16);
    EXPECT_TRUE(Reaches([&] { return static_cast<int>(CountOf(m_Live.Log(), "SEND: Client gone, ")); }, 16))
        << m_Live.Log();
    EXPECT_EQ(Probe(m_Live.Port()).body, "page");
    EXPECT_TRUE(Reaches([] { return static_cast<int>(PendingOutput::HeldBytes()); }, 0));
}

// A reader that takes its answer steadily but slowly is served for as long as
// it keeps taking it, even when the socket reports no room for longer than a
// client may stay silent; one that takes nothing is dropped after that time.
TEST_F(Loop, SteadySlowReaderIsServedAndASilentOneIsDropped)
{
    m_Live.File("big.bin", std::string(32 << 20, 's'));
    m_Live.m_Server.m_SendIdleMs = 1000;
    m_Live.m_Server.m_SendMinBytesPerSecond = 1024;   // the allowance never ends it here
    ASSERT_TRUE(m_Live.Start());
    const std::string get = "GET /big.bin HTTP/1.1\r\nHost: zarn.test\r\n\r\n";
    TcpSocket steady;
    TcpSocket silent;
    ASSERT_TRUE(ConnectFrom("127.0.0.2", m_Live.Port(), steady, 8192));
    ASSERT_TRUE(ConnectFrom("127.0.0.3", m_Live.Port(), silent, 8192));
    steady.SendAll(get.data(), static_cast<int>(get.size()), 5000);
    silent.SendAll(get.data(), static_cast<int>(get.size()), 5000);

    // About 80 KiB/s for five times the silence allowed.
    size_t received = 0;
    bool cut = false;
    char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!cut && std::chrono::steady_clock::now() < end)
    {
        for (int i = 0; i < 2 && !cut; i++)
        {
            if (steady.WaitReadable(1000) != TcpSocket::WaitReady)
                continue;
            int n = steady.Receive(buffer, sizeof(buffer));
            cut = n <= 0;
            received += n > 0 ? static_cast<size_t>(n) : 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(cut) << "cut after " << received << " bytes";
    EXPECT_GT(received, 200000u);
    // The steady reader goes on reading while the rest is looked at: it must
    // not go silent itself meanwhile.
    std::atomic<bool> looking{true};
    std::thread keepReading([&] {
        while (looking && !cut)
        {
            if (steady.WaitReadable(100) == TcpSocket::WaitReady)
                cut = steady.Receive(buffer, sizeof(buffer)) <= 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    EXPECT_TRUE(EndedByServer(silent, 20000));
    EXPECT_TRUE(Logs(m_Live, "SEND: Client took nothing for 1 s"));
    EXPECT_EQ(CountOf(m_Live.Log(), "SEND: Client took nothing"), 1u) << m_Live.Log();
    EXPECT_EQ(m_Live.m_Server.GetLiveConnections(), 1);
    looking = false;
    keepReading.join();
    EXPECT_FALSE(cut) << "the steady reader was cut while the silent one was looked at";
}

// Once its thread has written the answer and left it to the loop.
bool HeldByTheLoop(LiveServer& live)
{
    return Reaches([&] { return live.m_Server.GetLiveConnections() == 1 && live.m_Server.GetWorkingConnections() == 0; },
                   true);
}

// Starts live with the send buffer of the tests of a tail the kernel holds,
// and asks it for target from a reader with a 4 KiB receive buffer.
bool AskAsASlowReader(LiveServer& live, const std::string& target, TcpSocket& client)
{
    const std::string get = "GET " + target + " HTTP/1.1\r\nHost: zarn.test\r\n\r\n";
    return live.Start() && HttpServerRoadAccess::SetAcceptedSendBuffer(live.m_Server, httptest::TAIL_SEND_BUFFER) &&
           ConnectFrom("127.0.0.2", live.Port(), client, 4096) &&
           client.SendAll(get.data(), static_cast<int>(get.size()), 5000) == static_cast<int>(get.size());
}

// An answer written whole into the socket while the kernel still holds part of
// it unsent (a reader with a small buffer that reads nothing yet) is held by
// the loop until the kernel has sent it all, and only then ended, under the
// send rules all the while: a reader that comes back reads it whole and the
// connection then ends in order; one that takes nothing for m_SendIdleMs, or
// resets, or is caught by the stop, is cut with a reset, the first two logged.
// The same holds for the tail of an answer whose rest the loop sent. (Left to
// the kernel, each would have been closed at once and counted whole.)
TEST(LoopHold, AnAnswerTheKernelStillHoldsIsTheLoopsUntilItHasLeft)
{
    enum class Reader
    {
        ComesBack,    // reads it all
        Silent,       // takes nothing for m_SendIdleMs
        Resets,       // goes with a reset
        Stopped,      // the server stops meanwhile
    };
    // More than the reader's window (its buffer holds 4 KiB), no more than
    // the kernel holds: the thread writes it whole, and the kernel keeps a
    // part. Or more than the kernel holds: the loop sends the rest, which the
    // reader takes but for a tail that the kernel can hold.
    // The server's send buffer is set, and what it holds measured with the same.
    const long long kernelHolds = KernelHoldsForASlowReader(httptest::TAIL_SEND_BUFFER);
    ASSERT_GE(kernelHolds, httptest::TAIL_SEND_BUFFER);
    const size_t fits = static_cast<size_t>(std::min<long long>(kernelHolds / 2, 1 << 20));
    const size_t overflows = static_cast<size_t>(kernelHolds + (1 << 20));
    const size_t tail = static_cast<size_t>(kernelHolds / 4);
    const struct
    {
        const char* label;
        size_t bytes;
        size_t leftUnread;    // the reader takes all but this much first
        Reader reader;
        const char* logged;   // null: no log line of the send
        int end;              // how the reader's reading ends: 0 in order, -1 reset
    } cases[] = {
        {"reader comes back", fits, fits, Reader::ComesBack, nullptr, 0},
        {"silent reader", fits, fits, Reader::Silent, "SEND: Client took nothing for 1 s", -1},
        {"reader resets", fits, fits, Reader::Resets, "SEND: Client gone, ", -1},
        {"stop", fits, fits, Reader::Stopped, nullptr, -1},
        {"rest sent by the loop, reader comes back", overflows, tail, Reader::ComesBack, nullptr, 0},
        {"rest sent by the loop, silent reader", overflows, tail, Reader::Silent, "SEND: Client took nothing for 1 s",
         -1},
    };
    for (const auto& c : cases)
    {
        g_Big.assign(c.bytes, 'k');
        for (size_t i = 0; i < g_Big.size(); i += 1000)
            g_Big[i] = static_cast<char>('a' + i / 1000 % 26);
        LiveServer live;
        live.m_Server.AddHandler("/big.ebd", BigHandler, CHttpResource::ENABLED);
        if (c.reader == Reader::Silent)
            live.m_Server.m_SendIdleMs = 1000;
        TcpSocket client;
        ASSERT_TRUE(AskAsASlowReader(live, "/big.ebd", client)) << c.label;
        std::string got;
        char buffer[4096];
        while (got.size() + c.leftUnread < c.bytes && client.WaitReadable(30000) == TcpSocket::WaitReady)
        {
            const int n = client.Receive(buffer, sizeof(buffer));
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        // The thread has written the answer and left: the connection is the
        // loop's, not closed with the kernel still sending. (A silent reader's
        // hold ends by the idle rule, perhaps before a busy test looks: its
        // log line shows the hold instead.)
        if (c.reader != Reader::Silent && !HeldByTheLoop(live))
        {
            ADD_FAILURE() << c.label << ": not held";
            continue;
        }

        switch (c.reader)
        {
        case Reader::ComesBack:
            break;
        case Reader::Silent:
            EXPECT_TRUE(Logs(live, c.logged)) << c.label;
            break;
        case Reader::Resets:
            client.SetResetOnClose();
            client.Close();
            EXPECT_TRUE(Logs(live, c.logged)) << c.label << "\n" << live.Log();
            break;
        case Reader::Stopped:
            EXPECT_TRUE(live.m_Server.Stop()) << c.label;
            break;
        }
        if (c.reader != Reader::Resets)
        {
            EXPECT_EQ(ReadUntilItEnds(client, got), c.end) << c.label << ": " << got.size() << " bytes";
            EXPECT_EQ(Answer(got).body == g_Big, c.end == 0) << c.label << ": " << got.size() << " bytes";
        }
        EXPECT_TRUE(Reaches([&] { return live.m_Server.GetLiveConnections(); }, 0)) << c.label;
        if (!c.logged)
        {
            EXPECT_EQ(live.Log().find("SEND:"), std::string::npos) << c.label << "\n" << live.Log();
        }
    }
}

// The figure of the first log line that starts with line ("..., N bytes
// sent"); -1 when there is none.
long long LoggedBytesSent(const std::string& log, const std::string& line)
{
    const size_t at = log.find(line);
    if (at == std::string::npos)
        return -1;
    const size_t figure = at + line.size();
    const size_t end = log.find(" bytes sent", figure);
    if (end == std::string::npos || end == figure || end - figure > 20)
        return -1;
    return std::stoll(log.substr(figure, end - figure));
}

// Bytes received and not yet read by the client.
long long QueuedFor(const TcpSocket& client)
{
    int queued = 0;
    return ioctl(client.GetHandle(), FIONREAD, &queued) == 0 ? queued : -1;
}

// A reader that takes nothing for a while shorter than the idle time and then
// reads on gets its whole answer, whatever its size and wherever its rest
// waits (in the kernel, or in the loop), though the pause is longer than the
// grace and its bytes' allowance: only the idle rule judges a pause. One that
// stays silent for the idle time is still cut, and logged with the bytes that
// left, not those the kernel still held.
TEST(LoopHold, APauseShorterThanTheIdleTimeKeepsTheAnswer)
{
    // The pause is a reader's, not a wait for a state: well past the grace of
    // 0 s and the bytes' allowance (their rate is high), well short of the
    // idle time, whatever the load.
    const int PAUSE_MS = 1500;
    const int FAST = 1 << 30;   // bytes a second: the bytes' allowance is next to nothing
    const long long kernelHolds = KernelHoldsForASlowReader(httptest::TAIL_SEND_BUFFER);
    ASSERT_GE(kernelHolds, httptest::TAIL_SEND_BUFFER);
    const size_t fits = static_cast<size_t>(kernelHolds / 2);
    const size_t overflows = static_cast<size_t>(kernelHolds + (1 << 20));
    const struct
    {
        const char* label;
        const char* target;
        size_t bytes;
        int idleMs;
        int bytesPerSecond;
        const char* logged;   // null: read whole after the pause; else silent until cut so
    } cases[] = {
        {"a page the kernel holds", "/big.ebd", fits, 8000, FAST, nullptr},
        {"a small file the kernel holds", "/small.bin", 64 * 1024, 8000, FAST, nullptr},
        {"a file larger than the kernel holds", "/large.bin", overflows, 8000, FAST, nullptr},
        // A low rate keeps the allowance beyond the idle time: the idle rule cuts.
        {"a page, silent for the idle time", "/big.ebd", fits, 2000, 1024, "SEND: Client took nothing for 2 s, "},
    };
    for (const auto& c : cases)
    {
        std::string body(c.bytes, 'p');
        for (size_t i = 0; i < body.size(); i += 1000)
            body[i] = static_cast<char>('a' + i / 1000 % 26);
        g_Big = body;
        LiveServer live;
        live.m_Server.AddHandler("/big.ebd", BigHandler, CHttpResource::ENABLED);
        live.File(c.target + 1, body);
        live.m_Server.m_SendGraceMs = 0;
        live.m_Server.m_SendMinBytesPerSecond = c.bytesPerSecond;
        live.m_Server.m_SendIdleMs = c.idleMs;
        TcpSocket client;
        ASSERT_TRUE(AskAsASlowReader(live, c.target, client)) << c.label;
        ASSERT_TRUE(HeldByTheLoop(live)) << c.label;
        if (c.logged)
            EXPECT_TRUE(Logs(live, c.logged)) << c.label;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(PAUSE_MS));
        std::string got;
        const int end = ReadUntilItEnds(client, got);
        EXPECT_EQ(end, c.logged ? -1 : 0) << c.label << ": " << got.size() << " bytes";
        EXPECT_EQ(Answer(got).body == body, !c.logged) << c.label << ": " << got.size() << " bytes";
        EXPECT_TRUE(Reaches([&] { return live.m_Server.GetLiveConnections(); }, 0)) << c.label;
        if (c.logged)
        {
            // What left is what its reader got: the tail the kernel held is not counted.
            const long long sent = LoggedBytesSent(live.Log(), c.logged);
            EXPECT_GE(sent, static_cast<long long>(got.size())) << c.label << "\n" << live.Log();
            EXPECT_LE(sent, static_cast<long long>(got.size()) + 16 * 1024) << c.label << "\n" << live.Log();
        }
        else
        {
            EXPECT_EQ(live.Log().find("SEND:"), std::string::npos) << c.label << "\n" << live.Log();
        }
    }
}

// Each rule that cuts an answer while the kernel still holds its tail logs the
// bytes that left the service, handed to the kernel less what it still held
// unsent: a reader that keeps taking a little past its allowance, one that
// takes nothing for the idle time, and one that resets. Every figure lies
// between what its reader got and that plus a window's worth, far below the
// answer's length.
TEST(LoopHold, ACutAnswerIsLoggedWithTheBytesThatLeft)
{
    enum class Reader
    {
        Trickles,   // takes a little all along, slower than its allowance asks
        Silent,     // takes nothing
        Resets,     // goes with a reset
    };
    const long long kernelHolds = KernelHoldsForASlowReader(httptest::TAIL_SEND_BUFFER);
    ASSERT_GE(kernelHolds, httptest::TAIL_SEND_BUFFER);
    const size_t fits = static_cast<size_t>(kernelHolds / 2);
    const long long WINDOW = 16 * 1024;   // more than a reader of a 4 KiB buffer has on its way
    ASSERT_GT(static_cast<long long>(fits), 4 * WINDOW);
    const struct
    {
        const char* label;
        Reader reader;
        int bytesPerSecond;   // high: the allowance is the idle time; low: beyond it
        int idleMs;
        const char* logged;
    } cases[] = {
        // The trickling reader's allowance is its idle time, 5 s: a test
        // thread held up for seconds still takes something within it.
        {"past the allowance", Reader::Trickles, 1 << 30, 5000, "SEND: Client too slow, "},
        {"silent for the idle time", Reader::Silent, 1024, 2000, "SEND: Client took nothing for 2 s, "},
        {"reset", Reader::Resets, 1024, 2000, "SEND: Client gone, "},
    };
    for (const auto& c : cases)
    {
        g_Big.assign(fits, 'c');
        LiveServer live;
        live.m_Server.AddHandler("/big.ebd", BigHandler, CHttpResource::ENABLED);
        live.m_Server.m_SendGraceMs = 0;
        live.m_Server.m_SendMinBytesPerSecond = c.bytesPerSecond;
        live.m_Server.m_SendIdleMs = c.idleMs;
        TcpSocket client;
        ASSERT_TRUE(AskAsASlowReader(live, "/big.ebd", client)) << c.label;
        ASSERT_TRUE(HeldByTheLoop(live)) << c.label;

        long long arrived = 0;   // what the reader got of the answer, head included
        switch (c.reader)
        {
        case Reader::Trickles:
        {
            // 256 bytes every 50 ms, 5 KiB/s: the answer would take many
            // times the allowance, and the reader is never silent for long.
            char buffer[256];
            int n = 0;
            while (client.WaitReadable(QUIET_GUARD_MS) == TcpSocket::WaitReady &&
                   (n = client.Receive(buffer, sizeof(buffer))) > 0)
            {
                arrived += n;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            break;
        }
        case Reader::Silent:
        {
            EXPECT_TRUE(Logs(live, c.logged)) << c.label;
            std::string got;
            ReadUntilItEnds(client, got);
            arrived = static_cast<long long>(got.size());
            break;
        }
        case Reader::Resets:
            // Nothing more leaves once the reader's window is full: what
            // came stays as it is.
            EXPECT_TRUE(Reaches(
                [&] {
                    const long long before = QueuedFor(client);
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    arrived = QueuedFor(client);
                    return arrived > 0 && arrived == before;
                },
                true))
                << c.label;
            client.SetResetOnClose();
            client.Close();
            break;
        }
        EXPECT_TRUE(Logs(live, c.logged)) << c.label << "\n" << live.Log();
        EXPECT_TRUE(Reaches([&] { return live.m_Server.GetLiveConnections(); }, 0)) << c.label;
        EXPECT_LT(arrived, static_cast<long long>(fits)) << c.label;
        const long long sent = LoggedBytesSent(live.Log(), c.logged);
        EXPECT_GE(sent, arrived) << c.label << "\n" << live.Log();
        EXPECT_LE(sent, arrived + WINDOW) << c.label << "\n" << live.Log();
    }
}

// Trickled bodies cost the bytes that came, not the length their heads declare.
TEST_F(Loop, TrickledBodiesCostTheirBytesNotTheirLength)
{
    ASSERT_TRUE(m_Live.Start());
    const int CLIENTS = 200;   // each declares a body of 1 MiB: 200 MiB if the lengths were taken
    ResetPeakMemory();
    const long before = PeakMemoryMiB();
    std::vector<std::unique_ptr<TcpSocket>> clients;
    for (int i = 0; i < CLIENTS; i++)
    {
        clients.push_back(std::make_unique<TcpSocket>());
        ASSERT_TRUE(ConnectFrom(From(i).c_str(), m_Live.Port(), *clients.back())) << i;
        const std::string head = Post("/form.ebd", 1 << 20, "a=1");
        clients.back()->SendAll(head.data(), static_cast<int>(head.size()), 5000);
    }
    ASSERT_TRUE(Reaches([&] { return m_Live.m_Server.GetLiveConnections(); }, CLIENTS));
    EXPECT_EQ(Probe(m_Live.Port()).body, "page");
    const long grown = PeakMemoryMiB() - before;
    EXPECT_LT(grown, 40) << "MiB for " << CLIENTS << " trickled bodies";
    // A body that comes whole is still read whole.
    const std::string rest(static_cast<size_t>((1 << 20) - 3), 'x');
    clients[0]->SendAll(rest.data(), static_cast<int>(rest.size()), 5000);
    EXPECT_EQ(Answer(httptest::ReadToEnd(*clients[0], QUIET_GUARD_MS)).body, std::to_string(1 << 20));
}

// Past the bound on connections held, the clients that went longest without
// progress are closed first, and a new client is served.
TEST_F(Loop, ConnectionsPastTheBoundCloseTheLongestIdleFirst)
{
    m_Live.m_Server.m_MaxConnections = 50;
    ASSERT_TRUE(m_Live.Start());
    std::vector<std::unique_ptr<TcpSocket>> clients;
    for (int i = 0; i < 80; i++)
    {
        clients.push_back(std::make_unique<TcpSocket>());
        ASSERT_TRUE(ConnectFrom(From(i).c_str(), m_Live.Port(), *clients.back())) << i;
        clients.back()->SendAll("GET /", 5, 5000);
        if (i == 49)
        {
            // The first fifty are the loop's (or in its inbox, in order)
            // before any of the rest comes: they are the older ones.
            ASSERT_TRUE(Reaches(
                [&] { return m_Live.m_Server.GetLiveConnections() == 50 && m_Live.m_Server.GetWorkingConnections() == 0; },
                true));
        }
        // The very first one goes on sending now and then: it is not idle.
        if (i % 10 == 9)
        {
            clients[0]->SendAll("x", 1, 5000);
        }
    }
    // Thirty (or, with the probe, one more) of those that went longest
    // without progress went: of the first fifty, but for the one that kept sending.
    EXPECT_EQ(Probe(m_Live.Port()).body, "page");
    auto endedOfFirst = [&] {
        int ended = 0;
        for (int i = 1; i < 50; i++)
            ended += clients[static_cast<size_t>(i)]->WaitReadable(0) == TcpSocket::WaitReady;
        return ended;
    };
    // One pass makes all the room: the bound holds before the loop waits again.
    EXPECT_TRUE(Reaches([&] { return m_Live.m_Server.GetLiveConnections() <= 50; }, true));
    EXPECT_TRUE(Reaches([&] { return endedOfFirst() + m_Live.m_Server.GetLiveConnections(); }, 80));
    EXPECT_GE(endedOfFirst(), 30);
    EXPECT_LE(endedOfFirst(), 31);
    EXPECT_EQ(clients[0]->WaitReadable(0), TcpSocket::WaitTimedOut) << "the one that kept sending is kept";
    for (int i = 50; i < 80; i++)
        EXPECT_EQ(clients[static_cast<size_t>(i)]->WaitReadable(0), TcpSocket::WaitTimedOut) << i;
    EXPECT_TRUE(Logs(m_Live, "waiting connections closed to make room"));
}

// Past the bound on gathered bytes, the bodies that went longest without
// progress are closed first.
TEST_F(Loop, GatheredBytesPastTheBoundCloseTheLongestIdleFirst)
{
    m_Live.m_Server.m_MaxWaitingBytes = 2 << 20;
    ASSERT_TRUE(m_Live.Start());
    std::vector<std::unique_ptr<TcpSocket>> clients;
    const std::string part(200000, 'p');
    for (int i = 0; i < 20; i++)
    {
        clients.push_back(std::make_unique<TcpSocket>());
        ASSERT_TRUE(ConnectFrom(From(i).c_str(), m_Live.Port(), *clients.back())) << i;
        const std::string bytes = Post("/form.ebd", 1 << 20, "a=") + part;
        clients.back()->SendAll(bytes.data(), static_cast<int>(bytes.size()), 5000);
        // An order of progress: the server has taken these bytes (or reset
        // the connection) before the next client sends.
        ASSERT_TRUE(Reaches([&] { return clients.back()->UnsentBytes(); }, 0)) << i;
    }
    EXPECT_TRUE(EndedByServer(*clients[0], 5000));
    EXPECT_EQ(clients.back()->WaitReadable(500), TcpSocket::WaitTimedOut);
    EXPECT_LT(m_Live.m_Server.GetLiveConnections(), 20);
    EXPECT_TRUE(Logs(m_Live, "waiting connections closed to make room"));
}

// An upload over the limit gets its 413 page, naming the limit, even from a
// client that sends its whole body before it reads a byte: the body is read
// and dropped before the close, so the close cannot reset the answer away.
TEST_F(Loop, OverLimitUploadsAreAnsweredWithTheirPage)
{
    m_Live.m_Server.m_nMaxPostSize = 256 * 1024;
    ASSERT_TRUE(m_Live.Start());
    const long long length = 20LL << 20;
    const std::string body(static_cast<size_t>(length), 'u');
    std::vector<std::string> answers(20);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < answers.size(); i++)
        clients.emplace_back([&, i] {
            TcpSocket client;
            if (!ConnectFrom(("127.0.0." + std::to_string(2 + i)).c_str(), m_Live.Port(), client))
                return;
            const std::string head = Post("/form.ebd", length, "");
            client.SendAll(head.data(), static_cast<int>(head.size()), 10000);
            if (client.SendAll(body.data(), static_cast<int>(body.size()), 10000) != static_cast<int>(body.size()))
                return;
            answers[i] = httptest::ReadToEnd(client, QUIET_GUARD_MS);
        });
    for (auto& c : clients)
        c.join();
    const std::string page = m_Live.m_Server.StatusPage("413 Request Entity Too Large");
    EXPECT_NE(page.find("at most 262144 bytes"), std::string::npos) << page;
    for (size_t i = 0; i < answers.size(); i++)
    {
        Answer a(answers[i]);
        EXPECT_EQ(a.status, 413) << i << ": " << answers[i].substr(0, 100);
        EXPECT_EQ(a.body, page) << i;
    }
}
