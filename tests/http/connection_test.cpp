// The focus of this file is the road of one connection end to end: the request line
// and header lines, their limits and deadline, the POST road, the bounded number of
// connection threads, stopping with requests in flight, and what a connection
// leaves behind (descriptors, threads).
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CLogFile.h"
#include "CSocket.h"
#include "Event.h"
#include "FormFieldList.h"
#include "HttpServerRoadAccess.h"
#include "LiveServer.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using httptest::Answer;
using httptest::LiveServer;
using httptest::Reaches;

namespace
{

// Answers with the form fields it got: "name=value;" for each.
bool FormHandler(CHttpResource*, CHttpRequest* request)
{
    std::string body;
    for (const FormField* f = request->m_pFormFields ? request->m_pFormFields->m_pHead : nullptr; f; f = f->m_pNext)
        body += std::string(f->m_Name.Str()) + "=" + f->m_Value.Str() + ";";
    request->m_pServer->SendHeader(request, static_cast<int>(body.size()), "text/plain", nullptr, 0, HeaderFlags::None);
    request->m_pSocket->Send(body.data(), static_cast<int>(body.size()));
    return true;
}

// Echoes the kept header values.
bool HeadersHandler(CHttpResource*, CHttpRequest* request)
{
    std::string body = std::string("host=") + request->m_Host.Str() + "|accept=" + request->m_Accept.Str() +
                       "|agent=" + request->m_UserAgent.Str() + "|cookie=" + request->m_Cookie.Str() +
                       "|query=" + request->m_Query.Str() + "|path=" + request->m_Path.Str();
    request->m_pServer->SendHeader(request, static_cast<int>(body.size()), "text/plain", nullptr, 0, HeaderFlags::None);
    request->m_pSocket->Send(body.data(), static_cast<int>(body.size()));
    return true;
}

// Answers with the local address the client connected to.
bool AddressHandler(CHttpResource*, CHttpRequest* request)
{
    std::string body = CLogFile::IpToString(request->m_nServerAddress).Str();
    request->m_pServer->SendHeader(request, static_cast<int>(body.size()), "text/plain", nullptr, 0, HeaderFlags::None);
    request->m_pSocket->Send(body.data(), static_cast<int>(body.size()));
    return true;
}

// Holds its thread until released. The event outlives every test, so a
// test that ends early never leaves a handler waiting on a freed one.
Event g_Release(true);
std::atomic<int> g_Blocked{0};
bool BlockingHandler(CHttpResource*, CHttpRequest* request)
{
    g_Blocked++;
    g_Release.Wait(20000);   // a hang guard
    request->m_pServer->SendHeader(request, 8, "text/plain", nullptr, 0, HeaderFlags::None);
    request->m_pSocket->Send("released");
    return true;
}

// Sends until the connection fails: a handler still busy when the server stops.
// It waits for its reader at once, as a connection does once its pending
// output is full, without first writing that output's share (68 MiB, most of
// it to a spill file): on a busy disk ten handlers' worth of that writing is
// what the stop would wait for, not the handlers' sends.
std::atomic<int> g_StreamingStarted{0};
bool StreamingHandler(CHttpResource*, CHttpRequest* request)
{
    request->m_pSocket->SetDeferOutput(false);
    request->m_pServer->SendHeader(request, 0, "text/plain", nullptr, 0, HeaderFlags::None);
    g_StreamingStarted++;
    std::string block(64 * 1024, 'z');
    for (int i = 0; i < 100000; i++)
        if (!request->m_pSocket->Send(block.data(), static_cast<int>(block.size())))
            break;
    return true;
}

// Makes no answer at all.
bool SilentHandler(CHttpResource*, CHttpRequest*)
{
    return true;
}

// Answers once the stop has begun: it waits until the stop has shut its
// connection's input, then sends g_GraceAnswer whole or, where its client
// reads nothing, as far as the connection takes it.
std::string g_GraceAnswer;
std::atomic<int> g_GraceWaiting{0};
bool GraceHandler(CHttpResource*, CHttpRequest* request)
{
    g_GraceWaiting++;
    pollfd shut = {request->m_pSocket->GetHandle(), POLLIN | POLLRDHUP, 0};
    EXPECT_EQ(poll(&shut, 1, 60000), 1) << "a hang guard: the stop never came";
    request->m_pServer->SendHeader(request, static_cast<long long>(g_GraceAnswer.size()), "text/plain", nullptr, 0,
                                   HeaderFlags::None);
    request->m_pSocket->Send(g_GraceAnswer.data(), static_cast<int>(g_GraceAnswer.size()));
    return true;
}

int CountEntries(const char* folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        n++;
    return n;
}

// Waits until the count returns to the wanted value; the threads that ended
// their connections may still be returning from their bodies, or waiting a
// moment for another connection. The bound only keeps a leak from hanging the
// run: a slow machine just takes longer to get there.
bool SettlesAt(const char* folder, int wanted)
{
    for (int i = 0; i < 6000; i++)
    {
        if (CountEntries(folder) <= wanted)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Road : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Live.File("page.htm", "page");
        m_Live.m_Server.m_nMaxPostSize = 100;
        m_Live.m_Server.AddHandler("/form.ebd", FormHandler, CHttpResource::ENABLED);
        m_Live.m_Server.AddHandler("/headers.ebd", HeadersHandler, CHttpResource::ENABLED);
        CHttpResource* locked = m_Live.m_Server.AddHandler("/admin/gallery.ebd", FormHandler, CHttpResource::ENABLED);
        m_Live.m_Server.SetAuth(locked, "admin", "secret");
    }

    LiveServer m_Live;
};

std::string Post(const std::string& path, const std::string& headers, const std::string& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: zarn.test\r\nContent-Type: application/x-www-form-urlencoded\r\n" + headers + "\r\n" +
           body;
}

}   // namespace

