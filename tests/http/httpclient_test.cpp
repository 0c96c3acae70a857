// The focus of this file is the GET client against a scripted loopback server:
// the request it writes, the body framings it reads, redirects, error
// statuses, servers that stall, cut off or announce too much, and the
// process's stop ending a Get.
#include "CBuffer.h"
#include "CHttpClient.h"
#include "CStr.h"
#include "ErrorCodes.h"
#include "ProcessStopReset.h"
#include "ScriptedServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Follows directly after the host name, so it starts with the line end of the Host line. It stops
// before the blank line, which leaves room for an Authorization line. The tests compare whole
// requests, so order and spelling count.
const std::string REQUEST_TAIL = "\r\nConnection: close\r\nUser-Agent: Mozilla/4.0 (compatible; CHttpClient)\r\nAccept: */*\r\n";

// What one Get gave: the body, "(null)" for no answer, or the code thrown.
struct Outcome
{
    int thrown = 0;
    // Kept apart from an empty body: a zero-length answer leaves this false and body empty.
    bool null = false;
    std::string body;
};

// SetUrl stands inside the try as well, so a bad URL and a failed transfer are reported the same
// way. Only CERRTYPE is caught; any other exception would end the test.
Outcome Fetch(CHttpClient& client, const std::string& url)
{
    Outcome outcome;
    try
    {
        client.SetUrl(CStr(url.c_str()));
        // Get hands over a buffer that the caller has to delete.
        std::unique_ptr<CBuffer> body(client.Get());
        if (!body)
            outcome.null = true;
        else if (body->GetSize())
            outcome.body.assign(reinterpret_cast<const char*>(body->GetData()), body->GetSize());
    }
    catch (CERRTYPE code)
    {
        outcome.thrown = code;
    }
    return outcome;
}

// Runs one scripted answer through a new client and server, so no case can inherit state from
// another.
Outcome FetchOne(const std::string& answer, size_t bodyLimit = CHttpClient::DEFAULT_BODY_LIMIT)
{
    ScriptedServer server({{answer}});
    CHttpClient client;
    client.SetBodyLimit(bodyLimit);
    return Fetch(client, server.Url("/file"));
}

// Compares the request byte for byte. Only an '@' before the path marks credentials, so
// "/files/name@host:1/x" stays a path. A user without a password is sent as "user:", which encodes
// to "dXNlcjo=", and "u:a:b" keeps both its colons.
TEST(HttpClientTest, RequestBytes)
{
    struct Case
    {
        const char* name;
        std::string path;   // after the port
        std::string userinfo;
        std::string expected;   // the head, %HOST% and the tail around it
    };
    const Case cases[] = {
        {"plain path", "/pdb/files/1abc.pdb.gz", "", "GET /pdb/files/1abc.pdb.gz HTTP/1.1\r\nHost: 127.0.0.1" + REQUEST_TAIL + "\r\n"},
        {"no path", "", "", "GET / HTTP/1.1\r\nHost: 127.0.0.1" + REQUEST_TAIL + "\r\n"},
        {"credentials", "/x", "user:secret@",
         "GET /x HTTP/1.1\r\nHost: 127.0.0.1" + REQUEST_TAIL + "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n"},
        {"user without password", "/x", "user@",
         "GET /x HTTP/1.1\r\nHost: 127.0.0.1" + REQUEST_TAIL + "Authorization: Basic dXNlcjo=\r\n\r\n"},
        {"colon in the password", "/x", "u:a:b@", "GET /x HTTP/1.1\r\nHost: 127.0.0.1" + REQUEST_TAIL + "Authorization: Basic dTphOmI=\r\n\r\n"},
        {"'@' in the path only", "/files/name@host:1/x", "",
         "GET /files/name@host:1/x HTTP/1.1\r\nHost: 127.0.0.1" + REQUEST_TAIL + "\r\n"},
        {"credentials and '@' in the path", "/a@b", "me:pw@",
         "GET /a@b HTTP/1.1\r\nHost: 127.0.0.1" + REQUEST_TAIL + "Authorization: Basic bWU6cHc=\r\n\r\n"},
    };
    for (const Case& c : cases)
    {
        ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
        CHttpClient client;
        // The scheme is in capitals to show that its case does not matter.
        std::string url = "HTTP://" + c.userinfo + "127.0.0.1:" + std::to_string(server.Port()) + c.path;
        Outcome got = Fetch(client, url);
        EXPECT_EQ("ok", got.body) << c.name;
        // Stops the test here when no request came, since the next line reads the first one.
        ASSERT_EQ(1u, server.Requests().size()) << c.name;
        EXPECT_EQ(c.expected, server.Requests()[0]) << c.name;
    }
}

