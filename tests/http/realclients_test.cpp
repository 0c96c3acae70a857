// The focus of this file is the request road as real clients see it: curl (with
// --path-as-is, so traversal attempts reach the server as written, and with its
// own 100-continue) and Node's strict HTTP parser reading every kind of answer.
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CSocket.h"
#include "ChildProcess.h"
#include "FormFieldList.h"
#include "LiveServer.h"
#include "MissingTool.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using httptest::LiveServer;

namespace
{

bool EchoHandler(CHttpResource*, CHttpRequest* request)
{
    std::string body;
    if (request->m_pFormFields)
        body.assign(request->m_pFormFields->m_RawData.Str(), request->m_pFormFields->m_RawData.GetLength());
    request->m_pServer->SendHeader(request, static_cast<int>(body.size()), "text/plain", nullptr, 0, HeaderFlags::None);
    request->m_pSocket->Send(body.data(), static_cast<int>(body.size()));
    return true;
}

// Runs a program to its end with its standard output (and error) in files;
// false when the program is not installed.
bool RunToEnd(const std::string& commandLine, const std::string& output, const std::string& error)
{
    ChildProcess child;
    ChildProcess::Options options;
    options.commandLine = commandLine.c_str();
    options.input = ChildProcess::Stream::Null();
    options.output = ChildProcess::Stream::File(output.c_str(), ChildProcess::FileMode::Write);
    options.error = ChildProcess::Stream::File(error.c_str(), ChildProcess::FileMode::Write);
    ChildProcess::StartResult started = child.Start(options);
    if (started == ChildProcess::StartResult::NoProgram)
        return false;
    EXPECT_EQ(started, ChildProcess::StartResult::Started) << commandLine;
    EXPECT_EQ(child.Wait(60000), ChildProcess::WaitResult::Exited) << commandLine;
    return true;
}

// The site both clients run against.
class RoadClients : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Live.File("index.htm", "home");
        m_Live.File("page.htm", "page");
        m_Live.File("docs/index.htm", "docs");
        m_Live.File("admin/x.htm", "ADMIN-SECRET");
        TempDir::WriteFile(m_Live.m_Dir / "secret.txt", "OUTSIDE-SECRET");
        CHttpServer& server = m_Live.m_Server;
        server.m_DefaultDocs.Add("index.htm");
        server.m_nMaxPostSize = 300000;
        server.AddHandler("/echo.ebd", EchoHandler, CHttpResource::ENABLED);
        server.SetAuth(server.AddHandler("/admin/post.ebd", EchoHandler, CHttpResource::ENABLED), "admin", "pa:ss");
        server.SetAuth(server.AddAlias("/admin", (m_Live.m_Home + "/admin").c_str(), nullptr, CHttpResource::VDIR,
                                       CHttpResource::ENABLED),
                       "admin", "pa:ss");
        // Programs whose output a client must be able to parse, whatever they write.
        server.AddAlias("sh", "/bin/sh", "%s", CHttpResource::FILEMAP, CHttpResource::ENABLED);
        m_Live.File("cgi/lf.sh", "printf 'Content-Type: text/plain\\nX-A: 1\\n\\nhello'\n");
        m_Live.File("cgi/status.sh", "printf 'Content-Type: text/plain\\nStatus: 404 Not Found\\n\\ngone'\n");
        m_Live.File("cgi/raw.sh", "printf 'no header block at all'\n");
        m_Live.File("cgi/unended.sh", "printf 'Content-Type: text/plain\\r\\nhello'\n");
        ASSERT_TRUE(m_Live.Start());
    }

    std::string Url(const std::string& target) const
    {
        return "http://127.0.0.1:" + std::to_string(m_Live.Port()) + target;
    }

    LiveServer m_Live;
};

}   // namespace