TEST_F(Road, TableOfRequestLinesAndHeaders)
{
    ASSERT_TRUE(m_Live.Start());
    const std::string longTarget = "/" + std::string(1100, 'a');
    // Host is a header line too: the limit holds it and the fillers.
    std::string headersAtLimit = "Host: zarn.test\r\n";
    for (int i = 1; i < CHttpServer::MAX_HEADER_LINES; i++)
        headersAtLimit += "X-Filler: " + std::to_string(i) + "\r\n";
    const std::string manyHeaders = headersAtLimit + "X-Filler: one more\r\n";
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string bad = "HTTP/1.1 400 Bad Request\r\n";
    const std::string host = "Host: zarn.test\r\n";
    struct Case
    {
        std::string name;
        std::string request;
        std::string expected;   // the start of the answer; "" for no answer at all
    } cases[] = {
        {"plain GET", "GET /page.htm HTTP/1.1\r\n" + host + "\r\n", ok},
        // Method names compare with case; a name the server does not know is not implemented.
        {"method in small letters", "get /page.htm HTTP/1.0\r\n\r\n", "HTTP/1.1 501 Not Implemented\r\n"},
        {"method in mixed case", "Get /page.htm HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 501 Not Implemented\r\n"},
        {"head in small letters", "head /page.htm HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 501 Not Implemented\r\n"},
        {"unknown method", "FROB /page.htm HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 501 Not Implemented\r\n"},
        {"LF line ends", "GET /page.htm HTTP/1.1\nHost: zarn.test\n\n", ok},
        {"absolute form", "GET http://example.org/page.htm HTTP/1.1\r\n" + host + "\r\n", ok},
        {"absolute form without a path", "GET http://example.org?x HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 404 Not Found\r\n"},
        {"HEAD", "HEAD / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 405 Method Not Allowed\r\n"},
        {"PUT", "PUT /page.htm HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 405 Method Not Allowed\r\n"},
        // Answered before the body is read: the close must not turn into a
        // reset that loses the answer.
        {"PUT with a body left unread",
         "PUT /page.htm HTTP/1.1\r\n" + host + "Content-Length: 300000\r\n\r\n" + std::string(300000, 'u'),
         "HTTP/1.1 405 Method Not Allowed\r\n"},
        // Read to its end, but more input waits behind it: lingering too.
        {"GET followed by more input", "GET /page.htm HTTP/1.1\r\n" + host + "\r\n" + std::string(300000, 'p'), ok},
        {"GET with a body left unread",
         "GET /page.htm HTTP/1.1\r\n" + host + "Content-Length: 300000\r\n\r\n" + std::string(300000, 'g'), ok},
        {"nothing", "", ""},
        {"empty lines only", "\r\n\r\n", ""},
        {"request line too long", "GET " + longTarget + " HTTP/1.1\r\n" + host + "\r\n", bad},
        {"request line just fits", "GET /" + std::string(1000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 404 Not Found\r\n"},
        {"header line too long", "GET /page.htm HTTP/1.1\r\n" + host + "X-Long: " + std::string(1100, 'b') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"header lines at the limit", "GET /page.htm HTTP/1.1\r\n" + headersAtLimit + "\r\n", ok},
        {"too many header lines", "GET /page.htm HTTP/1.1\r\n" + manyHeaders + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"NUL in the request line", std::string("GET /page.htm\0/../x HTTP/1.1\r\n\r\n", 33), bad},
        {"decoded control byte", "GET /page%0a.htm HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 403 Forbidden\r\n"},
        {"peer closes inside the headers", "GET /page.htm HTTP/1.1\r\n" + host + "Accept: x\r\n", ok},
        // Framing as RFC 9112 asks a server to read it.
        {"empty lines before the request line", "\r\n\r\nGET /page.htm HTTP/1.1\r\n" + host + "\r\n", ok},
        {"one word", "GET\r\n\r\n", bad},
        {"no version", "GET /page.htm\r\n\r\n", bad},
        {"a blank in the target", "GET /page.htm x HTTP/1.1\r\n" + host + "\r\n", bad},
        {"version of another form", "GET /page.htm FOO/9\r\n" + host + "\r\n", bad},
        {"version in small letters", "GET /page.htm http/1.1\r\n" + host + "\r\n", bad},
        {"HTTP/1.0 needs no Host", "GET /page.htm HTTP/1.0\r\n\r\n", ok},
        {"HTTP/1.1 without Host", "GET /page.htm HTTP/1.1\r\n\r\n", bad},
        {"HTTP/2.0", "GET /page.htm HTTP/2.0\r\n" + host + "\r\n", "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
        {"HTTP/9.9", "GET /page.htm HTTP/9.9\r\n" + host + "\r\n", "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
        {"HTTP/1.9 is read as 1.1", "GET /page.htm HTTP/1.9\r\n" + host + "\r\n", ok},
        {"two Host lines", "GET /page.htm HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", bad},
        {"Host with a blank", "GET /page.htm HTTP/1.1\r\nHost: a b\r\n\r\n", bad},
        {"Host with a tab", "GET /page.htm HTTP/1.1\r\nHost: a\tb\r\n\r\n", bad},
        {"Host with a bare CR", "GET /page.htm HTTP/1.1\r\nHost: a\rb\r\n\r\n", bad},
        {"Host with a control byte", "GET /page.htm HTTP/1.1\r\nHost: a\x01b\r\n\r\n", bad},
        {"blank before the colon", "GET /page.htm HTTP/1.1\r\nHost : zarn.test\r\n\r\n", bad},
        {"blank before another colon", "GET /page.htm HTTP/1.1\r\n" + host + "Accept : x\r\n\r\n", bad},
        {"obs-fold", "GET /page.htm HTTP/1.1\r\n" + host + "Accept: x\r\n y\r\n\r\n", bad},
        {"blank line start after the request line", "GET /page.htm HTTP/1.1\r\n Host: zarn.test\r\n\r\n", bad},
        {"header line without a colon", "GET /page.htm HTTP/1.1\r\n" + host + "nonsense\r\n\r\n", bad},
        {"header line without a name", "GET /page.htm HTTP/1.1\r\n" + host + ": x\r\n\r\n", bad},
        {"bare CR ending a line", "GET /page.htm HTTP/1.1\r" + host + "\r\n", bad},
        {"bare CR ending every line", "GET /page.htm HTTP/1.1\rHost: zarn.test\r\r", bad},
        {"Content-Length that is no number", "GET /page.htm HTTP/1.1\r\n" + host + "Content-Length: 1x\r\n\r\n", bad},
        {"Content-Length with a sign", "GET /page.htm HTTP/1.1\r\n" + host + "Content-Length: +1\r\n\r\nx", bad},
        {"Content-Length list", "GET /page.htm HTTP/1.1\r\n" + host + "Content-Length: 1, 1\r\n\r\nx", bad},
    };
    for (const Case& c : cases)
    {
        std::string answer = m_Live.Ask(c.request);
        EXPECT_EQ(answer.substr(0, c.expected.size()), c.expected) << c.name << "\n" << answer.substr(0, 200);
        if (c.expected.empty())
        {
            EXPECT_EQ(answer, "") << c.name;
        }
        // A method the server does not take: the answer names those it does.
        if (Answer(answer).status == 405)
        {
            EXPECT_EQ(Answer(answer).Header("Allow"), "GET, POST") << c.name;
        }
        // Every other refusal has the body its length declares.
        if (Answer(answer).status == 501)
        {
            EXPECT_EQ(Answer(answer).Header("Content-length"), std::to_string(Answer(answer).body.size())) << c.name;
            EXPECT_EQ(Answer(answer).body, httptest::StatusPage("501 Not Implemented")) << c.name;
        }
        // The answer to a HEAD is the head of the answer a GET would get.
        if (c.name == "HEAD")
        {
            EXPECT_EQ(Answer(answer).Header("Content-length"), std::to_string(httptest::StatusPage("405 Method Not Allowed").size()));
            EXPECT_EQ(Answer(answer).body, "");
        }
    }
    std::string log = m_Live.Log();
    EXPECT_NE(log.find("405 Method Not Allowed (HEAD)"), std::string::npos) << log;
    EXPECT_NE(log.find("501 Not Implemented (head)"), std::string::npos) << log;
    EXPECT_NE(log.find("505 HTTP Version Not Supported (HTTP/2.0)"), std::string::npos) << log;
    EXPECT_NE(log.find("400 Bad Request (Host lines)"), std::string::npos) << log;
    EXPECT_NE(log.find("400 Bad Request (Bare CR)"), std::string::npos) << log;
}

// A head whose lines end in a bare CR never has a line feed: it is answered
// as soon as the CR is seen, not when the head's time runs out.
TEST_F(Road, BareCrIsAnsweredAtOnce)
{
    m_Live.m_Server.m_HeadTimeoutMs = 60000;
    ASSERT_TRUE(m_Live.Start());
    TcpSocket client;
    ASSERT_TRUE(client.Connect(TcpSocket::LoopbackAddress(), m_Live.Port(), 5000));
    const std::string head = "GET /page.htm HTTP/1.1\rHost: zarn.test\r\r";
    client.SendAll(head.data(), static_cast<int>(head.size()), 5000);
    ASSERT_EQ(client.WaitReadable(20000), TcpSocket::WaitReady);   // a hang guard, far below the deadline
    EXPECT_EQ(Answer(httptest::ReadToEnd(client)).status, 400);
}

// The end of a connection whose request was read to its end, with nothing
// behind it: the server closes at once instead of lingering until the client
// closes. A byte sent after the answer then meets a closed socket, which
// resets the connection; a lingering server would drain it in silence.
TEST_F(Road, ARequestReadToItsEndIsClosedWithoutLingering)
{
    ASSERT_TRUE(m_Live.Start());
    for (const char* request : {"GET /page.htm HTTP/1.1\r\nHost: zarn.test\r\n\r\n", "GET /missing.htm HTTP/1.1\r\nHost: zarn.test\r\n\r\n"})
    {
        TcpSocket client;
        ASSERT_TRUE(client.Connect(TcpSocket::LoopbackAddress(), m_Live.Port(), 5000));
        client.SendAll(request, static_cast<int>(strlen(request)), 5000);
        Answer a(httptest::ReadToEnd(client));   // the client keeps its side open
        EXPECT_NE(a.status, 0) << request;
        ASSERT_EQ(client.SendAll("x", 1, 5000), 1);
        // No events asked for: poll reports only the hang-up a reset brings.
        pollfd pfd{client.GetHandle(), 0, 0};
        ASSERT_EQ(poll(&pfd, 1, 5000), 1) << request;
        EXPECT_TRUE(pfd.revents & POLLHUP) << request;
    }
}

// The server listens on every local address; a handler learns the one its
// client connected to, on the GET and the POST road alike.
TEST_F(Road, AHandlerSeesTheAddressTheClientConnectedTo)
{
    m_Live.m_Server.AddHandler("/address.ebd", AddressHandler, CHttpResource::ENABLED);
    ASSERT_TRUE(m_Live.Start());
    for (const char* to : {"127.0.0.1", "127.0.0.2"})
        for (const std::string& request :
             {std::string("GET /address.ebd HTTP/1.1\r\nHost: zarn.test\r\n\r\n"), Post("/address.ebd", "Content-Length: 3\r\n", "a=1")})
        {
            uint32_t address = 0;
            ASSERT_TRUE(TcpSocket::ParseAddress(to, &address));
            TcpSocket client;
            ASSERT_TRUE(client.Connect(address, m_Live.Port(), 5000));
            client.SendAll(request.data(), static_cast<int>(request.size()), 5000);
            client.Shutdown(TcpSocket::ShutdownSend);
            EXPECT_EQ(Answer(httptest::ReadToEnd(client)).body, to) << request;
        }
}

TEST_F(Road, KeptHeaderValuesAndTheQuery)
{
    ASSERT_TRUE(m_Live.Start());
    Answer a(m_Live.Ask("GET /headers.ebd?x=1&y=%41 HTTP/1.1\r\nhost: server1:8080 \r\nAccept:  text/html  \r\n"
                        "User-Agent: curl/8 (x; y)\r\nCookie: a=b; c=d\r\n\r\n"));
    EXPECT_EQ(a.body, "host=server1:8080|accept=text/html|agent=curl/8 (x; y)|cookie=a=b; c=d|query=x=1&y=%41"
                      "|path=/headers.ebd");
    Answer decoded(m_Live.Ask("GET /head%65rs.ebd HTTP/1.1\r\nHost: zarn.test\r\n\r\n"));
    EXPECT_EQ(decoded.status, 200);
}

TEST_F(Road, PostRoad)
{
    ASSERT_TRUE(m_Live.Start());
    const std::string limit(98, 'v');   // "a=" and 98 bytes: exactly the limit of 100
    struct Case
    {
        std::string name;
        std::string request;
        std::string expected;   // the start of the answer
        std::string body;       // the body of a 200 answer
    } cases[] = {
        {"no length", Post("/form.ebd", "", ""), "HTTP/1.1 411 Length Required\r\n", ""},
        {"zero length is an empty body", Post("/form.ebd", "Content-Length: 0\r\n", ""), "HTTP/1.1 200 OK\r\n", ""},
        {"bad length", Post("/form.ebd", "Content-Length: 12abc\r\n", "a=1"), "HTTP/1.1 400 Bad Request\r\n", ""},
        {"small form", Post("/form.ebd", "Content-Length: 9\r\n", "a=1&b=x+y"), "HTTP/1.1 200 OK\r\n", "a=1;b=x y;"},
        {"at the limit", Post("/form.ebd", "Content-Length: 100\r\n", "a=" + limit), "HTTP/1.1 200 OK\r\n",
         "a=" + limit + ";"},
        {"one above the limit", Post("/form.ebd", "Content-Length: 101\r\n", "a=" + limit + "v"),
         "HTTP/1.1 413 Request Entity Too Large\r\n", ""},
        {"far above the limit", Post("/form.ebd", "Content-Length: 10000000\r\n", std::string(200000, 'q')),
         "HTTP/1.1 413 Request Entity Too Large\r\n", ""},
        {"length beyond any int", Post("/form.ebd", "Content-Length: 99999999999999\r\n", "a=1"),
         "HTTP/1.1 413 Request Entity Too Large\r\n", ""},
        {"incomplete body", Post("/form.ebd", "Content-Length: 10\r\n", "a=1234"), "HTTP/1.1 400 Bad Request\r\n", ""},
        {"protected, no credentials", Post("/admin/gallery.ebd", "Content-Length: 3\r\n", "a=1"),
         "HTTP/1.1 401 Authorization Required\r\n", ""},
        {"protected, credentials",
         Post("/admin/gallery.ebd", "Content-Length: 3\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n", "a=1"),
         "HTTP/1.1 200 OK\r\n", "a=1;"},
        {"no resource", Post("/nothing.ebd", "Content-Length: 3\r\n", "a=1"), "HTTP/1.1 404 Not Found\r\n", ""},
        {"a plain file takes no POST", Post("/page.htm", "Content-Length: 3\r\n", "a=1"),
         "HTTP/1.1 405 Method Not Allowed\r\n", ""},
        {"nor does a directory", Post("/", "Content-Length: 3\r\n", "a=1"), "HTTP/1.1 405 Method Not Allowed\r\n",
         ""},
        {"a path above the root", Post("/../page.htm", "Content-Length: 3\r\n", "a=1"),
         "HTTP/1.1 403 Forbidden\r\n", ""},
        {"a handler takes forms only",
         "POST /form.ebd HTTP/1.1\r\nHost: zarn.test\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\na=1",
         "HTTP/1.1 415 Unsupported Media Type\r\n", ""},
        {"a handler, no content type", "POST /form.ebd HTTP/1.1\r\nHost: zarn.test\r\nContent-Length: 3\r\n\r\na=1",
         "HTTP/1.1 415 Unsupported Media Type\r\n", ""},
        // The chunk framing must never reach a handler as its body.
        {"chunked", Post("/form.ebd", "Transfer-Encoding: chunked\r\n", "3\r\na=1\r\n0\r\n\r\n"),
         "HTTP/1.1 501 Not Implemented\r\n", ""},
        {"chunked beside a length",
         Post("/form.ebd", "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", "3\r\na=1\r\n0\r\n\r\n"),
         "HTTP/1.1 400 Bad Request\r\n", ""},
        {"lengths that differ", Post("/form.ebd", "Content-Length: 3\r\nContent-Length: 9\r\n", "a=1&b=x+y"),
         "HTTP/1.1 400 Bad Request\r\n", ""},
        {"lengths that agree", Post("/form.ebd", "Content-Length: 3\r\ncontent-length: 03\r\n", "a=1"),
         "HTTP/1.1 200 OK\r\n", "a=1;"},
        {"a GET with a transfer coding", "GET /page.htm HTTP/1.1\r\nHost: zarn.test\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented\r\n", ""},
    };
    for (const Case& c : cases)
    {
        // The client stops sending after its bytes, as one whose body is short would.
        TcpSocket client;
        ASSERT_TRUE(client.Connect(TcpSocket::LoopbackAddress(), m_Live.Port(), 5000));
        client.SendAll(c.request.data(), static_cast<int>(c.request.size()), 5000);
        client.Shutdown(TcpSocket::ShutdownSend);
        Answer a(httptest::ReadToEnd(client));
        EXPECT_EQ(a.raw.substr(0, c.expected.size()), c.expected) << c.name << "\n" << a.raw.substr(0, 200);
        if (!c.body.empty())
        {
            EXPECT_EQ(a.body, c.body) << c.name;
        }
        if (a.status == 405)
        {
            EXPECT_EQ(a.Header("Allow"), "GET") << c.name;
            EXPECT_EQ(a.body, httptest::StatusPage("405 Method Not Allowed")) << c.name;
        }
    }
    std::string log = m_Live.Log();
    for (const char* line : {"411 Length Required (POST)", "413 Request Entity Too Large (POST)",
                             "400 Bad Request (Incomplete POST)", "POST \"/nothing.ebd\"",
                             "405 Method Not Allowed (POST)", "415 Unsupported Media Type (text/plain)",
                             "501 Not Implemented (Transfer-Encoding)"})
    {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

// The page of a body above the limit names the limit, and adds (escaped) what
// the resource it was posted to says about raising it; others add nothing.
TEST_F(Road, TooLargePageCarriesTheNoteOfItsResource)
{
    CHttpResource* upload = m_Live.m_Server.AddHandler("/upload.ebd", FormHandler, CHttpResource::ENABLED);
    upload->m_TooLargeNote = "Raise <maxpostlen> & restart.";
    ASSERT_TRUE(m_Live.Start());
    const std::string body = "a=" + std::string(99, 'v');
    Answer noted(m_Live.Ask(Post("/upload.ebd", "Content-Length: 101\r\n", body)));
    EXPECT_EQ(noted.status, 413) << noted.raw;
    EXPECT_NE(noted.raw.find("at most 100 bytes.</p>\n<p>Raise &#x3c;maxpostlen&#x3e; &#x26; restart.</p>\n</body>"),
              std::string::npos)
        << noted.raw;
    Answer plain(m_Live.Ask(Post("/form.ebd", "Content-Length: 101\r\n", body)));
    EXPECT_EQ(plain.status, 413) << plain.raw;
    EXPECT_NE(plain.raw.find("at most 100 bytes.</p>\n</body>"), std::string::npos) << plain.raw;
}

TEST_F(Road, BodyNotCompleteInTimeIsAnswered408)
{
    m_Live.m_Server.m_BodyTimeoutMs = 300;
    ASSERT_TRUE(m_Live.Start());
    // A byte now and then keeps every single receive short: only the body's
    // total deadline ends it.
    TcpSocket slow;
    ASSERT_TRUE(slow.Connect(TcpSocket::LoopbackAddress(), m_Live.Port(), 5000));
    const std::string head = Post("/form.ebd", "Content-Length: 90\r\n", "a=");
    slow.SendAll(head.data(), static_cast<int>(head.size()), 5000);
    bool answered = false;
    for (int i = 0; i < 80 && !answered; i++)
    {
        slow.SendAll("x", 1, 1000);
        answered = slow.WaitReadable(100) == TcpSocket::WaitReady;
    }
    // The body stays short of its length whatever the pace: however late the
    // server gets to it, only its deadline can end it (60 s: a hang guard).
    if (!answered)
        answered = slow.WaitReadable(60000) == TcpSocket::WaitReady;
    ASSERT_TRUE(answered);
    Answer a(httptest::ReadToEnd(slow));
    EXPECT_EQ(a.status, 408) << a.raw;
    EXPECT_NE(m_Live.Log().find("408 Request Timeout (POST)"), std::string::npos);
}

// The download side of the body's deadline: a client that takes a large
// answer in blocks now and then (never silent long enough for one wait to
// time out) loses the connection once it falls behind the allowance. The
// allowance grows with the bytes sent, those the kernel took included: the
// rate it asks for is high (16 MiB/s against the reader's 256 KiB/s at most),
// and the reader's receive buffer small, so that what the machine's settings
// let the kernel hold (16 MiB and more where buffers start large) adds a
// second at most, far below the reader's hang guard.
TEST_F(Road, SlowReaderLosesTheConnectionPastItsAllowance)
{
    m_Live.File("big.bin", std::string(32 * 1024 * 1024, 'b'));
    m_Live.m_Server.m_SendGraceMs = 1000;
    m_Live.m_Server.m_SendIdleMs = 1000;   // the allowance is never shorter than the idle time
    m_Live.m_Server.m_SendMinBytesPerSecond = 16 * 1024 * 1024;
    ASSERT_TRUE(m_Live.Start());
    TcpSocket slow;
    ASSERT_TRUE(httptest::ConnectFrom("127.0.0.1", m_Live.Port(), slow, 64 * 1024));
    const std::string get = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(static_cast<int>(get.size()), slow.SendAll(get.data(), static_cast<int>(get.size()), 5000));
    std::vector<char> buf(128 * 1024);
    size_t received = 0;
    bool dropped = false;
    for (int i = 0; i < 40 && !dropped; i++)   // 20 s at least: a hang guard
    {
        if (slow.WaitReadable(50) == TcpSocket::WaitReady)
        {
            int r = slow.Receive(buf.data(), static_cast<int>(buf.size()));
            if (r > 0)
                received += static_cast<size_t>(r);
        }
        dropped = m_Live.m_Server.GetLiveConnections() == 0;
        Thread::Sleep(500);
    }
    EXPECT_TRUE(dropped) << "still sending after " << received << " bytes";
    EXPECT_LT(received, 32u * 1024 * 1024);
}

TEST_F(Road, ExpectContinueIsAnsweredBeforeTheBody)
{
    ASSERT_TRUE(m_Live.Start());
    TcpSocket client;
    ASSERT_TRUE(client.Connect(TcpSocket::LoopbackAddress(), m_Live.Port(), 5000));
    std::string head = Post("/form.ebd", "Content-Length: 3\r\nExpect: 100-continue\r\n", "");
    client.SendAll(head.data(), static_cast<int>(head.size()), 5000);
    // Nothing of the body has gone out: the interim answer comes first.
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    std::string got;
    char buffer[256];
    while (got.size() < interim.size() && client.WaitReadable(5000) == TcpSocket::WaitReady)
    {
        int n = client.Receive(buffer, static_cast<int>(interim.size() - got.size()));
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_EQ(got, interim);
    client.SendAll("a=1", 3, 5000);
    Answer a(httptest::ReadToEnd(client));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "a=1;");

    // Too large: the refusal without the interim answer.
    Answer refused(m_Live.Ask(Post("/form.ebd", "Content-Length: 500\r\nExpect: 100-continue\r\n", "")));
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.raw.find("100 Continue"), std::string::npos);
}

TEST_F(Road, HeadNotCompleteInTimeIsClosed)
{
    m_Live.m_Server.m_HeadTimeoutMs = 300;
    ASSERT_TRUE(m_Live.Start());
    // A client that sends a byte now and then never completes its head: the
    // deadline is for the whole head, not for each read.
    TcpSocket slow;
    ASSERT_TRUE(slow.Connect(TcpSocket::LoopbackAddress(), m_Live.Port(), 5000));
    slow.SendAll("GET /page.htm HTTP/1.1\r\nHost: zarn.test\r\n", 41, 5000);
    bool closed = false;
    int last = 1;
    char c;
    for (int i = 0; i < 100 && !closed; i++)
    {
        // A reset that comes between the wait and the send fails the send,
        // which takes its report from the receive; an end in order never
        // does, since the wait after each send sees it first.
        if (slow.SendAll("X", 1, 1000) != 1)
        {
            closed = true;
            last = -1;
            break;
        }
        if (slow.WaitReadable(100) == TcpSocket::WaitReady)
            closed = (last = slow.Receive(&c, 1)) <= 0;
    }
    // The head never ends whatever the pace: however late the server gets
    // to it, only its deadline can end it (60 s: a hang guard).
    if (!closed && slow.WaitReadable(60000) == TcpSocket::WaitReady)
        closed = (last = slow.Receive(&c, 1)) <= 0;
    EXPECT_TRUE(closed);
    // Given up with a reset: an end in order would read as an empty answer.
    EXPECT_EQ(last, -1);
    EXPECT_NE(m_Live.Log().find("Request not complete in time"), std::string::npos);
}

// Clients that never finish their heads wait in the loop and hold no thread;
// complete requests beyond the threads wait in the loop for one, in order.
TEST_F(Road, StalledClientsHoldNoThreadAndTheThreadLimitHolds)
{
    g_Release.Reset();
    g_Blocked = 0;
    // However the test ends, the blocked handlers are let go before the server stops.
    struct LetGo
    {
        ~LetGo() { g_Release.Set(); }
    } letGo;
    m_Live.m_Server.AddHandler("/block.ebd", BlockingHandler, CHttpResource::ENABLED);
    m_Live.m_Server.m_MaxThreads = 4;
    m_Live.m_Server.m_MaxClientConnections = 0;   // no share: one address may open them all
    ASSERT_TRUE(m_Live.Start());
    std::vector<std::unique_ptr<TcpSocket>> stalled;
    for (int i = 0; i < 300; i++)
    {
        stalled.push_back(std::make_unique<TcpSocket>());
        ASSERT_TRUE(stalled.back()->Connect(TcpSocket::LoopbackAddress(), m_Live.Port(), 5000));
        stalled.back()->SendAll("GET /", 5, 5000);
    }
    EXPECT_EQ(Answer(m_Live.Ask("GET /page.htm HTTP/1.1\r\nHost: zarn.test\r\n\r\n")).body, "page");
    EXPECT_TRUE(Reaches([&] { return m_Live.m_Server.GetLiveConnections(); }, 300))
        << m_Live.m_Server.GetLiveConnections();
    EXPECT_TRUE(Reaches([&] { return m_Live.m_Server.GetWorkingConnections(); }, 0));

    // Requests that keep their threads busy: the fifth waits, as does a GET after it.
    std::vector<std::unique_ptr<TcpSocket>> blocked;
    for (int i = 0; i < 5; i++)
    {
        blocked.push_back(std::make_unique<TcpSocket>());
        ASSERT_TRUE(blocked.back()->Connect(TcpSocket::LoopbackAddress(), m_Live.Port(), 5000));
        const std::string get = "GET /block.ebd HTTP/1.1\r\nHost: zarn.test\r\n\r\n";
        blocked.back()->SendAll(get.data(), static_cast<int>(get.size()), 5000);
    }
    EXPECT_TRUE(Reaches([] { return g_Blocked.load(); }, 4));
    EXPECT_EQ(m_Live.m_Server.GetWorkingConnections(), 4);
    TcpSocket waiting;
    ASSERT_TRUE(waiting.Connect(TcpSocket::LoopbackAddress(), m_Live.Port(), 5000));
    waiting.SendAll("GET /page.htm HTTP/1.1\r\nHost: zarn.test\r\n\r\n", 43, 5000);
    EXPECT_EQ(waiting.WaitReadable(200), TcpSocket::WaitTimedOut);
    EXPECT_EQ(g_Blocked, 4);
    g_Release.Set();
    for (auto& b : blocked)
        EXPECT_EQ(Answer(httptest::ReadToEnd(*b)).body, "released");
    EXPECT_EQ(Answer(httptest::ReadToEnd(waiting)).body, "page");
}

using httptest::ConnectFrom;
using httptest::CountOf;

TEST(RoadShare, OneAddressCannotTakeEveryThread)
{
    LiveServer live;
    live.File("page.htm", "page");
    live.m_Server.m_nMaxPostSize = 100000;
    live.m_Server.AddHandler("/form.ebd", FormHandler, CHttpResource::ENABLED);
    live.m_Server.m_MaxThreads = 64;
    live.m_Server.m_MaxClientConnections = 16;
    // Long deadlines: a stalled connection that timed out on a slow run would
    // free its share and read as a refusal.
    live.m_Server.m_HeadTimeoutMs = 600000;
    live.m_Server.m_BodyTimeoutMs = 600000;
    ASSERT_TRUE(live.Start());

    // One host opens more stalled connections than there are threads: half
    // stop inside their head, half trickle a body that never ends.
    const int STALLED = 100;
    std::vector<std::unique_ptr<TcpSocket>> stalled;
    for (int i = 0; i < STALLED; i++)
    {
        stalled.push_back(std::make_unique<TcpSocket>());
        ASSERT_TRUE(stalled.back()->Connect(TcpSocket::LoopbackAddress(), live.Port(), 5000));
        const std::string bytes = i % 2 ? "GET /pa" : Post("/form.ebd", "Content-Length: 90000\r\n", "a=");
        stalled.back()->SendAll(bytes.data(), static_cast<int>(bytes.size()), 5000);
    }
    // Those over the share are refused at once, each with a 503.
    std::vector<std::string> refusals(STALLED);
    int refused = 0;
    for (int round = 0; round < 2000 && refused < STALLED - 16; round++)   // a hang guard only
    {
        for (int i = 0; i < STALLED; i++)
        {
            if (!refusals[i].empty())
                continue;
            if (stalled[i]->WaitReadable(0) == TcpSocket::WaitReady)
            {
                refusals[i] = httptest::ReadToEnd(*stalled[i]) + "(end)";
                refused++;
            }
            else if (i % 2 == 0)
                stalled[i]->SendAll("x", 1, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(refused, STALLED - 16);
    for (const std::string& r : refusals)
        if (!r.empty())
        {
            // A whole answer that says when to come back.
            const Answer a(r.substr(0, r.size() - 5));
            EXPECT_EQ(r.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << r;
            EXPECT_NE(a.Header("Date"), "") << r;
            EXPECT_NE(a.Header("Retry-After"), "") << r;
            EXPECT_EQ(a.Header("Content-length"), std::to_string(a.body.size())) << r;
        }
    EXPECT_EQ(live.m_Server.GetLiveConnections(), 16);

    // Another address is served at once; the full one is refused again.
    TcpSocket other;
    ASSERT_TRUE(ConnectFrom("127.0.0.2", live.Port(), other));
    other.SendAll("GET /page.htm HTTP/1.1\r\nHost: zarn.test\r\n\r\n", 43, 5000);
    EXPECT_EQ(Answer(httptest::ReadToEnd(other)).body, "page");
    EXPECT_EQ(Answer(live.Ask("GET /page.htm HTTP/1.1\r\nHost: zarn.test\r\n\r\n")).status, 503);
    // The flood of refusals is one log line while the share stays full.
    EXPECT_EQ(CountOf(live.Log(), "503 Service Unavailable (16 connections from this address)"), 1u);

    // Once one of its connections ends, the address is served again.
    for (int i = 0; i < STALLED; i++)
        if (refusals[i].empty())
        {
            stalled[i]->Close();
            break;
        }
    Answer again("");
    for (int i = 0; i < 3000 && again.status != 200; i++)   // the server sees the close a moment later
    {
        again = Answer(live.Ask("GET /page.htm HTTP/1.1\r\nHost: zarn.test\r\n\r\n"));
        if (again.status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(again.body, "page");
}

TEST(RoadStop, StopWithRequestsInFlightWaitsForEveryThread)
{
    auto live = std::make_unique<LiveServer>();
    live->File("page.htm", "page");
    live->m_Server.AddHandler("/stream.ebd", StreamingHandler, CHttpResource::ENABLED);
    ASSERT_TRUE(live->Start());
    g_StreamingStarted = 0;
    std::vector<std::unique_ptr<TcpSocket>> clients;
    for (int i = 0; i < 20; i++)
    {
        // Half stop inside their head, half in a handler whose reader never reads.
        clients.push_back(std::make_unique<TcpSocket>());
        ASSERT_TRUE(clients.back()->Connect(TcpSocket::LoopbackAddress(), live->Port(), 5000));
        const std::string bytes =
            i % 2 ? "GET /page.htm HTTP/1.1\r\nHost: x" : "GET /stream.ebd HTTP/1.1\r\nHost: x\r\n\r\n";
        clients.back()->SendAll(bytes.data(), static_cast<int>(bytes.size()), 5000);
    }
    // A hang guard of 60 s: a starved machine only takes longer to get there.
    for (int i = 0; i < 6000 && (g_StreamingStarted < 10 || live->m_Server.GetLiveConnections() < 20); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(live->m_Server.GetLiveConnections(), 20);

    EXPECT_TRUE(live->m_Server.Stop());
    EXPECT_EQ(live->m_Server.GetLiveConnections(), 0);
    live.reset();   // the server object goes; no thread may touch it afterwards
    for (auto& client : clients)
    {
        httptest::ReadToEnd(*client);
    }
    // A new connection finds nobody listening.
    TcpSocket late;
    EXPECT_FALSE(late.Connect(TcpSocket::LoopbackAddress(), 1, 1000));
}

// A request whose head came whole as the stop begins is answered 503 by the
// thread that takes it up; one still waiting for a thread when the stop
// comes is reset with the loop. Neither ends in order with nothing sent,
// which its client would read as an empty answer.
TEST(RoadStop, ARequestReadAsTheStopBeginsIsAnsweredOrReset)
{
    {
        LiveServer live;
        const Answer onThread(HttpServerRoadAccess::ServedAsTheStopBegins(
            live.m_Server, "GET /page.htm HTTP/1.1\r\nHost: zarn.test\r\n\r\n"));
        EXPECT_EQ(onThread.status, 503) << onThread.raw;
        EXPECT_NE(onThread.body.find("The service is stopping"), std::string::npos) << onThread.raw;
        EXPECT_EQ(onThread.Header("Content-length"), std::to_string(onThread.body.size())) << onThread.raw;
        EXPECT_NE(live.Log().find("503 Service Unavailable (Request read as the service stops)"), std::string::npos)
            << live.Log();
    }

    LiveServer live;
    live.File("page.htm", "page");
    live.m_Server.AddHandler("/block.ebd", BlockingHandler, CHttpResource::ENABLED);
    live.m_Server.m_MaxThreads = 1;
    live.m_Server.m_StopGraceMs = 100;
    ASSERT_TRUE(live.Start());
    g_Release.Reset();
    g_Blocked = 0;
    TcpSocket holder;
    ASSERT_TRUE(holder.Connect(TcpSocket::LoopbackAddress(), live.Port(), 5000));
    holder.SendAll("GET /block.ebd HTTP/1.1\r\nHost: x\r\n\r\n", static_cast<int>(strlen("GET /block.ebd HTTP/1.1\r\nHost: x\r\n\r\n")), 5000);
    ASSERT_TRUE(Reaches([] { return g_Blocked.load(); }, 1));
    TcpSocket waiting;
    ASSERT_TRUE(waiting.Connect(TcpSocket::LoopbackAddress(), live.Port(), 5000));
    waiting.SendAll("GET /page.htm HTTP/1.1\r\nHost: x\r\n\r\n", static_cast<int>(strlen("GET /page.htm HTTP/1.1\r\nHost: x\r\n\r\n")), 5000);
    ASSERT_TRUE(Reaches([&] { return live.m_Server.GetLiveConnections(); }, 2));

    EXPECT_FALSE(live.m_Server.Stop()) << "the held handler outlives the grace";
    std::string got;
    EXPECT_EQ(httptest::ReadUntilItEnds(waiting, got), -1) << got;
    EXPECT_EQ(got, "");
    g_Release.Set();
}

// Connections handed to the loop that it has not taken up yet when the stop
// comes (held in its inbox here by the loop's round hook) are closed as those
// it holds: reset unless their answer has gone whole (one that waits to
// linger ends in order), so that no client takes what came, or nothing, for a
// whole answer.
TEST(RoadStop, ConnectionsWaitingForTheLoopAtTheStopAreResetUnlessAnswered)
{
    // The server's send buffer is set, and what it holds measured with the same.
    const long long kernelHolds = httptest::KernelHoldsForASlowReader(httptest::TAIL_SEND_BUFFER);
    ASSERT_GE(kernelHolds, httptest::TAIL_SEND_BUFFER);
    LiveServer live;
    live.File("page.htm", "page");
    // More than the client's window (its buffer holds 4 KiB): the kernel keeps a tail.
    const std::string held(static_cast<size_t>(std::min<long long>(kernelHolds / 2, 1 << 20)), 'h');
    live.File("held.bin", held);
    std::atomic<bool> hold{false};
    Event parked(true);
    live.m_Server.SetLoopRoundHook([&] {
        if (!hold)
            return;
        parked.Set();
        // A state awaited, not a time: the stop asks the loop to stop a moment after it begins.
        while (!HttpServerRoadAccess::LoopStopAsked(live.m_Server))
            Thread::Sleep(1);
    });
    ASSERT_TRUE(live.Start());
    ASSERT_TRUE(HttpServerRoadAccess::SetAcceptedSendBuffer(live.m_Server, httptest::TAIL_SEND_BUFFER));
    hold = true;
    ASSERT_TRUE(parked.Wait(20000)) << "a hang guard";

    const struct
    {
        const char* label;
        const char* request;
        std::string whole;   // the body of the answer that may come whole; empty: none
        int end;             // how the client's reading ends: 0 in order, -1 reset
    } cases[] = {
        {"half a head", "GET /page.htm HTTP/1.1\r\nHo", "", -1},
        {"answered, to linger", "GET /page.htm HTTP/1.1\r\nHost: x\r\n\r\nmore input", "page", 0},
        {"answer written, the kernel holding its tail", "GET /held.bin HTTP/1.1\r\nHost: x\r\n\r\n", "", -1},
    };
    std::vector<std::unique_ptr<TcpSocket>> clients;
    for (const auto& c : cases)
    {
        clients.push_back(std::make_unique<TcpSocket>());
        ASSERT_TRUE(ConnectFrom("127.0.0.1", live.Port(), *clients.back(), 4096)) << c.label;
        clients.back()->SendAll(c.request, static_cast<int>(strlen(c.request)), 5000);
    }
    // Every connection has been handed to the loop, which has not taken it up.
    ASSERT_TRUE(Reaches(
        [&] { return live.m_Server.GetLiveConnections() == 3 && live.m_Server.GetWorkingConnections() == 0; }, true));

    EXPECT_TRUE(live.m_Server.Stop());
    for (size_t i = 0; i < clients.size(); i++)
    {
        std::string got;
        EXPECT_EQ(httptest::ReadUntilItEnds(*clients[i], got), cases[i].end)
            << cases[i].label << ": " << got.size() << " bytes";
        if (cases[i].end == 0)
        {
            EXPECT_EQ(Answer(got).body, cases[i].whole) << cases[i].label;
        }
        else
        {
            EXPECT_NE(Answer(got).body, held) << cases[i].label;
        }
    }
}

// A request that nothing answered, whatever the road, ends in a reset, never
// in an end in order that its client would read as an empty answer.
TEST_F(Road, ARequestNothingAnswersIsReset)
{
    m_Live.m_Server.AddHandler("/silent.ebd", SilentHandler, CHttpResource::ENABLED);
    ASSERT_TRUE(m_Live.Start());
    TcpSocket client;
    ASSERT_TRUE(client.Connect(TcpSocket::LoopbackAddress(), m_Live.Port(), 5000));
    const std::string request = "GET /silent.ebd HTTP/1.1\r\nHost: zarn.test\r\n\r\n";
    client.SendAll(request.data(), static_cast<int>(request.size()), 5000);
    std::string got;
    EXPECT_EQ(httptest::ReadUntilItEnds(client, got), -1) << got;
    EXPECT_EQ(got, "");
    EXPECT_NE(m_Live.Log().find("No answer was made; connection reset"), std::string::npos) << m_Live.Log();
}

// A handler still at work when the stop begins has the grace to end. An
// answer it then sends whole ends in order once the kernel has sent it all,
// which its thread waits for within the grace: whole when the client takes
// it meanwhile, reset when the grace runs out first. One whose rest is still
// pending when it ends (its client reads nothing) is reset, since no loop
// sends that rest any more.
TEST(RoadStop, AHandlerThatEndsWithinTheGraceIsAnsweredWholeOrReset)
{
    // The server's send buffer is set, and what it holds measured with the same.
    const long long kernelHolds = httptest::KernelHoldsForASlowReader(httptest::TAIL_SEND_BUFFER);
    ASSERT_GE(kernelHolds, httptest::TAIL_SEND_BUFFER);
    // More than the client's window (its buffer holds 4 KiB), no more than the kernel holds.
    const size_t fits = static_cast<size_t>(std::min<long long>(kernelHolds / 2, 1 << 20));
    const struct
    {
        const char* label;
        size_t bytes;
        bool readsDuringTheStop;   // else only once the stop has returned
        int graceMs;               // 60 s: a hang guard, the handler ends as soon as the stop begins
        int end;                   // how the client's reading ends: 0 in order, -1 reset
    } cases[] = {
        {"whole", 8, false, 60000, 0},
        {"written whole, taken within the grace", fits, true, 60000, 0},
        {"written whole, not taken within the grace", fits, false, 500, -1},
        {"more than the connection takes", static_cast<size_t>(kernelHolds + (1 << 20)), false, 60000, -1},
    };
    for (const auto& c : cases)
    {
        g_GraceAnswer.assign(c.bytes, 'g');
        g_GraceWaiting = 0;
        LiveServer live;
        live.m_Server.AddHandler("/grace.ebd", GraceHandler, CHttpResource::ENABLED);
        live.m_Server.m_StopGraceMs = c.graceMs;
        ASSERT_TRUE(live.Start());
        ASSERT_TRUE(HttpServerRoadAccess::SetAcceptedSendBuffer(live.m_Server, httptest::TAIL_SEND_BUFFER));
        TcpSocket client;
        ASSERT_TRUE(httptest::ConnectFrom("127.0.0.1", live.Port(), client, 4096));
        client.SendAll("GET /grace.ebd HTTP/1.1\r\nHost: x\r\n\r\n", static_cast<int>(strlen("GET /grace.ebd HTTP/1.1\r\nHost: x\r\n\r\n")), 5000);
        ASSERT_TRUE(Reaches([] { return g_GraceWaiting.load(); }, 1)) << c.label;

        std::string got;
        int end = 1;
        std::thread reader;
        if (c.readsDuringTheStop)
            reader = std::thread([&] { end = httptest::ReadUntilItEnds(client, got); });
        EXPECT_TRUE(live.m_Server.Stop()) << c.label;
        if (reader.joinable())
            reader.join();
        else
            end = httptest::ReadUntilItEnds(client, got);
        EXPECT_EQ(end, c.end) << c.label << ": " << got.size() << " bytes";
        const Answer answer(got);
        EXPECT_EQ(answer.status, 200) << c.label;
        EXPECT_EQ(answer.body == g_GraceAnswer, c.end == 0) << c.label << ": " << answer.body.size() << " bytes";
    }
}

// A server freed the moment its answer is read: its connection thread may
// still be closing the connection, or waiting in the cache for the next one.
// The server is on the heap, so any touch after the free is caught, and many
// short lives in a row give the end of each its chance to race.
struct FreedServerCase
{
    const char* name;
    bool clientOpenDuringFree;   // the connection thread still lingers on it
};

class RoadFreed : public ::testing::TestWithParam<FreedServerCase>
{
};

TEST_P(RoadFreed, ServerFreedRightAfterItsAnswerLeavesNoThreadBehind)
{
    // ThreadSanitizer starts a helper thread of its own with the process's
    // first thread, and keeps it: it is there before the count.
    std::thread([] {}).join();
    const int threads = CountEntries("/proc/self/task");
    for (int round = 0; round < 100; round++)
    {
        auto server = std::make_unique<CHttpServer>();
        server->m_nPort = 0;
        ASSERT_TRUE(server->Listen() && server->StartThread()) << "round " << round;
        auto client = std::make_unique<TcpSocket>();
        ASSERT_TRUE(client->Connect(TcpSocket::LoopbackAddress(), server->GetListeningPort(), 5000));
        const std::string request = "GET /etc/passwd HTTP/1.1\r\nHost: zarn.test\r\n\r\n";
        client->SendAll(request.data(), static_cast<int>(request.size()), 5000);
        Answer answer(httptest::ReadToEnd(*client, 60000));
        ASSERT_EQ(answer.status, 404) << "round " << round;   // no home directory: nothing served
        if (!GetParam().clientOpenDuringFree)
            client.reset();
        server.reset();
        client.reset();
    }
    EXPECT_TRUE(SettlesAt("/proc/self/task", threads)) << CountEntries("/proc/self/task") << " vs " << threads;
}

INSTANTIATE_TEST_SUITE_P(Ends, RoadFreed,
                         ::testing::Values(FreedServerCase{"ClientGoneFirst", false},
                                           FreedServerCase{"ClientStillOpen", true}),
                         [](const ::testing::TestParamInfo<FreedServerCase>& info) { return info.param.name; });

TEST(RoadLeaks, ThousandsOfMixedRequestsLeaveNoDescriptorOrThread)
{
    LiveServer live;
    live.File("page.htm", "page");
    live.File("big.bin", std::string(200000, 'b'));
    live.m_Server.m_nMaxPostSize = 100;
    live.m_Server.AddHandler("/form.ebd", FormHandler, CHttpResource::ENABLED);
    live.m_Server.AddHandler("/throws.ebd", [](CHttpResource*, CHttpRequest*) -> bool { throw 1; },
                             CHttpResource::ENABLED);
    ASSERT_TRUE(live.Start());
    // One request first, so that lazily opened descriptors (the log) are counted.
    live.Ask("GET /page.htm HTTP/1.1\r\nHost: zarn.test\r\n\r\n");
    ASSERT_TRUE(SettlesAt("/proc/self/task", CountEntries("/proc/self/task")));
    const int descriptors = CountEntries("/proc/self/fd");
    const int threads = CountEntries("/proc/self/task");

    const std::vector<std::string> requests = {
        "GET /page.htm HTTP/1.1\r\nHost: zarn.test\r\n\r\n",
        "GET /big.bin HTTP/1.1\r\nHost: zarn.test\r\n\r\n",
        "GET /missing HTTP/1.1\r\nHost: zarn.test\r\n\r\n",
        "GET /../x HTTP/1.1\r\nHost: zarn.test\r\n\r\n",
        "DELETE / HTTP/1.1\r\nHost: zarn.test\r\n\r\n",
        "GET /throws.ebd HTTP/1.1\r\nHost: zarn.test\r\n\r\n",
        Post("/form.ebd", "Content-Length: 3\r\n", "a=1"),
        Post("/form.ebd", "Content-Length: 500\r\n", std::string(500, 'x')),
        Post("/form.ebd", "", ""),
        Post("/form.ebd", "Content-Length: 10\r\n", "a"),
        "GET /page.htm HTTP/1.1\r\nHost: zarn.test\r\nAuthorization: Digest x\r\n\r\n",
        "GET /" + std::string(2000, 'x') + " HTTP/1.1\r\nHost: zarn.test\r\n\r\n",
        "",
    };
    // Each client waits for the server to end every connection it reads, so
    // the count is of what the server answered, not of what a loaded machine
    // managed within some time (the long bounds only guard against a hang).
    const int GUARD_MS = 60000;
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    std::atomic<int> unconnected{0};
    const int clientCount = 8, perClient = 250;
    for (int t = 0; t < clientCount; t++)
    {
        clients.emplace_back([&, t] {
            for (int i = 0; i < perClient; i++)
            {
                const std::string& request = requests[(i + t) % requests.size()];
                TcpSocket client;
                if (!client.Connect(TcpSocket::LoopbackAddress(), live.Port(), GUARD_MS))
                {
                    unconnected++;
                    continue;
                }
                client.SendAll(request.data(), static_cast<int>(request.size()), GUARD_MS);
                client.Shutdown(TcpSocket::ShutdownSend);
                if (i % 7 == 0)
                    continue;   // gone without reading
                if (!httptest::ReadToEnd(client, GUARD_MS).empty())
                    answered++;
            }
        });
    }
    for (std::thread& c : clients)
        c.join();
    // Every connection that waited for its answer got one, except those that
    // sent nothing and those whose handler threw (it sends nothing more).
    const size_t silentHandler = static_cast<size_t>(
        std::find(requests.begin(), requests.end(), "GET /throws.ebd HTTP/1.1\r\nHost: zarn.test\r\n\r\n") - requests.begin());
    int expected = 0;
    for (int t = 0; t < clientCount; t++)
        for (int i = 0; i < perClient; i++)
            if (i % 7 != 0 && (i + t) % requests.size() != silentHandler &&
                !requests[(i + t) % requests.size()].empty())
                expected++;
    EXPECT_EQ(unconnected.load(), 0);
    EXPECT_EQ(answered.load(), expected);

    for (int i = 0; i < GUARD_MS / 10 && live.m_Server.GetLiveConnections() > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(live.m_Server.GetLiveConnections(), 0);
    EXPECT_TRUE(SettlesAt("/proc/self/task", threads)) << CountEntries("/proc/self/task") << " vs " << threads;
    EXPECT_TRUE(SettlesAt("/proc/self/fd", descriptors)) << CountEntries("/proc/self/fd") << " vs " << descriptors;
}

TEST(RoadListen, ListenAndStartThreadFollowTheirRules)
{
    CHttpServer server;
    EXPECT_FALSE(server.StartThread());   // not listening
    server.m_nPort = 0;
    ASSERT_TRUE(server.Listen());
    EXPECT_TRUE(server.Listen());   // already listening
    EXPECT_NE(server.GetListeningPort(), 0);
    EXPECT_TRUE(server.StartThread());
    EXPECT_TRUE(server.StartThread());   // once only

    // A second server cannot take the same port.
    CHttpServer other;
    other.m_nPort = server.GetListeningPort();
    EXPECT_FALSE(other.Listen());
    EXPECT_FALSE(other.m_bListening);
    EXPECT_TRUE(server.Stop());
    EXPECT_FALSE(server.m_bListening);
}

TEST(RoadAccept, AFailedAcceptIsLoggedAndRetried)
{
    LiveServer live;
    live.File("page.htm", "page");
    ASSERT_TRUE(live.Start());
    live.Ask("GET /page.htm HTTP/1.1\r\nHost: zarn.test\r\n\r\n");   // the log is open and written

    // The client's socket and a reader of the log exist first; then the
    // process may open no more descriptors, so the server's accept fails for
    // want of one. The log is read through the descriptor opened here: lifting
    // the limit to read it would let the accept through before it failed.
    TcpSocket client;
    ASSERT_TRUE(client.Create());
    std::string logPath;
    for (const auto& entry : std::filesystem::directory_iterator(live.m_Dir.Path() / "logs"))
        logPath = entry.path().string();
    const int logFile = open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(logFile, 0) << logPath;
    auto logText = [&]() {
        live.m_Server.m_pLog->Flush();
        std::string text;
        char block[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(logFile, block, sizeof(block), at)) > 0; at += n)
            text.append(block, static_cast<size_t>(n));
        return text;
    };
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // A new descriptor takes the lowest free number: with the limit there, none is left.
    int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    bool connected = client.Connect(TcpSocket::LoopbackAddress(), live.Port(), 5000);
    bool logged = false;
    for (int i = 0; i < 3000 && connected && !logged; i++)   // 30 s: a hang guard
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        logged = logText().find("ERROR: Unable to accept a connection; retrying") != std::string::npos;
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    close(logFile);
    ASSERT_TRUE(connected);
    EXPECT_TRUE(logged);
    // With descriptors back, the waiting connection is taken and answered.
    client.SendAll("GET /page.htm HTTP/1.1\r\nHost: zarn.test\r\n\r\n", 43, 5000);
    client.Shutdown(TcpSocket::ShutdownSend);
    EXPECT_EQ(Answer(httptest::ReadToEnd(client)).body, "page");
}