// Each answer is complete and has to give exactly the body in the table. A length of 3 before
// "hello" gives "hel". The chunks of 5 and 6 bytes join to "hello world" with ";name=v" ignored,
// and the size "A" means ten bytes. With both a length and chunks, the chunks decide.
TEST(HttpClientTest, BodyFramings)
{
    struct Case
    {
        const char* name;
        std::string answer;
        std::string body;
    };
    const Case cases[] = {
        {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"length with blanks", "HTTP/1.1 200 OK\r\ncontent-length:   5 \t\r\n\r\nhello", "hello"},
        {"length shorter than what follows", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhello", "hel"},
        {"to the close", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nhello world", "hello world"},
        {"lone LF line ends", "http/1.1 200 OK\nContent-Length: 2\n\nok", "ok"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;name=v\r\n world\r\n0\r\n\r\n",
         "hello world"},
        {"chunked with trailers and upper-case size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\n", "0123456789"},
        {"chunked wins over a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", "ok"},
        {"explicit empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
        {"large body by length", "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + std::string(300000, 'q'),
         std::string(300000, 'q')},
        {"large body to the close", "HTTP/1.1 200 OK\r\n\r\n" + std::string(300000, 'r'), std::string(300000, 'r')},
    };
    for (const Case& c : cases)
    {
        Outcome got = FetchOne(c.answer);
        EXPECT_EQ(0, got.thrown) << c.name;
        // The case with "Content-Length: 0" depends on this: an announced empty body is a buffer
        // of size 0 and no null result.
        EXPECT_FALSE(got.null) << c.name;
        // Compares inside EXPECT_TRUE so that a mismatch in a 300000-byte body prints only its
        // first 80 characters.
        EXPECT_TRUE(got.body == c.body) << c.name << ": " << got.body.substr(0, 80);
    }
}

// Each answer is broken in one way, and the code tells which kind it is. Damaged framing and early
// ends give ERR_HTTP_RECEIVE, and sizes past the limit give ERR_OUT_OF_MEMORY. A 23-digit length
// overflows 64 bits but still counts as too large, not as malformed. In the chunk "2" followed by
// "abc", the 'c' stands where the line end must be.
TEST(HttpClientTest, BadAnswers)
{
    struct Case
    {
        const char* name;
        std::string answer;
        int thrown;   // 0: a null result
        // The largest body the client may take. One case sets 4096, so that 5000 bytes without an
        // announced length go past it; the others pass the default.
        size_t limit;
    };
    // For "length past the limit" only "abc" follows the headers. ERR_OUT_OF_MEMORY there shows
    // that the announced length is refused before the body is read, since reading on would end in
    // ERR_HTTP_RECEIVE.
    const size_t LIMIT = CHttpClient::DEFAULT_BODY_LIMIT;
    const Case cases[] = {
        {"nothing at all", "", ERR_HTTP_RECEIVE, LIMIT},
        {"not HTTP", "FTP/1.0 200 OK\r\n\r\n", ERR_HTTP_NOT_HTTP, LIMIT},
        {"headers cut off", "HTTP/1.1 200 OK\r\nContent-Le", 0, LIMIT},
        {"body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(60, 'x'),
         ERR_HTTP_RECEIVE, LIMIT},
        {"no body byte before the close", "HTTP/1.1 200 OK\r\n\r\n", ERR_HTTP_RECEIVE, LIMIT},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nabc", ERR_HTTP_RECEIVE, LIMIT},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc", ERR_HTTP_RECEIVE, LIMIT},
        {"length with a tail", "HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabc", ERR_HTTP_RECEIVE, LIMIT},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", ERR_HTTP_RECEIVE, LIMIT},
        {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc", ERR_OUT_OF_MEMORY, LIMIT},
        {"length past the limit", "HTTP/1.1 200 OK\r\nContent-Length: 268435457\r\n\r\nabc", ERR_OUT_OF_MEMORY, LIMIT},
        {"body to the close past the limit", "HTTP/1.1 200 OK\r\n\r\n" + std::string(5000, 'x'), ERR_OUT_OF_MEMORY, 4096},
        {"chunks past the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n",
         ERR_OUT_OF_MEMORY, LIMIT},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", ERR_HTTP_RECEIVE, LIMIT},
        {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", ERR_HTTP_RECEIVE, LIMIT},
        {"chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
         ERR_HTTP_RECEIVE, LIMIT},
        {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", ERR_HTTP_RECEIVE, LIMIT},
        {"endless headers", "HTTP/1.1 200 OK\r\n" + [] {
             // The thousand lines come to 14890 bytes and no blank line follows. Reading them all
             // up to the close would look like "headers cut off" and give null, so the expected
             // error shows that the client gives up earlier.
             std::string lines;
             for (int i = 0; i < 1000; i++)
                 lines += "X-Filler: " + std::to_string(i) + "\r\n";
             return lines;
         }(), ERR_HTTP_RECEIVE, LIMIT},
    };
    for (const Case& c : cases)
    {
        Outcome got = FetchOne(c.answer, c.limit);
        EXPECT_EQ(c.thrown, got.thrown) << c.name;
        // With no error the result has to be null, so none of these answers may pass off its
        // partial bytes as a body.
        EXPECT_EQ(c.thrown == 0, got.null) << c.name;
    }
}

// The answers all carry a usable Location, yet none may be followed. Of the redirect codes this
// includes 301, which ends as unexpected, and so does 204 although it reports success.
TEST(HttpClientTest, StatusCodes)
{
    struct Case
    {
        const char* status;
        int thrown;
    };
    const Case cases[] = {
        {"400 Bad Request", ERR_HTTP_BAD_REQUEST}, {"401 Unauthorized", ERR_HTTP_UNAUTHORIZED},
        {"403 Forbidden", ERR_HTTP_FORBIDDEN},     {"404 Not Found", ERR_HTTP_NOT_FOUND},
        {"410 Gone", ERR_HTTP_GONE},               {"417 Expectation Failed", ERR_HTTP_EXPECTATION_FAILED},
        {"301 Moved Permanently", ERR_HTTP_UNEXPECTED}, {"500 Internal Server Error", ERR_HTTP_UNEXPECTED},
        {"204 No Content", ERR_HTTP_UNEXPECTED},   {"418 Teapot", ERR_HTTP_UNEXPECTED},
    };
    for (const Case& c : cases)
    {
        // The script's %PORT% becomes the server's own port, so a client that wrongly followed the
        // Location would come back here and be counted.
        std::string answer = std::string("HTTP/1.1 ") + c.status + "\r\nLocation: http://127.0.0.1:%PORT%/\r\n\r\n";
        ScriptedServer server({{answer}});
        CHttpClient client;
        Outcome got = Fetch(client, server.Url("/x"));
        EXPECT_EQ(c.thrown, got.thrown) << c.status;
        EXPECT_EQ(1u, server.Requests().size()) << c.status;
        // stoi stops at the blank, so "404 Not Found" gives 404. The status has to stay readable
        // in the client after the throw.
        EXPECT_EQ(static_cast<uint32_t>(std::stoi(c.status)), client.m_nStatus) << c.status;
    }
}

TEST(HttpClientTest, Redirects)
{
    {
        // Absolute: a new connection to the new URL, credentials not carried over.
        ScriptedServer server({{"HTTP/1.1 302 Found\r\nServer: x\r\nLocation: http://127.0.0.1:%PORT%/moved/here\r\n\r\n"},
                               {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nmoved"}});
        CHttpClient client;
        std::string url = "http://u:p@127.0.0.1:" + std::to_string(server.Port()) + "/first";
        Outcome got = Fetch(client, url);
        EXPECT_EQ("moved", got.body);
        ASSERT_EQ(2u, server.Requests().size());
        // A position of 0 means that the request starts with this line.
        EXPECT_EQ(0u, server.Requests()[0].find("GET /first HTTP/1.1\r\n"));
        EXPECT_NE(std::string::npos, server.Requests()[0].find("Authorization: Basic"));
        // The second request is compared whole, so an Authorization line left over from the first
        // would fail here.
        EXPECT_EQ("GET /moved/here HTTP/1.1\r\nHost: 127.0.0.1" + REQUEST_TAIL + "\r\n", server.Requests()[1]);
        // After a redirect the client holds the new path and no longer the one it was given.
        EXPECT_STREQ("/moved/here", client.m_Path.Str());
    }
    struct Case
    {
        const char* name;
        std::string answer;
        int thrown;
        // How many requests reach the server. In the loop this is the first one plus MAX_REDIRECTS
        // followed ones, after which the client gives up.
        size_t connections;
    };
    const Case cases[] = {
        // A path alone names no host.
        {"relative location", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n\r\n", ERR_HTTP_NO_HOST, 1},
        {"no location", "HTTP/1.1 302 Found\r\nServer: x\r\n\r\nbody", ERR_HTTP_UNEXPECTED, 1},
        {"location with a control character", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:%PORT%/a\rX: y\r\n\r\n",
         ERR_INVALID_ARG, 1},
        {"redirect loop", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:%PORT%/again\r\n\r\n", ERR_HTTP_UNEXPECTED,
         CHttpClient::MAX_REDIRECTS + 1},
    };
    for (const Case& c : cases)
    {
        // The script has a single answer, and it has to serve all connections of the redirect
        // loop.
        ScriptedServer server({{c.answer}});
        CHttpClient client;
        Outcome got = Fetch(client, server.Url("/start"));
        EXPECT_EQ(c.thrown, got.thrown) << c.name;
        EXPECT_EQ(c.connections, server.Requests().size()) << c.name;
    }
}

// The server sends its part and then neither goes on nor closes. Bytes already received do not
// help: even a body that runs to the close must end in an error, because silence is not the close
// that would complete it.
TEST(HttpClientTest, StallsEndByTheTimeOut)
{
    struct Case
    {
        const char* name;
        std::string answer;
    };
    const Case cases[] = {
        {"mid-body by length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(10, 'x')},
        {"mid-body to the close", "HTTP/1.1 200 OK\r\n\r\n" + std::string(10, 'x')},
        {"inside the headers", "HTTP/1.1 200 OK\r\nContent-Len"},
        {"before the status line", ""},
    };
    for (const Case& c : cases)
    {
        ScriptedServer server({{c.answer, true}});
        CHttpClient client;
        // Each case has to wait out the whole time-out, so it is kept short.
        client.SetTimeout(1);
        Outcome got = Fetch(client, server.Url("/slow"));
        EXPECT_EQ(ERR_HTTP_RECEIVE, got.thrown) << c.name;
    }
}

// A body dripping from a slow server, up to the close: the process's stop
// ends the Get at once with an error (never with the bytes so far as the
// body), and no Get reaches a server after it.
TEST(HttpClientTest, ProcessStopEndsAGet)
{
    // The stop holds for the whole process. Without the reset, tests that run later in it would
    // find it still requested.
    ProcessStopReset reset;
    ScriptedServer server({{"HTTP/1.1 200 OK\r\n\r\nx", true, true}});
    CHttpClient client;
    // Written by the fetching thread and read only after the join, so it needs no lock.
    Outcome got;
    std::thread fetch([&] { got = Fetch(client, server.Url("/drip")); });
    // The stop has to hit a Get that is under way. Requested any sooner, it could keep the client
    // from connecting, which is the other case below.
    ASSERT_TRUE(server.WaitForRequest(10000));
    ProcessStop::Request();
    fetch.join();
    EXPECT_EQ(ERR_HTTP_RECEIVE, got.thrown) << got.body;

    // The server is still there, so ERR_HTTP_CONNECT comes from the stop. The count of one request
    // confirms that nothing was sent.
    CHttpClient later;
    EXPECT_EQ(ERR_HTTP_CONNECT, Fetch(later, server.Url("/after")).thrown);
    EXPECT_EQ(1u, server.Requests().size());
}

// Uses one client throughout, so each step also shows that nothing is left over from the one
// before, whether that was a refused URL, another port or a failed connection.
TEST(HttpClientTest, SettingsAndConnection)
{
    CHttpClient client;
    struct Case
    {
        const char* url;
        int thrown;
    };
    // 70000 is past the highest port, 65535. A blank or tab inside the URL would split the request
    // line, so it is refused and not encoded.
    const Case cases[] = {{"", ERR_INVALID_ARG},       {"http://h:70000/x", ERR_BAD_PORT}, {"h:-1", ERR_BAD_PORT},
                          {"http://h/a b", ERR_INVALID_ARG}, {"http://h/a\tb", ERR_INVALID_ARG}};
    for (const Case& c : cases)
    {
        int thrown = 0;
        try
        {
            client.SetUrl(CStr(c.url));
        }
        catch (CERRTYPE code)
        {
            thrown = code;
        }
        EXPECT_EQ(c.thrown, thrown) << c.url;
    }

    // Line ends after the URL are cut off, while a control character inside it is an error.
    client.SetUrl(CStr("http://h:8080/x\r\n"));
    EXPECT_STREQ("h", client.m_Host.Str());
    EXPECT_EQ(8080, client.m_nPort);
    EXPECT_STREQ("/x", client.m_Path.Str());
    // A bare host has to bring back the defaults. The port 8080 and the path "/x" of the URL
    // before must not stay.
    client.SetUrl(CStr("h"));
    EXPECT_EQ(80, client.m_nPort);
    EXPECT_STREQ("/", client.m_Path.Str());
    EXPECT_THROW(client.SetPort(65536), CERRTYPE);
    // SetPort returns the port it replaces. That it is still 80 also shows that the refused 65536
    // changed nothing.
    EXPECT_EQ(80, client.SetPort(8081));
    EXPECT_THROW(client.SetTimeout(-1), CERRTYPE);

    // Nobody listens on a port just given up.
    uint16_t freePort = 0;
    {
        // The listener lives only in this block. It finds a free port and gives it up again at the
        // brace.
        TcpListener listener;
        ASSERT_TRUE(listener.Listen(TcpSocket::LoopbackAddress(), 0));
        freePort = listener.GetPort();
    }
    Outcome refused = Fetch(client, "http://127.0.0.1:" + std::to_string(freePort) + "/");
    EXPECT_EQ(ERR_HTTP_CONNECT, refused.thrown);

    // The same client goes on working after the failure.
    ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfine"}});
    EXPECT_EQ("fine", Fetch(client, server.Url("/")).body);
    std::unique_ptr<CStr> text;
    ScriptedServer again({{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ntext"}});
    client.SetUrl(CStr(again.Url("/").c_str()));
    // GetString fetches the URL set before and hands over a string the caller has to delete.
    text.reset(client.GetString());
    ASSERT_TRUE(text);
    EXPECT_STREQ("text", text->Str());
}

struct Progress
{
    // The two numbers of each call, in order: bytes received and announced length.
    std::vector<std::pair<int, int>> calls;
    // A negative value never refuses.
    int refuseAfter = -1;   // bytes
};

// The client calls this with the pointer from m_pCallbackUser, which has to be a Progress that
// outlives the Get. The result true means go on. With refuseAfter at 1, the first call that
// reports a byte already returns false.
bool Record(void* user, int received, int length)
{
    Progress* p = static_cast<Progress*>(user);
    p->calls.push_back({received, length});
    return p->refuseAfter < 0 || received < p->refuseAfter;
}

TEST(HttpClientTest, ProgressCallback)
{
    const std::string body(200000, 'p');
    {
        ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + body}});
        CHttpClient client;
        Progress progress;
        client.m_pProgress = Record;
        client.m_pCallbackUser = &progress;
        EXPECT_TRUE(Fetch(client, server.Url("/")).body == body);
        ASSERT_FALSE(progress.calls.empty());
        // The first number is a running total, so the last call has to report the whole body.
        EXPECT_EQ(200000, progress.calls.back().first);
        EXPECT_EQ(200000, progress.calls.back().second);
    }
    {
        // Refused during a body to the close: what came so far is the body.
        ScriptedServer server({{"HTTP/1.1 200 OK\r\n\r\n" + body, true}});
        CHttpClient client;
        // The server keeps the connection open after the body. If the refusal were ignored, the
        // Get would wait for this time-out and end in an error, so a thrown value of 0 shows that
        // the callback ended it.
        client.SetTimeout(10);
        Progress progress;
        progress.refuseAfter = 1;
        client.m_pProgress = Record;
        client.m_pCallbackUser = &progress;
        Outcome got = Fetch(client, server.Url("/"));
        EXPECT_EQ(0, got.thrown);
        ASSERT_FALSE(progress.calls.empty());
        // The bytes last reported and the bytes handed back have to agree, so nothing may be read
        // or dropped after the refusal.
        EXPECT_EQ(static_cast<size_t>(progress.calls.back().first), got.body.size());
        // With no length announced, the callback gets 0 as the length.
        EXPECT_EQ(0, progress.calls.back().second);
    }
}
}