TEST_F(RoadClients, CurlGetsTheRightStatusAndNeverASecret)
{
    struct Case
    {
        std::string target;
        std::string options;
        std::string status;
        bool secretAllowed;
    } cases[] = {
        {"/page.htm", "", "200", false},
        {"/docs", "", "302", false},
        {"/docs/", "", "200", false},
        {"/../secret.txt", "", "403", false},
        {"/docs/../../secret.txt", "", "403", false},
        {"/%2e%2e/secret.txt", "", "403", false},
        {"/..%2fsecret.txt", "", "403", false},
        {"/%5c..%5csecret.txt", "", "403", false},
        {"/%61dmin/x.htm", "", "401", false},
        {"//admin/x.htm", "", "401", false},
        {"/admin/x.htm", "-u admin:wrong", "401", false},
        {"/admin/x.htm", "-u admin:pa:ss", "200", true},
        {"/missing", "", "404", false},
    };
    for (const Case& c : cases)
    {
        const std::string body = m_Live.m_Dir / "body.txt";
        const std::string out = m_Live.m_Dir / "curl.out";
        const std::string err = m_Live.m_Dir / "curl.err";
        std::string commandLine = "curl -s --path-as-is --max-time 20 -o \"" + body + "\" -w %{http_code} " +
                                  c.options + " \"" + Url(c.target) + "\"";
        if (!RunToEnd(commandLine, out, err))
        {
            ZARN_MISSING_TOOL("curl");
        }
        EXPECT_EQ(TempDir::ReadFile(out), c.status) << c.target << " " << c.options;
        if (!c.secretAllowed)
        {
            EXPECT_EQ(TempDir::ReadFile(body).find("SECRET"), std::string::npos) << c.target;
        }
    }
}

TEST_F(RoadClients, CurlPostsALargeBodyThroughContinue)
{
    const std::string payload = m_Live.m_Dir / "payload.txt";
    const std::string data = "a=" + std::string(200000, 'p');
    TempDir::WriteFile(payload, data);
    const std::string body = m_Live.m_Dir / "body.txt";
    const std::string out = m_Live.m_Dir / "curl.out";
    const std::string err = m_Live.m_Dir / "curl.err";
    // Verbose, so the interim answer shows in the trace; a long wait for it
    // would make a missing answer slow rather than silent.
    std::string commandLine = "curl -sv --max-time 20 --expect100-timeout 15 -H \"Expect: 100-continue\" "
                              "-H \"Content-Type: application/x-www-form-urlencoded\" --data-binary \"@" +
                              payload + "\" -o \"" + body + "\" -w %{http_code} \"" + Url("/echo.ebd") + "\"";
    if (!RunToEnd(commandLine, out, err))
    {
        ZARN_MISSING_TOOL("curl");
    }
    EXPECT_EQ(TempDir::ReadFile(out), "200");
    EXPECT_NE(TempDir::ReadFile(err).find("HTTP/1.1 100 Continue"), std::string::npos) << TempDir::ReadFile(err);
    EXPECT_EQ(TempDir::ReadFile(body), data);
}

// Uploads over the limit, as a user posts a camera picture: each gets the
// 413 page, which names the limit, whether curl waits for the interim answer
// or sends its whole body before it reads (the server drains it first).
TEST_F(RoadClients, CurlGetsThe413PageForEveryUploadOverTheLimit)
{
    const std::string payload = m_Live.m_Dir / "photo.jpg";
    TempDir::WriteFile(payload, std::string(20 << 20, 'j'));
    const std::string page = m_Live.m_Server.StatusPage("413 Request Entity Too Large");
    ASSERT_NE(page.find("at most 300000 bytes"), std::string::npos) << page;
    for (int i = 0; i < 20; i++)
    {
        const std::string body = m_Live.m_Dir / "page.htm";
        const std::string out = m_Live.m_Dir / "curl.out";
        const std::string err = m_Live.m_Dir / "curl.err";
        const std::string expect = i % 2 ? "-H \"Expect:\" " : "";
        std::string commandLine = "curl -s --max-time 30 " + expect +
                                  "-H \"Content-Type: application/x-www-form-urlencoded\" --data-binary \"@" +
                                  payload + "\" -o \"" + body + "\" -w \"%{http_code} %{exitcode}\" \"" +
                                  Url("/echo.ebd") + "\"";
        if (!RunToEnd(commandLine, out, err))
        {
            ZARN_MISSING_TOOL("curl");
        }
        EXPECT_EQ(TempDir::ReadFile(out), "413 0") << i << (i % 2 ? ", without" : ", with") << " Expect";
        EXPECT_EQ(TempDir::ReadFile(body), page) << i;
    }
}

namespace
{
// Each case: method, path, extra header lines, body. Prints one line per case:
// the status, the body's length and the Location, Allow and WWW-Authenticate
// headers, or the parser's error.
const char NODE_CLIENT[] = R"(
const http = require('http');
const port = +process.argv[2];
const cases = JSON.parse(require('fs').readFileSync(process.argv[3], 'utf8'));
(async () => {
  const lines = [];
  for (const c of cases) {
    lines.push(await new Promise((resolve) => {
      const request = http.request({host: '127.0.0.1', port, method: c[0], path: c[1], headers: c[2], agent: false},
        (response) => {
          let length = 0;
          response.on('data', (d) => { length += d.length; });
          response.on('end', () => resolve(response.statusCode + ' ' + length + ' ' +
                                           (response.headers.location || '-') + ' ' +
                                           (response.headers.allow || '-') + ' ' +
                                           (response.headers['www-authenticate'] || '-')));
          response.on('error', (e) => resolve('error ' + e.code));
        });
      request.on('error', (e) => resolve('error ' + e.code));
      request.end(c[3]);
    }));
  }
  console.log(lines.join('\n'));
})();
)";
}

