// The focus of this file is running programs for requests CGI-style: the
// environment, the body on standard input, the Status line, the time-out and
// what a program's faults make of the answer, with real scripts and a real
// loopback connection.
#include "CConfig.h"
#include "CHttpRequest.h"
#include "CHttpResource.h"
#include "CHttpServer.h"
#include "CLogFile.h"
#include "FormFieldList.h"
#include "HttpTestSupport.h"
#include "LiveServer.h"
#include "ProcessStop.h"
#include "ProcessStopReset.h"
#include "SiteTools.h"
#include "TcpSocket.h"
#include "tools/ChildHelper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

using httptest::Connection;
using httptest::MakeDir;
using httptest::MakeFile;

namespace
{

// What the client got: the status line, the server's and the program's header
// lines, and the rest.
struct Answer
{
    std::string raw;
    std::string status;   // the status line without its CR LF
    std::string connection;  // the value of the server's Connection line after Date
    std::string length;      // the value of the server's Content-Length line after that
    std::string afterDate;   // everything after the server's own lines
};

// The value of the header line that starts at from, when it has the name; end
// moves past the line.
bool TakeLine(const std::string& raw, const std::string& name, size_t& end, std::string& value)
{
    const std::string start = name + ": ";
    if (raw.compare(end + 2, start.size(), start) != 0)
        return false;
    size_t from = end + 2 + start.size();
    end = raw.find("\r\n", from);
    value = raw.substr(from, end - from);
    return true;
}

Answer Split(const std::string& raw)
{
    Answer a;
    a.raw = raw;
    size_t eol = raw.find("\r\n");
    a.status = raw.substr(0, eol);
    size_t date = raw.find("\r\nDate: ");
    if (date != std::string::npos)
    {
        size_t end = raw.find("\r\n", date + 2);
        if (TakeLine(raw, "Connection", end, a.connection))
            TakeLine(raw, "Content-length", end, a.length);
        a.afterDate = raw.substr(end + 2);
    }
    return a;
}

// The process-wide configuration for one test, with the settings the runner
// reads; the one before comes back at the end.
struct CgiConfig
{
    CgiConfig() : m_pSaved(g_Config)
    {
        g_Config = &m_Config;
        // A hang guard: no run of these tests meets it unless it hangs.
        m_Config.m_nCgiTimeout = 30;
        m_Config.m_strServerName = "zarn.test";
        m_Config.m_nPort = 8080;
        m_Config.m_strWinDir = "/windows";
    }
    ~CgiConfig() { g_Config = m_pSaved; }

