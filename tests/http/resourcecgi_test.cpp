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
#include "tools/ChildHelper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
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
    std::string afterDate;   // everything after the server's Date line
};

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
        a.afterDate = raw.substr(end + 2);
    }
    return a;
}

class Cgi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedConfig = g_Config;
        g_Config = &m_Config;
        m_Config.m_nCgiTimeout = 10;
        m_Config.m_strServerName = "zarn.test";
        m_Config.m_nPort = 8080;
        m_Config.m_strWinDir = "/windows";
        m_Server.m_HomeDirectory = m_Home.Path().string().c_str();
        m_Server.m_ServerName = "ZarnRX";
        m_Server.m_pLog->m_Directory = m_LogDir.Path().string().c_str();
        m_Server.m_pLog->m_Prefix = "znrx";
        m_Server.m_pLog->Open();
        m_Request.m_pServer = &m_Server;
        m_Request.m_nMethod = CHttpRequest::METHOD_GET;
        UseShell();
    }

    void TearDown() override
    {
        g_Config = m_SavedConfig;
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
        m_Request.m_Path = path.substr(0, q).c_str();
        if (q != std::string::npos)
            m_Request.m_Query = path.substr(q + 1).c_str();
        if (m_Request.m_nMethod == CHttpRequest::METHOD_POST)
        {
            m_Request.m_nContentLength = (int)body.size();
            m_Request.NewFormFields()->m_RawData.Assign(body.data(), (int)body.size());
        }
        delete m_Request.m_pSocket;   // the request of an earlier run in this test
        m_Request.m_pSocket = nullptr;
        Connection connection(m_Request);
        bool ok = m_Resource.RunCgi(&m_Request);
        if (result)
            *result = ok;
        return Split(connection.Received());
    }

    std::vector<std::string> LogMessages()
    {
        m_Server.m_pLog->Flush();
        std::vector<std::string> messages;
        for (const auto& entry : std::filesystem::directory_iterator(m_LogDir.Path()))
        {
            std::string text = TempDir::ReadFile(entry.path().string());
            size_t start = 0;
            for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
                messages.push_back(text.substr(start + 9, end - start - 9));
        }
        return messages;
    }

    bool Logged(const std::string& part)
    {
        for (const std::string& m : LogMessages())
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }

    TempDir m_Home;
    TempDir m_LogDir;
    CConfig m_Config;
    CConfig* m_SavedConfig = nullptr;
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
    UseHelper("env");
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
    std::vector<std::string> items = ChildHelper::SplitNul(a.afterDate);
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
    const char* output;       // what the script prints (printf format)
    const char* statusLine;   // the answer's first line
    const char* rest;         // what follows the Date line
};

class CgiStatus : public Cgi, public ::testing::WithParamInterface<StatusCase>
{
};

TEST_P(CgiStatus, StatusLineOfTheProgram)
{
    const StatusCase& c = GetParam();
    Script("s.sh", std::string("printf '") + c.output + "'\n");
    Answer a = Run("/s.sh");
    EXPECT_EQ(a.status, c.statusLine) << c.output;
    EXPECT_EQ(a.afterDate, c.rest) << c.output;
}

const StatusCase STATUS_CASES[] = {
    {"Status: 404 Not Found\\r\\nContent-Type: text/html\\r\\n\\r\\ngone", "HTTP/1.1 404 Not Found",
     "Content-Type: text/html\r\n\r\ngone"},
    {"Status:302 Found\\r\\nLocation: /x\\r\\n\\r\\n", "HTTP/1.1 302 Found", "Location: /x\r\n\r\n"},
    {"status: 201 Created\\nX: y\\r\\n\\r\\n", "HTTP/1.1 201 Created", "X: y\r\n\r\n"},
    {"STATUS:\\t 204 No Content \\n\\n", "HTTP/1.1 204 No Content", "\n"},
    {"Status: 418\\r\\n\\r\\n", "HTTP/1.1 418 ", "\r\n"},
    {"Content-Type: text/plain\\r\\n\\r\\nhello", "HTTP/1.1 200 OK", "Content-Type: text/plain\r\n\r\nhello"},
    {"Status: nonsense\\r\\n\\r\\n", "HTTP/1.1 500 Internal Server Error", "\r\n"},
    {"Status: 200 OK", "HTTP/1.1 200 OK", "Status: 200 OK"},
};

std::string StatusCaseName(const ::testing::TestParamInfo<StatusCase>& info)
{
    static const char* const NAMES[] = {"NotFoundWithCrLf", "NoBlankAfterColon", "LowerCaseLfThenCrLf",
                                        "TabsAndTrailingBlank", "CodeWithoutReason", "NoStatusLine",
                                        "NoCode", "NoLineEnd"};
    return NAMES[info.index];
}

INSTANTIATE_TEST_SUITE_P(Cases, CgiStatus, ::testing::ValuesIn(STATUS_CASES), StatusCaseName);

TEST_F(Cgi, MissingScriptAndPathsOutsideTheHomeAreRefusedUnrun)
{
    MakeFile(m_Home, "../outside.sh", "echo ran > ran.txt\n");
    const struct
    {
        const char* path;
        const char* status;
    } cases[] = {
        {"/missing.sh", "HTTP/1.1 404 Not Found"},
        {"/", "HTTP/1.1 404 Not Found"},
        {"/../outside.sh", "HTTP/1.1 403 Forbidden"},
        {"/a/../../outside.sh", "HTTP/1.1 403 Forbidden"},
    };
    for (const auto& c : cases)
    {
        CHttpRequest request;
        request.m_pServer = &m_Server;
        request.m_nMethod = CHttpRequest::METHOD_GET;
        request.m_Path = c.path;
        Connection connection(request);
        EXPECT_TRUE(m_Resource.RunCgi(&request)) << c.path;
        EXPECT_EQ(Split(connection.Received()).status, c.status) << c.path;
    }
    EXPECT_FALSE(std::filesystem::exists(m_Home.Path().parent_path() / "ran.txt"));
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
        body += (char)(i * 13);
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

TEST_F(Cgi, StartIsLogged)
{
    Script("a.sh", "printf 'X: 1\\r\\n\\r\\n'\n");
    Run("/a.sh");
    EXPECT_TRUE(Logged("CGI Start /bin/sh " + (m_Home / "a.sh"))) << ::testing::PrintToString(LogMessages());
}

}   // namespace