// The length of the page a status answer without a custom page carries.
std::string PageLength(const char* status)
{
    return std::to_string(httptest::StatusPage(status).size());
}

TEST_F(RoadClients, NodeParsesEveryAnswerOfTheRoad)
{
    const std::string script = m_Live.m_Dir / "client.js";
    const std::string casesFile = m_Live.m_Dir / "cases.json";
    TempDir::WriteFile(script, NODE_CLIENT);
    const std::string port = std::to_string(m_Live.Port());
    const std::string redirect = "<head><title>Document Moved</title></head><body><h1>Object Moved</h1>This "
                                 "document may be found <a HREF=\"http://h:1/docs/\">here</a></body>";
    const std::string longHost(1000, 'h');
    const std::string longRedirect = "<head><title>Document Moved</title></head><body><h1>Object Moved</h1>This "
                                     "document may be found <a HREF=\"http://" + longHost + "/docs/\">here</a></body>";
    // seen: status, body length ('*': any), Location; then Allow and
    // WWW-Authenticate, '-' unless given.
    const std::string admin = "Basic realm=\"admin\"";
    const std::string server = "Basic realm=\"" + std::string(CHttpServer::DEFAULT_REALM) + "\"";
    struct Case
    {
        std::string json;
        std::string seen;
        std::string allow = "-";
        std::string challenge = "-";
    } cases[] = {
        {R"(["GET", "/page.htm", {}, ""])", "200 4 -"},
        {R"(["GET", "/", {}, ""])", "200 4 -"},
        {R"(["GET", "/docs", {"Host": "h:1"}, ""])", "302 " + std::to_string(redirect.size()) + " http://h:1/docs/"},
        {R"(["GET", "/missing", {}, ""])", "404 " + PageLength("404 Not Found") + " -"},
        {R"(["GET", "/../x", {}, ""])", "403 " + PageLength("403 Forbidden") + " -"},
        {R"(["GET", "/admin/x.htm", {}, ""])", "401 375 -", "-", admin},
        // A malformed Authorization header: the same challenge, or the server's.
        {R"(["GET", "/admin/x.htm", {"Authorization": "Digest x"}, ""])",
         "401 " + PageLength("401 Authorization Required") + " -", "-", admin},
        {R"(["GET", "/page.htm", {"Authorization": "Basic"}, ""])",
         "401 " + PageLength("401 Authorization Required") + " -", "-", server},
        {R"(["POST", "/admin/post.ebd", {"Authorization": "Basic YWRtaW4=",
                                        "Content-Type": "application/x-www-form-urlencoded"}, "a=1"])",
         "401 " + PageLength("401 Authorization Required") + " -", "-", "Basic realm=\"admin/post.ebd\""},
        {R"(["GET", "/page.htm", {"If-Modified-Since": "Thu, 01 Jan 2099 00:00:00 GMT"}, ""])", "200 4 -"},
        {R"(["PUT", "/page.htm", {}, "x"])", "405 " + PageLength("405 Method Not Allowed") + " -", "GET, POST"},
        {R"(["POST", "/echo.ebd", {"Content-Type": "application/x-www-form-urlencoded"}, "a=1"])", "200 3 -"},
        // A length of 0 is an empty body, as a form posted without fields sends it.
        {R"(["POST", "/echo.ebd", {"Content-Length": "0", "Content-Type": "application/x-www-form-urlencoded"}, ""])",
         "200 0 -"},
        // Refused before the body is read: the answer must survive the close.
        {R"(["PUT", "/page.htm", {}, ")" + std::string(800000, 'u') + R"("])",
         "405 " + PageLength("405 Method Not Allowed") + " -", "GET, POST"},
        {R"(["POST", "/admin/post.ebd", {"Content-Type": "application/x-www-form-urlencoded"}, ")" +
             std::string(250000, 'u') + R"("])",
         "401 375 -", "-", "Basic realm=\"admin/post.ebd\""},
        {R"(["POST", "/echo.ebd", {"Content-Type": "application/x-www-form-urlencoded"}, ")" +
             std::string(300001, 'x') + R"("])",
         "413 " + std::to_string(m_Live.m_Server.StatusPage("413 Request Entity Too Large").size()) + " -"},
        {R"(["GET", "/x", {"X-Long": ")" + std::string(1100, 'l') + R"("}, ""])", "431 " + PageLength("431 Request Header Fields Too Large") + " -"},
        // A Location longer than one header buffer still goes out.
        {R"(["GET", "/docs", {"Host": ")" + longHost + R"("}, ""])",
         "302 " + std::to_string(longRedirect.size()) + " http://" + longHost + "/docs/"},
        // Program output: line ends made whole, the Status line taken from
        // anywhere in the header block, and output without one refused.
        {R"(["GET", "/cgi/lf.sh", {}, ""])", "200 5 -"},
        {R"(["GET", "/cgi/status.sh", {}, ""])", "404 4 -"},
        {R"(["GET", "/cgi/raw.sh", {}, ""])", "500 " + PageLength("500 Internal Server Error") + " -"},
        {R"(["GET", "/cgi/unended.sh", {}, ""])", "500 " + PageLength("500 Internal Server Error") + " -"},
        // Every POST gets an answer, none of it silence.
        {R"(["POST", "/echo.ebd", {"Content-Type": "text/plain"}, "a=1"])", "415 * -"},
        {R"(["POST", "/page.htm", {"Content-Type": "application/x-www-form-urlencoded"}, "a=1"])",
         "405 " + PageLength("405 Method Not Allowed") + " -", "GET"},
        {R"(["POST", "/docs/", {"Content-Type": "application/x-www-form-urlencoded"}, "a=1"])",
         "405 " + PageLength("405 Method Not Allowed") + " -", "GET"},
        {R"(["POST", "/nothing.ebd", {"Content-Type": "application/x-www-form-urlencoded"}, "a=1"])", "404 * -"},
        // A protected folder tells nothing of its files before the credentials.
        {R"(["POST", "/admin/x.htm", {"Content-Type": "application/x-www-form-urlencoded"}, "a=1"])", "401 375 -",
         "-", admin},
        {R"(["POST", "/admin/none.htm", {"Content-Type": "application/x-www-form-urlencoded"}, "a=1"])",
         "401 375 -", "-", admin},
        {R"(["POST", "/echo.ebd", {"Transfer-Encoding": "chunked"}, "a=1"])", "501 * -"},
        {R"(["POST", "/echo.ebd", {"Transfer-Encoding": "chunked", "Content-Length": "3"}, "a=1"])", "400 * -"},
        {R"(["POST", "/echo.ebd", {"Content-Length": ["3", "4"]}, "a=1"])", "400 * -"},
    };
    std::string json = "[";
    for (const Case& c : cases)
        json += (json.size() > 1 ? "," : "") + c.json;
    TempDir::WriteFile(casesFile, json + "]");
    const std::string out = m_Live.m_Dir / "node.out";
    const std::string err = m_Live.m_Dir / "node.err";
    if (!RunToEnd("node \"" + script + "\" " + port + " \"" + casesFile + "\"", out, err))
    {
        ZARN_MISSING_TOOL("node");
    }
    std::istringstream lines(TempDir::ReadFile(out));
    for (const Case& c : cases)
    {
        std::string line;
        std::getline(lines, line);
        std::string wanted = c.seen + " " + c.allow + " " + c.challenge;
        const size_t star = wanted.find(" * ");
        if (star != std::string::npos)
        {
            // Any length: compare around it.
            const size_t lengthEnd = line.find(' ', star + 1);
            if (lengthEnd != std::string::npos && line.compare(0, star + 1, wanted, 0, star + 1) == 0)
                line = line.substr(0, star + 1) + "*" + line.substr(lengthEnd);
        }
        EXPECT_EQ(line, wanted) << c.json.substr(0, 120) << "\n" << TempDir::ReadFile(err);
    }
}