    CConfig m_Config;
    CConfig* m_pSaved;
};

class Cgi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Server.m_HomeDirectory = m_Home.Path().string().c_str();
        m_Server.m_ServerName = "ZarnRX";
        m_Server.m_pLog->m_Directory = m_LogDir.Path().string().c_str();
        m_Server.m_pLog->m_Prefix = "znrx";
        m_Server.m_pLog->Open();
        m_Request.m_pServer = &m_Server;
        m_Request.m_nMethod = CHttpRequest::METHOD_GET;
        UseShell();
    }

    // Scripts ending in ".sh" run under /bin/sh with the script as argument.
    void UseShell(const char* arguments = "%s")
    {
        m_Resource.m_nType = CHttpResource::FILEMAP;
        m_Resource.m_Name = "sh";
        m_Resource.m_LocalPath = "/bin/sh";
        m_Resource.m_Arguments = arguments;
        m_Resource.m_nFlags = CHttpResource::ENABLED;
    }

    // The test helper program with the given commands in front of the script path.
    void UseHelper(const std::string& commands)
    {
        m_Resource.m_LocalPath = ChildHelper::Path().c_str();
        m_Resource.m_Arguments = (commands + " args %s").c_str();
    }

    std::string Script(const std::string& name, const std::string& body)
    {
        std::string path = MakeFile(m_Home, name, "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0755);
        return path;
    }

    // Runs the resource for a request to path; the client sends body first.
    Answer Run(const std::string& path, const std::string& body = "", bool* result = nullptr)
    {
        size_t q = path.find('?');
        m_Request.SetPath(CStr(path.substr(0, q).c_str()));
        if (q != std::string::npos)
            m_Request.m_Query = path.substr(q + 1).c_str();
        if (m_Request.m_nMethod == CHttpRequest::METHOD_POST)
        {
            m_Request.m_nContentLength = static_cast<int>(body.size());
            m_Request.NewFormFields()->m_RawData.Assign(body.data(), static_cast<int>(body.size()));
        }
        delete m_Request.m_pSocket;   // the request of an earlier run in this test
        m_Request.m_pSocket = nullptr;
        Connection connection(m_Request);
        // Read while the answer is relayed: a large one does not fit the loopback buffers.
        bool ok = false;
        const std::string received = connection.ReceivedWhile([&] { ok = m_Resource.RunCgi(&m_Request); });
        if (result)
            *result = ok;
        return Split(received);
    }

    // Holds the relay at its first read of the output until the program has
    // said each of the lines on arrivals, in any order, however fast either
    // side runs.
    void HoldTheFirstReadUntil(ChildHelper::Arrivals& arrivals, const std::vector<std::string>& lines)
    {
        m_Server.m_CgiReadHook = [&arrivals, lines, first = true]() mutable {
            if (!first)
                return;
            first = false;
            std::multiset<std::string> said;
            for (size_t i = 0; i < lines.size(); i++)
                said.insert(arrivals.Next());
            EXPECT_EQ(said, std::multiset<std::string>(lines.begin(), lines.end()));
        };
    }

    // Raises the service's stop at the relay's first read of the output,
    // once the program has said on arrivals "running" and its process id
    // (it then only sleeps, as that process), and holds the relay there
    // until the stop has ended the program: the relay then reads all the
    // output there is and its end, whatever the machine's speed.
    void StopAtTheFirstRead(ChildHelper::Arrivals& arrivals)
    {
        m_Server.m_CgiReadHook = [&arrivals, first = true]() mutable {
            if (!first)
                return;
            first = false;
            const std::string said = arrivals.Next();
            int pid = 0;
            EXPECT_EQ(sscanf(said.c_str(), "running %d", &pid), 1) << said;
            ChildHelper::ProcessWatch program(pid);
            ProcessStop::Request();
            EXPECT_TRUE(program.EndsWithin(30000)) << "the stop ends the program";
        };
    }

    // What the client has received once done says it is enough, or once
    // the connection ends; for tests that read while the program still runs.
    static std::string ReceiveUntil(Connection& connection, const std::function<bool(const std::string&)>& done)
    {
        std::string got;
        char buffer[65536];
        int n;
        while (!done(got) && (n = connection.Client().Receive(buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<size_t>(n));
        return got;
    }

    std::vector<std::string> LogMessages() { return httptest::LogMessages(*m_Server.m_pLog, m_LogDir.Path()); }

    bool Logged(const std::string& part)
    {
        for (const std::string& m : LogMessages())
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }

    TempDir m_Home;
    TempDir m_LogDir;
    CgiConfig m_Settings;
    CConfig& m_Config = m_Settings.m_Config;
    CHttpServer m_Server;
    CHttpRequest m_Request;
    CHttpResource m_Resource;
};

std::map<std::string, std::string> EnvironmentOf(const std::vector<std::string>& items)
{
    std::map<std::string, std::string> env;
    for (const std::string& item : items)
    {
        size_t eq = item.find('=');
        env[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
    }
    return env;
}

TEST_F(Cgi, EnvironmentHoldsTheRequestAndOnlyTheNamedVariables)
{
    MakeDir(m_Home, "cgi");
    std::string script = MakeFile(m_Home, "cgi/dump.sh", "");
    UseHelper("out \"Content-Type: application/octet-stream\n\n\" env");
    EnvironVar* first = m_Config.m_pEnvironList->Add();
    first->m_strName = "ZARN_EXTRA";
    first->m_strValue = "one two";
    EnvironVar* again = m_Config.m_pEnvironList->Add();
    again->m_strName = "SERVER_NAME";
    again->m_strValue = "configured";
    m_Request.m_nMethod = CHttpRequest::METHOD_POST;
    m_Request.SetContentType(" multipart/form-data; boundary=\"--xyz\" ");
    m_Request.m_Accept = "text/html";
    m_Request.m_Host = "localhost:8080";
    m_Request.m_UserAgent = "test agent";

    Answer a = Run("/cgi/dump.sh?a=1&b=%20", "body");
    EXPECT_EQ(a.status, "HTTP/1.1 200 OK");
    const std::string head = "Content-Type: application/octet-stream\r\n\r\n";
    ASSERT_EQ(a.afterDate.compare(0, head.size(), head), 0) << a.raw;
    std::vector<std::string> items = ChildHelper::SplitNul(a.afterDate.substr(head.size()));
    ASSERT_FALSE(items.empty()) << a.raw;
    ASSERT_EQ(items.back(), script) << "the script path is the one argument after the template's own";
    items.pop_back();
    std::map<std::string, std::string> env = EnvironmentOf(items);

    const std::map<std::string, std::string> expected = {
        {"CONTENT_LENGTH", "4"},
        {"CONTENT_TYPE", "multipart/form-data; boundary=\"--xyz\""},
        {"QUERY_STRING", "a=1&b=%20"},
        {"DOCUMENT_ROOT", m_Home.Path().string()},
        {"GATEWAY_INTERFACE", "CGI/1.1"},
        {"HTTP_ACCEPT", "text/html"},
        {"HTTP_COOKIE", ""},
        {"HTTP_HOST", "localhost:8080"},
        {"HTTP_USER_AGENT", "test agent"},
        {"REMOTE_ADDR", "127.0.0.1"},
        {"REMOTE_HOST", "127.0.0.1"},
        {"REMOTE_PORT", std::to_string(m_Request.m_nClientPort)},
        {"REQUEST_METHOD", "POST"},
        {"REQUEST_URI", "/cgi/dump.sh"},
        {"SCRIPT_FILENAME", script},
        {"SCRIPT_NAME", "/cgi/dump.sh"},
        {"SERVER_ADDR", "127.0.0.1"},
        {"SERVER_PORT", "8080"},
        {"SERVER_PROTOCOL", "HTTP/1.1"},
        {"SERVER_SIGNATURE", "<ADDRESS>ZarnRX/2.0.1 Server at zarn.test Port 8080</ADDRESS>"},
        {"WINDIR", "/windows"},
        {"ZARN_EXTRA", "one two"},
    };
    for (const auto& e : expected)
    {
        ASSERT_TRUE(env.count(e.first)) << e.first;
        EXPECT_EQ(env[e.first], e.second) << e.first;
    }
    // The configured variables come last, in their order, a repeated name included.
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[items.size() - 1], "SERVER_NAME=configured");
    EXPECT_EQ(items[items.size() - 2], "ZARN_EXTRA=one two");
    EXPECT_EQ(items[items.size() - 3], "WINDIR=/windows");
    EXPECT_EQ(std::count(items.begin(), items.end(), "SERVER_NAME=zarn.test"), 1);

    const std::vector<std::string> allowed = {"COMSPEC", "PATH", "SystemDrive", "SystemRoot", "TEMP", "TMP"};
    size_t known = expected.size() + 10;   // the table above and the ten it does not look at
    size_t passed = 0;
    for (const std::string& name : allowed)
        passed += env.count(name);
    EXPECT_EQ(env.size(), known + passed) << "nothing else of our environment reaches the program";
}

TEST_F(Cgi, GetHasNoBodyVariablesAndRunsInTheScriptsFolder)
{
    MakeDir(m_Home, "sub dir");
    Script("sub dir/where.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\n'; pwd; echo \"[$CONTENT_LENGTH|${CONTENT_TYPE-unset}]\"\n");
    Answer a = Run("/sub dir/where.sh");
    EXPECT_EQ(a.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.afterDate, "Content-Type: text/plain\r\n\r\n" +
                               std::filesystem::canonical(m_Home.Path() / "sub dir").string() + "\n[|unset]\n");
}

struct StatusCase
{
    const char* name;
    const char* output;       // what the script prints (printf format)
    const char* statusLine;   // the answer's first line
    const char* rest;         // what follows the Date line
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.output;
}

class CgiStatus : public Cgi, public ::testing::WithParamInterface<StatusCase>
{
};

TEST_P(CgiStatus, StatusLineOfTheProgram)
{
    const StatusCase& c = GetParam();
    Script("s.sh", std::string("printf '") + c.output + "'\n");
    Answer a = Run("/s.sh");
    EXPECT_EQ(a.status, c.statusLine) << c.output;
    // The connection ends with the answer, and the client is told so.
    EXPECT_EQ(a.connection, "close") << c.output;
    EXPECT_EQ(a.afterDate, c.rest) << c.output;
    EXPECT_FALSE(m_Request.m_pSocket->IsAborted()) << c.output;
    // A length, given when the whole body came soon enough, is the body's;
    // never for a status without a body.
    const std::string rest = c.rest;
    const std::string body = rest.compare(0, 2, "\r\n") == 0 ? rest.substr(2) : rest.substr(rest.find("\r\n\r\n") + 4);
    const std::string code = a.status.substr(9, 3);
    if (code == "204" || code == "304")
    {
        EXPECT_EQ(a.length, "") << c.output;
    }
    else if (!a.length.empty())
    {
        EXPECT_EQ(a.length, std::to_string(body.size())) << c.output;
    }
}

const StatusCase STATUS_CASES[] = {
    {"NotFoundWithCrLf", "Status: 404 Not Found\\r\\nContent-Type: text/html\\r\\n\\r\\ngone", "HTTP/1.1 404 Not Found",
     "Content-Type: text/html\r\n\r\ngone"},
    {"NoBlankAfterColon", "Status:302 Found\\r\\nLocation: /x\\r\\n\\r\\n", "HTTP/1.1 302 Found", "Location: /x\r\n\r\n"},
    {"LowerCaseLfThenCrLf", "status: 201 Created\\nX: y\\r\\n\\r\\n", "HTTP/1.1 201 Created", "X: y\r\n\r\n"},
    {"TabsAndTrailingBlank", "STATUS:\\t 204 No Content \\n\\n", "HTTP/1.1 204 No Content", "\r\n"},
    {"CodeWithoutReason", "Status: 418\\r\\n\\r\\n", "HTTP/1.1 418 ", "\r\n"},
    {"NoStatusLine", "Content-Type: text/plain\\r\\n\\r\\nhello", "HTTP/1.1 200 OK", "Content-Type: text/plain\r\n\r\nhello"},
    {"StatusAfterAnotherLine", "Content-Type: text/html\\r\\nStatus: 404 Not Found\\r\\n\\r\\ngone",
     "HTTP/1.1 404 Not Found", "Content-Type: text/html\r\n\r\ngone"},
    // Header lines go out with CR LF whatever the program ended them with;
    // the body stays as it came.
    {"LineEndsMadeWhole", "Content-Type: text/plain\\nX-A:1\\r\\n\\nline\\n\\n", "HTTP/1.1 200 OK",
     "Content-Type: text/plain\r\nX-A:1\r\n\r\nline\n\n"},
    {"NotModified", "Status: 304 Not Modified\\r\\nETag: x1\\r\\n\\r\\n", "HTTP/1.1 304 Not Modified", "ETag: x1\r\n\r\n"},
    // The server, not the program, says what becomes of the connection.
    {"OwnConnectionLineDropped", "Connection: keep-alive\\r\\nContent-Type: text/plain\\r\\nconnection:Upgrade\\r\\n\\r\\nhi",
     "HTTP/1.1 200 OK", "Content-Type: text/plain\r\n\r\nhi"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CgiStatus, ::testing::ValuesIn(STATUS_CASES),
                         [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// Output that is not a header block, a blank line and a body (RFC 3875
// section 6.2) is the program's fault: the server's own 500 page, logged,
// and not one byte of the output.
TEST_F(Cgi, OutputWithoutAHeaderBlockGetsTheServersErrorPage)
{
    const struct
    {
        const char* name;
        std::string script;
    } cases[] = {
        {"no header at all", "printf 'RAW text without a colon\\n'"},
        {"no line end", "printf 'Status: 200 RAW'"},
        {"header never ended", "printf 'Content-Type: text/plain\\r\\nRAW body'"},
        {"blank line first", "printf '\\r\\nRAW body'"},
        {"line without a colon", "printf 'Content-Type: text/plain\\r\\nRAW line\\r\\n\\r\\nbody'"},
        {"empty name", "printf ': RAW\\r\\n\\r\\nbody'"},
        {"blank in the name", "printf 'Content Type: RAW\\r\\n\\r\\n'"},
        {"bare CR inside a line", "printf 'Content-Type: text/plain\\rX-RAW: 1\\r\\n\\r\\nbody'"},
        {"control byte in a value", "printf 'X-A: RAW\\001\\r\\n\\r\\nbody'"},
        {"folded line", "printf 'Content-Type: text/plain\\r\\n X-RAW: 1\\r\\n\\r\\nbody'"},
        {"status without a code", "printf 'Status: RAW\\r\\n\\r\\n'"},
        {"two status lines", "printf 'Status: 200 OK\\r\\nStatus: 404 RAW\\r\\n\\r\\n'"},
        {"header block too long", "printf 'X-A: '; head -c 40000 /dev/zero | tr '\\000' a; printf '\\r\\n\\r\\nRAW'"},
        {"binary output", "printf '\\377\\376\\000\\001RAW\\n\\nRAW'"},
    };
    for (const auto& c : cases)
    {
        Script("bad.sh", c.script + "\n");
        bool ok = false;
        Answer a = Run("/bad.sh", "", &ok);
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(a.status, "HTTP/1.1 500 Internal Server Error") << c.name << "\n" << a.raw;
        EXPECT_NE(a.raw.find("<h1>500 Internal Server Error</h1>"), std::string::npos) << c.name;
        EXPECT_EQ(a.raw.find("RAW"), std::string::npos) << c.name << "\n" << a.raw;
    }
    std::vector<std::string> lines;
    for (const std::string& m : LogMessages())
        if (m.find("500 Internal Server Error") != std::string::npos)
            lines.push_back(m);
    EXPECT_EQ(lines, std::vector<std::string>(std::size(cases),
                                              "HTTP (127.0.0.1): 500 Internal Server Error (CGI Invalid header block)"));
}

// A program that ends at once gets the length of its body, in place of one
// of its own, so that the client knows the answer whole before the close.
// The body is held only a moment for that; the relay's first read waits
// here until the program has closed its output, so that no busy machine
// makes the end come after the hold.
TEST_F(Cgi, BodyThatEndsAtOnceGoesOutWithItsLength)
{
    ChildHelper::Arrivals arrivals(m_Home / "arrivals");
    Script("quick.sh", "printf 'Content-Type: text/plain\\r\\nContent-Length: 99\\r\\n\\r\\nhello'\nexec >&-\n"
                       "echo closed > '" + arrivals.Path() + "'\n");
    HoldTheFirstReadUntil(arrivals, {"closed"});
    Answer a = Run("/quick.sh");
    EXPECT_EQ(a.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.length, "5");
    EXPECT_EQ(a.afterDate, "Content-Type: text/plain\r\n\r\nhello") << "the program's own length goes";
}

// Output that goes on is relayed as it comes: this program writes its second
// part only once the client has the first, so an answer held until the
// program's end would never come.
TEST_F(Cgi, OutputThatGoesOnIsRelayedAsItComes)
{
    const std::string gate = (m_Home.Path() / "gate").string();
    const std::string gaveUp = (m_Home.Path() / "gave-up").string();
    Script("slow.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\nfirst|'\n"
                      "i=0; while [ ! -e '" + gate + "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n"
                      "[ -e '" + gate + "' ] || : > '" + gaveUp + "'\n"
                      "printf second\n");
    m_Request.SetPath(CStr("/slow.sh"));
    Connection connection(m_Request);
    std::thread server([&] { m_Resource.RunCgi(&m_Request); });

    std::string got =
        ReceiveUntil(connection, [](const std::string& part) { return part.find("first|") != std::string::npos; });
    const bool firstBeforeTheEnd = !std::filesystem::exists(gaveUp);
    TempDir::WriteFile(gate, "");
    server.join();
    Answer a = Split(got + connection.Received());
    EXPECT_TRUE(firstBeforeTheEnd);
    EXPECT_EQ(a.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.length, "");
    EXPECT_EQ(a.afterDate, "Content-Type: text/plain\r\n\r\nfirst|second");
    EXPECT_FALSE(m_Request.m_pSocket->IsAborted()) << "the answer came whole: it ends with an orderly close";
}

// A header block that spans several reads of the output is still one block.
TEST_F(Cgi, LongHeaderBlockOverSeveralReads)
{
    Script("long.sh", "printf 'X-A: '; head -c 6000 /dev/zero | tr '\\000' a; printf '\\nX-B: b\\n\\nbody'\n");
    Answer a = Run("/long.sh");
    EXPECT_EQ(a.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.afterDate, "X-A: " + std::string(6000, 'a') + "\r\nX-B: b\r\n\r\nbody");
}

TEST_F(Cgi, MissingScriptAndPathsOutsideTheHomeAreRefusedUnrun)
{
    // The home directory is a folder of the temporary one; the script lies beside it.
    const std::string www = MakeDir(m_Home, "www");
    m_Server.m_HomeDirectory = www.c_str();
    MakeFile(m_Home, "outside.sh", "echo ran > ran.txt\n");
    std::filesystem::create_symlink(m_Home.Path() / "outside.sh", m_Home.Path() / "www" / "link.sh");
    const struct
    {
        const char* path;
        const char* status;
    } cases[] = {
        {"/missing.sh", "HTTP/1.1 404 Not Found"},
        {"/", "HTTP/1.1 404 Not Found"},
        {"/../outside.sh", "HTTP/1.1 403 Forbidden"},
        {"/a/../../outside.sh", "HTTP/1.1 403 Forbidden"},
        {"/link.sh", "HTTP/1.1 403 Forbidden"},
    };
    for (const auto& c : cases)
    {
        CHttpRequest request;
        request.m_pServer = &m_Server;
        request.m_nMethod = CHttpRequest::METHOD_GET;
        request.SetPath(CStr(c.path));
        Connection connection(request);
        EXPECT_TRUE(m_Resource.RunCgi(&request)) << c.path;
        EXPECT_EQ(Split(connection.Received()).status, c.status) << c.path;
    }
    EXPECT_FALSE(std::filesystem::exists(m_Home.Path() / "ran.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_Home.Path() / "www" / "ran.txt"));

    // Without a home directory nothing runs.
    Script("x.sh", "echo ran > ran.txt\n");
    m_Server.m_HomeDirectory.Empty();
    EXPECT_EQ(Run("/x.sh").status, "HTTP/1.1 403 Forbidden");
    EXPECT_FALSE(std::filesystem::exists(m_Home.Path() / "ran.txt"));
}

TEST_F(Cgi, ArgumentTemplateNeedsExactlyOnePlaceholder)
{
    Script("t.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\n'; for a; do printf '%s|' \"$a\"; done\n");
    const struct
    {
        const char* arguments;
        const char* body;   // empty: refused with 500
    } cases[] = {
        {"%s", "Content-Type: text/plain\r\n\r\n"},
        {"%s 100%% \"a b\"", "Content-Type: text/plain\r\n\r\n100%|a b|"},
        {"", ""},
        {"%s %s", ""},
        {"%d %s", ""},
        {"%s %", ""},
    };
    for (const auto& c : cases)
    {
        UseShell(c.arguments);
        bool ok = false;
        Answer a = Run("/t.sh", "", &ok);
        if (*c.body)
        {
            EXPECT_TRUE(ok) << c.arguments;
            EXPECT_EQ(a.afterDate, c.body) << c.arguments;
        }
        else
        {
            EXPECT_FALSE(ok) << c.arguments;
            EXPECT_EQ(a.status, "HTTP/1.1 500 Internal Server Error") << c.arguments;
        }
    }
}

TEST_F(Cgi, ScriptPathWithShellCharactersIsOneArgument)
{
    std::string name = "it's $(touch pwned) & \"x\".sh";
    Script(name, "printf 'Content-Type: text/plain\\r\\n\\r\\n%s' \"$0\"\n");
    Answer a = Run("/" + name);
    EXPECT_EQ(a.afterDate, "Content-Type: text/plain\r\n\r\n" + (m_Home / name));
    EXPECT_FALSE(std::filesystem::exists(m_Home.Path() / "pwned"));
}

TEST_F(Cgi, PostBodyReachesTheProgram)
{
    Script("echo.sh", "printf 'Content-Type: application/octet-stream\\r\\n\\r\\n'; cat\n");
    m_Request.m_nMethod = CHttpRequest::METHOD_POST;
    std::string body;
    for (int i = 0; i < 3000; i++)
        body += static_cast<char>(i * 13);
    bool ok = false;
    Answer a = Run("/echo.sh", body, &ok);
    EXPECT_TRUE(ok) << "the program meets the end of its input after the body";
    EXPECT_EQ(a.afterDate, "Content-Type: application/octet-stream\r\n\r\n" + body);
}

TEST_F(Cgi, ProgramThatFailsOrSaysNothingGetsAnErrorAnswer)
{
    Script("silent.sh", "exit 0\n");
    bool ok = false;
    Answer a = Run("/silent.sh", "", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(a.status, "HTTP/1.1 500 Internal Server Error");

    m_Resource.m_LocalPath = (m_Home / "no-such-interpreter").c_str();
    Script("x.sh", "echo hi\n");
    a = Run("/x.sh", "", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(a.status, "HTTP/1.1 500 Internal Server Error");
}

TEST_F(Cgi, StandardErrorGoesToTheLogLineByLine)
{
    Script("e.sh", "echo 'first problem' >&2; printf 'X: 1\\r\\n\\r\\nbody'; printf 'second\\r\\nthird' >&2\n");
    Answer a = Run("/e.sh");
    EXPECT_EQ(a.afterDate, "X: 1\r\n\r\nbody") << "nothing of standard error in the answer";
    std::vector<std::string> lines;
    for (const std::string& m : LogMessages())
        if (m.find(" stderr: ") != std::string::npos)
            lines.push_back(m);
    EXPECT_EQ(lines, (std::vector<std::string>{"HTTP (127.0.0.1): CGI sh stderr: first problem",
                                               "HTTP (127.0.0.1): CGI sh stderr: second",
                                               "HTTP (127.0.0.1): CGI sh stderr: third"}));
}

TEST_F(Cgi, GetProgramReadsTheNullDevice)
{
    Script("in.sh", "printf 'X: 1\\r\\n\\r\\n'; wc -c\n");
    bool ok = false;
    Answer a = Run("/in.sh", "", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(a.afterDate, "X: 1\r\n\r\n0\n");
}

// The program gets its three streams and nothing else of the server's: not
// the client's socket, not the other ends of its own pipes.
TEST_F(Cgi, ProgramGetsOnlyItsThreeStreams)
{
    MakeFile(m_Home, "fds.sh", "");
    UseHelper("out \"X: 1\n\n\" fds out |");
    for (bool post : {false, true})
    {
        m_Request.m_nMethod = post ? CHttpRequest::METHOD_POST : CHttpRequest::METHOD_GET;
        Answer a = Run("/fds.sh", post ? "body" : "");
        ASSERT_EQ(a.status, "HTTP/1.1 200 OK") << a.raw;
        EXPECT_EQ(a.afterDate.substr(0, a.afterDate.find('|') + 1), "X: 1\r\n\r\n|") << (post ? "POST" : "GET");
    }
}

TEST_F(Cgi, LargeBodyToAProgramThatWritesFirst)
{
    // The program writes more than a pipe holds before it reads anything:
    // the body and the output must move at the same time.
    Script("w.sh", "printf 'X: 1\\r\\n\\r\\n'; head -c 300000 /dev/zero; wc -c\n");
    m_Request.m_nMethod = CHttpRequest::METHOD_POST;
    bool ok = false;
    Answer a = Run("/w.sh", std::string(256 * 1024, 'b'), &ok);
    EXPECT_TRUE(ok);
    const std::string expected = "X: 1\r\n\r\n" + std::string(300000, '\0') + std::to_string(256 * 1024) + "\n";
    EXPECT_EQ(a.afterDate.size(), expected.size());
    EXPECT_TRUE(a.afterDate == expected) << "large output stays out of the failure message";
}

TEST_F(Cgi, TimeOutBoundsTheWholeExchange)
{
    const struct
    {
        const char* name;
        const char* script;
    } cases[] = {
        // Sleeps with its output open.
        {"sleeper.sh", "printf 'X: 1\\r\\n\\r\\npart'; sleep 30\n"},
        // Ends at once, leaving a program of its own holding the output.
        {"leaver.sh", "printf 'X: 1\\r\\n\\r\\npart'; sleep 30 &\n"},
    };
    for (const auto& c : cases)
    {
        Script(c.name, c.script);
        // The head must have gone out before the time-out: a run that a busy
        // machine kept from getting so far (answered 500) is tried again with
        // twice the time-out, so only the test's length depends on the speed.
        bool ok = true;
        Answer a;
        for (int seconds = 1; seconds <= 16; seconds *= 2)
        {
            m_Config.m_nCgiTimeout = seconds;
            a = Run(std::string("/") + c.name, "", &ok);
            if (a.status != "HTTP/1.1 500 Internal Server Error")
                break;
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(a.status, "HTTP/1.1 200 OK") << c.name;
        EXPECT_EQ(a.afterDate, "X: 1\r\n\r\npart") << c.name;
        EXPECT_TRUE(Logged("CGI Time-out /bin/sh " + (m_Home / c.name))) << c.name;
        // The head went out without a length: only a reset tells the client
        // that the answer is not whole.
        EXPECT_TRUE(m_Request.m_pSocket->IsAborted()) << c.name;
        EXPECT_TRUE(Logged("CGI Answer cut by the time-out after 4 body bytes, connection reset: /bin/sh " +
                           (m_Home / c.name)))
            << c.name << "\n" << ::testing::PrintToString(LogMessages());
    }

    // Silence, or a header block left unfinished, until the time-out: an
    // error answer rather than nothing or the bytes so far.
    m_Config.m_nCgiTimeout = 1;
    for (const char* script : {"sleep 30\n", "printf 'Content-Type: text/plain\\r\\nRAW'; sleep 30\n"})
    {
        Script("mute.sh", script);
        bool ok = true;
        Answer a = Run("/mute.sh", "", &ok);
        EXPECT_FALSE(ok) << script;
        EXPECT_EQ(a.status, "HTTP/1.1 500 Internal Server Error") << script;
        EXPECT_EQ(a.raw.find("RAW"), std::string::npos) << script;
        EXPECT_FALSE(m_Request.m_pSocket->IsAborted()) << "the error answer is whole: " << script;
    }
}

// The service's stop cuts a run as the time-out does: the answer relayed so
// far without a length ends with a reset, and the log names the cut.
TEST_F(Cgi, StopCutsARelayedAnswerWithAReset)
{
    ProcessStopReset reset;
    const std::string script = Script("long.sh", "printf 'X: 1\\r\\n\\r\\n'; head -c 70000 /dev/zero; sleep 30\n");
    m_Request.SetPath(CStr("/long.sh"));
    Connection connection(m_Request);
    std::thread server([&] { m_Resource.RunCgi(&m_Request); });

    // Past the size that is held: the head and all of the body have gone out.
    const std::string got = ReceiveUntil(connection, [](const std::string& part) {
        const size_t end = part.find("\r\n\r\n");
        return end != std::string::npos && part.size() - end - 4 >= 70000;
    });
    ProcessStop::Request();
    server.join();
    EXPECT_EQ(Split(got).status, "HTTP/1.1 200 OK");
    EXPECT_TRUE(m_Request.m_pSocket->IsAborted());
    EXPECT_TRUE(Logged("CGI Answer cut by the stop after 70000 body bytes, connection reset: /bin/sh " + script))
        << ::testing::PrintToString(LogMessages());
    // The connection thread closes an aborted socket at once.
    delete m_Request.m_pSocket;
    m_Request.m_pSocket = nullptr;
    char byte;
    ASSERT_EQ(connection.Client().WaitReadable(30000), TcpSocket::WaitReady);
    EXPECT_LT(connection.Client().Receive(&byte, 1), 0) << "the client reads a reset, not an end in order";
}

// A run that the service's stop ended, or kept from starting, before a byte
// of its answer went out gets the server's 503: the service is stopping, the
// program did not fail. None of its bytes go out, and the log says the stop
// ended it, never that the program failed. The stop ends each program before
// the relay has read any of its output, so a body held for its length is
// still held when the relay meets the end.
TEST_F(Cgi, StopBeforeTheAnswerWentOutGetsThe503)
{
    ProcessStopReset reset;
    ChildHelper::Arrivals arrivals(m_Home / "arrivals");
    const std::string running = "echo running $$ > '" + arrivals.Path() + "'\nexec sleep 30\n";
    const struct
    {
        const char* name;
        std::string script;
        bool started;   // the stop comes once the program runs, not before its start
    } cases[] = {
        {"refused.sh", "printf 'X: 1\\r\\n\\r\\nRAW'\n", false},
        {"silent.sh", running, true},
        {"half-head.sh", "printf 'Content-Type: text/plRAW'\n" + running, true},
        {"held.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\nRAW'\n" + running, true},
    };
    for (const auto& c : cases)
    {
        const std::string script = Script(c.name, c.script);
        m_Server.m_CgiReadHook = nullptr;
        if (c.started)
            StopAtTheFirstRead(arrivals);
        else
            ProcessStop::Request();
        const Answer a = Run(std::string("/") + c.name);
        ProcessStop::Reset();
        EXPECT_EQ(a.status, "HTTP/1.1 503 Service Unavailable") << c.name << "\n" << a.raw;
        EXPECT_NE(a.raw.find("<p>The service is stopping"), std::string::npos) << c.name << "\n" << a.raw;
        EXPECT_EQ(a.raw.find("RAW"), std::string::npos) << c.name << "\n" << a.raw;
        EXPECT_FALSE(m_Request.m_pSocket->IsAborted()) << "the 503 is whole: " << c.name;
        EXPECT_TRUE(Logged("503 Service Unavailable (CGI Ended by the stop: /bin/sh " + script + ")"))
            << c.name << "\n" << ::testing::PrintToString(LogMessages());
    }
    for (const std::string& m : LogMessages())
        EXPECT_EQ(m.find("500 Internal Server Error"), std::string::npos) << m;
}

// A program whose output had all come before the stop has answered: its
// answer goes out whole, with its length, though the stop, coming as it runs
// on with its output closed, ends it. The stop comes where the service has
// not yet seen that end: while it still holds its own copies of the
// program's pipe ends (the start held there), and before the relay has read
// the end (its first read held), where a relay that took the stop's flag for
// a cut would answer 503.
TEST_F(Cgi, AnswerWholeBeforeTheStopGoesOutWhole)
{
    ProcessStopReset reset;
    ChildHelper::Arrivals arrivals(m_Home / "arrivals");
    Script("whole.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\nwhole'\nexec >&-\n"
                       "echo closed > '" + arrivals.Path() + "'\nexec sleep 30\n");
    const struct
    {
        const char* name;
        bool atTheStart;   // else at the relay's first read
    } cases[] = {
        {"stop before the service lets go of its copies of the pipes", true},
        {"stop before the relay reads the end", false},
    };
    for (const auto& c : cases)
    {
        bool stopped = false;
        const std::function<void()> stop = [&] {
            if (stopped)
                return;
            stopped = true;
            EXPECT_EQ(arrivals.Next(), "closed") << c.name;
            ProcessStop::Request();
        };
        m_Server.m_CgiStartHook = c.atTheStart ? stop : nullptr;
        m_Server.m_CgiReadHook = c.atTheStart ? nullptr : stop;
        const Answer a = Run("/whole.sh");
        ProcessStop::Reset();
        EXPECT_TRUE(stopped) << c.name;
        EXPECT_EQ(a.status, "HTTP/1.1 200 OK") << c.name << "\n" << a.raw;
        EXPECT_EQ(a.length, "5") << c.name;
        EXPECT_EQ(a.afterDate, "Content-Type: text/plain\r\n\r\nwhole") << c.name;
        EXPECT_FALSE(m_Request.m_pSocket->IsAborted()) << c.name;
    }
    for (const std::string& m : LogMessages())
        EXPECT_EQ(m.find("by the stop"), std::string::npos) << m;
}

// Whether a process has ended: gone, or ended and not yet reaped by whoever
// inherited it (waiting a while for a kill to land).
bool Ended(int pid)
{
    ChildHelper::ProcessWatch watch(pid);
    if (watch.Watching())
        return watch.EndsWithin(30000);
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// A program that closes its output has given its whole answer, whatever it
// does next: the answer goes out then, framed as any other, and the program
// and its process group are ended rather than waited for. With the time-out
// far off nothing else would end these runs; were the program waited for, it
// would live on to leave its mark. A short body is held for its length: the
// relay's first read waits until the program has closed its output (and the
// group member has let go of its copy, which it holds from its fork to its
// own redirection), so the end comes within the hold however busy the
// machine.
TEST_F(Cgi, ProgramThatClosesItsOutputIsAnsweredAndEnded)
{
    m_Config.m_nCgiTimeout = 600;
    ChildHelper::Arrivals arrivals(m_Home / "arrivals");
    const std::string outlived = m_Home / "outlived";
    const std::string head = "Content-Type: text/plain\r\n\r\n";
    const struct
    {
        const char* name;
        const char* body;    // shell commands writing more of the body
        const char* close;   // how the program lets its output go
        bool withLength;     // held whole, so it goes out with its length
    } cases[] = {
        {"output closed, error open", "", "exec >&-", true},
        {"output and error closed", "", "exec >&- 2>&-", true},
        {"long body relayed as it came", "head -c 100000 /dev/zero", "exec >&-", false},
    };
    for (const auto& c : cases)
    {
        // The shell's and a group member's process ids open the body.
        const std::string tell = " > '" + arrivals.Path() + "'\n";
        Script("closer.sh", "(exec >/dev/null 2>&1; echo member" + tell + "exec sleep 30) &\n"
                            "printf 'Content-Type: text/plain\\r\\n\\r\\n%s %s|' $$ $!\n" +
                                std::string(c.body) + "\n" + c.close + "\n" + (c.withLength ? "echo closed" + tell : "") +
                                "sleep 30\n: > '" + outlived + "'\n");
        HoldTheFirstReadUntil(arrivals, c.withLength ? std::vector<std::string>{"member", "closed"}
                                                     : std::vector<std::string>{"member"});
        bool ok = false;
        Answer a = Run("/closer.sh", "", &ok);
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(a.status, "HTTP/1.1 200 OK") << c.name;
        ASSERT_EQ(a.afterDate.compare(0, head.size(), head), 0) << c.name << "\n" << a.raw;
        const std::string body = a.afterDate.substr(head.size());
        EXPECT_EQ(a.length, c.withLength ? std::to_string(body.size()) : "") << c.name;
        EXPECT_FALSE(m_Request.m_pSocket->IsAborted()) << c.name;
        int shell = 0;
        int member = 0;
        ASSERT_EQ(sscanf(body.c_str(), "%d %d|", &shell, &member), 2) << c.name << "\n" << a.raw;
        EXPECT_TRUE(Ended(shell)) << c.name;
        EXPECT_TRUE(Ended(member)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(outlived)) << c.name;
        std::filesystem::remove(outlived);
    }
}

TEST_F(Cgi, ExecutableVirtualFileIsItsOwnScript)
{
    // The program lies outside the home directory and no file answers the
    // URL there: the virtual file runs all the same, from its own folder.
    TempDir programs;
    std::string program = MakeFile(programs, "prog.sh", "#!/bin/sh\nprintf 'X: 1\\r\\n\\r\\n%s|' \"$SCRIPT_FILENAME\"; pwd\n");
    chmod(program.c_str(), 0755);
    m_Resource.m_nType = CHttpResource::VFILE;
    m_Resource.m_nFlags = CHttpResource::ENABLED | CHttpResource::EXECUTABLE;
    m_Resource.m_Name = "/run/prog";
    m_Resource.m_LocalPath = program.c_str();
    bool ok = false;
    Answer a = Run("/run/prog", "", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(a.afterDate, "X: 1\r\n\r\n" + program + "|" + std::filesystem::canonical(programs.Path()).string() + "\n");

    m_Resource.m_LocalPath = (programs / "gone.sh").c_str();
    EXPECT_EQ(Run("/run/prog").status, "HTTP/1.1 404 Not Found");
}

TEST_F(Cgi, StartIsLogged)
{
    Script("a.sh", "printf 'X: 1\\r\\n\\r\\n'\n");
    Run("/a.sh");
    EXPECT_TRUE(Logged("CGI Start /bin/sh " + (m_Home / "a.sh"))) << ::testing::PrintToString(LogMessages());
}

// The same programs through the real server on a loopback port.
class CgiServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Live.m_Server.SetMaxPostSize(1 << 20);
        ASSERT_NE(m_Live.m_Server.AddAlias("sh", "/bin/sh", "%s", CHttpResource::FILEMAP, CHttpResource::ENABLED),
                  nullptr);
        ASSERT_TRUE(m_Live.Start());
    }

    void Script(const std::string& name, const std::string& body)
    {
        chmod(m_Live.File(name, "#!/bin/sh\n" + body).c_str(), 0755);
    }

    std::string Exchange(const std::string& request) { return m_Live.Ask(request); }

    CgiConfig m_Settings;
    httptest::LiveServer m_Live;
};

TEST_F(CgiServer, GetAndPostReachTheProgram)
{
    Script("cgi/env.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\n%s|%s|%s|%s|' \"$REQUEST_METHOD\" \"$QUERY_STRING\" "
                         "\"$SCRIPT_NAME\" \"${CONTENT_LENGTH-unset}\"; cat\n");
    const struct
    {
        const char* name;
        std::string request;
        std::string body;
    } cases[] = {
        {"get", "GET /cgi/env.sh?a=1&b=2 HTTP/1.1\r\nHost: x\r\n\r\n", "GET|a=1&b=2|/cgi/env.sh|unset|"},
        {"escaped path", "GET /cgi/%65nv.sh HTTP/1.1\r\nHost: x\r\n\r\n", "GET||/cgi/env.sh|unset|"},
        {"post", "POST /cgi/env.sh HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\n"
                 "hello world",
         "POST||/cgi/env.sh|11|hello world"},
        // A length of 0 is an empty body: the program runs and reads no input.
        {"empty post", "POST /cgi/env.sh HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n",
         "POST||/cgi/env.sh|0|"},
    };
    for (const auto& c : cases)
    {
        Answer a = Split(Exchange(c.request));
        EXPECT_EQ(a.status, "HTTP/1.1 200 OK") << c.name << "\n" << a.raw;
        EXPECT_EQ(a.afterDate, "Content-Type: text/plain\r\n\r\n" + c.body) << c.name;
    }
}

TEST_F(CgiServer, LargePostToAProgramThatWritesFirst)
{
    Script("cgi/w.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\n'; head -c 200000 /dev/zero; wc -c\n");
    const std::string body(300000, 'b');
    std::string request = "POST /cgi/w.sh HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    Answer a = Split(Exchange(request));
    EXPECT_EQ(a.status, "HTTP/1.1 200 OK");
    const std::string expected = "Content-Type: text/plain\r\n\r\n" + std::string(200000, '\0') + "300000\n";
    EXPECT_EQ(a.afterDate.size(), expected.size());
    EXPECT_TRUE(a.afterDate == expected);
}

// What curl, a client of its own, makes of the answers: one cut by the
// time-out after its head went out reports an error (the connection is
// reset), while answers that came whole, with their length or ended by the
// close, report none; nor does that of a program that closed its output and
// ran on. The cut one's head must go out before its time-out: a run that a
// busy machine kept from getting so far (answered 500) is tried again with
// twice the time-out; the others have the fixture's far one.
TEST_F(CgiServer, CurlReportsACutAnswerAsAnErrorAndNoOther)
{
    std::string curl;
    REQUIRE_TOOL(curl, "curl");
    // Settings change only while the server is stopped: its threads read them.
    const int farTimeOut = m_Settings.m_Config.m_nCgiTimeout;
    const auto useTimeOut = [&](int seconds) {
        m_Live.m_Server.Stop();
        m_Settings.m_Config.m_nCgiTimeout = seconds;
        ASSERT_TRUE(m_Live.Start());
    };
    const auto fetch = [&](const char* name) {
        const std::string url = "http://127.0.0.1:" + std::to_string(m_Live.Port()) + "/cgi/" + name;
        std::istringstream out(sitetools::RunTool({curl, "-s", "--max-time", "60", "-o", m_Live.m_Dir / "body",
                                                   "-w", "%{http_code} %{exitcode} %{size_download}", url},
                                                  90));
        std::string status, exitCode, size;
        out >> status >> exitCode >> size;
        return status + " " + (exitCode == "0" ? "ok" : "error") + " " + size;
    };
    const std::string head = "printf 'Content-Type: text/plain\\r\\n\\r\\n";
    const struct
    {
        const char* name;
        std::string script;
        bool cutByTheTimeOut;
        const char* seen;   // status, curl's verdict, body bytes
    } cases[] = {
        {"cut.sh", head + "part'; sleep 30\n", true, "200 error 4"},
        {"whole.sh", head + "whole'\n", false, "200 ok 5"},
        {"relayed.sh", head + "'; head -c 100000 /dev/zero\n", false, "200 ok 100000"},
        {"closer.sh", head + "closed'; exec >&-; sleep 30\n", false, "200 ok 6"},
    };
    for (const auto& c : cases)
    {
        Script(std::string("cgi/") + c.name, c.script);
        std::string seen;
        for (int seconds = 1; seconds <= 8; seconds *= 2)
        {
            if (c.cutByTheTimeOut)
                useTimeOut(seconds);
            seen = fetch(c.name);
            if (!c.cutByTheTimeOut || seen.compare(0, 4, "500 ") != 0)
                break;
        }
        if (c.cutByTheTimeOut)
            useTimeOut(farTimeOut);
        EXPECT_EQ(seen, c.seen) << c.name;
    }
}

TEST_F(CgiServer, ScriptsOutsideTheHomeNeverRun)
{
    for (const char* path : {"/cgi/../../x.sh", "/cgi/%2e%2e/%2e%2e/x.sh", "/..%2f..%2fx.sh"})
    {
        std::string status = Split(Exchange(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n")).status;
        EXPECT_TRUE(status == "HTTP/1.1 403 Forbidden" || status == "HTTP/1.1 404 Not Found") << path << ": " << status;
    }
}

}   // namespace