namespace
{
// Replays answers the server gave to raw requests: each file's bytes are what
// a one-shot server sends to Node's client, which parses them strictly for
// the method given (a HEAD answer has no body, whatever its length says).
const char NODE_REPLAY[] = R"(
const http = require('http');
const net = require('net');
const fs = require('fs');
const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
(async () => {
  const lines = [];
  for (const c of cases) {
    const answer = fs.readFileSync(c[1]);
    lines.push(await new Promise((resolve) => {
      const server = net.createServer((socket) => {
        socket.on('error', () => {});
        socket.end(answer);
      });
      server.listen(0, '127.0.0.1', () => {
        const request = http.request({host: '127.0.0.1', port: server.address().port, method: c[0], path: '/',
                                      agent: false}, (response) => {
          let length = 0;
          response.on('data', (d) => { length += d.length; });
          response.on('end', () => { server.close(); resolve(response.statusCode + ' ' + length); });
          response.on('error', (e) => { server.close(); resolve('error ' + e.code); });
        });
        request.on('error', (e) => { server.close(); resolve('error ' + e.code); });
        request.end();
      });
    }));
  }
  console.log(lines.join('\n'));
})();
)";
}

// Requests framed in ways RFC 9112 tells a server to refuse, and a HEAD: each
// gets an answer a strict client reads whole, under the status the table names.
TEST_F(RoadClients, NodeReadsTheAnswersToRefusedFraming)
{
    const std::string host = "Host: zarn.test\r\n";
    struct Case
    {
        const char* name;
        std::string request;
        int status;
        const char* method = "GET";   // what the client asked, for the parser
    } cases[] = {
        {"HEAD", "HEAD /page.htm HTTP/1.1\r\n" + host + "\r\n", 405, "HEAD"},
        {"two Host lines", "GET /page.htm HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"Host with a blank", "GET /page.htm HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
        {"Host with a tab", "GET /page.htm HTTP/1.1\r\nHost: a\tb\r\n\r\n", 400},
        {"Host with a bare CR", "GET /page.htm HTTP/1.1\r\nHost: a\rb\r\n\r\n", 400},
        {"no Host", "GET /page.htm HTTP/1.1\r\n\r\n", 400},
        {"blank before the colon", "GET /page.htm HTTP/1.1\r\nHost : zarn.test\r\n\r\n", 400},
        {"obs-fold", "GET /page.htm HTTP/1.1\r\n" + host + "Accept: x\r\n y\r\n\r\n", 400},
        {"bare CR", "GET /page.htm HTTP/1.1\r" + host + "\r\n", 400},
        {"HTTP/2.0", "GET /page.htm HTTP/2.0\r\n" + host + "\r\n", 505},
        {"HTTP/9.9", "GET /page.htm HTTP/9.9\r\n" + host + "\r\n", 505},
        {"FOO/9", "GET /page.htm FOO/9\r\n" + host + "\r\n", 400},
        {"one word", "GET\r\n\r\n", 400},
        {"empty lines first", "\r\n\r\nGET /page.htm HTTP/1.1\r\n" + host + "\r\n", 200},
        {"HTTP/1.0", "GET /page.htm HTTP/1.0\r\n\r\n", 200},
        {"Content-Length not a number", "POST /echo.ebd HTTP/1.1\r\n" + host + "Content-Length: 3x\r\n\r\na=1", 400},
        // Method names compare with case: these are not the methods the server knows.
        {"head", "head /page.htm HTTP/1.1\r\n" + host + "\r\n", 501},
        {"Get", "Get /page.htm HTTP/1.1\r\n" + host + "\r\n", 501},
        {"FROB", "FROB /page.htm HTTP/1.1\r\n" + host + "\r\n", 501},
        {"POST without a length", "POST /echo.ebd HTTP/1.1\r\n" + host + "\r\n", 411, "POST"},
        {"POST cut short", "POST /echo.ebd HTTP/1.1\r\n" + host +
             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 10\r\n\r\na=1234", 400, "POST"},
    };
    std::string json = "[";
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
    {
        const Case& c = cases[i];
        const std::string answer = m_Live.Ask(c.request);
        EXPECT_EQ(httptest::Answer(answer).status, c.status) << c.name << "\n" << answer.substr(0, 200);
        const std::string file = m_Live.m_Dir / ("answer" + std::to_string(i));
        TempDir::WriteFile(file, answer);
        json += std::string(i ? "," : "") + "[\"" + c.method + "\", \"" + file + "\"]";
    }
    const std::string script = m_Live.m_Dir / "replay.js";
    const std::string casesFile = m_Live.m_Dir / "replay.json";
    TempDir::WriteFile(script, NODE_REPLAY);
    TempDir::WriteFile(casesFile, json + "]");
    const std::string out = m_Live.m_Dir / "replay.out";
    const std::string err = m_Live.m_Dir / "replay.err";
    if (!RunToEnd("node \"" + script + "\" \"" + casesFile + "\"", out, err))
    {
        ZARN_MISSING_TOOL("node");
    }
    std::istringstream lines(TempDir::ReadFile(out));
    for (const Case& c : cases)
    {
        std::string line;
        std::getline(lines, line);
        const httptest::Answer answer(m_Live.Ask(c.request));
        const std::string length =
            std::string(c.method) == "HEAD" ? "0" : std::to_string(answer.body.size());
        EXPECT_EQ(line, std::to_string(c.status) + " " + length) << c.name << "\n" << TempDir::ReadFile(err);
    }
}
