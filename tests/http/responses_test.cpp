// The focus of this file is the senders, byte for byte: header blocks, status
// answers with and without custom pages, 401, 302 and 304, files and data,
// HTTP dates, and the request log lines.
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CLogFile.h"
#include "CSocket.h"
#include "Clock.h"
#include "FileSystem.h"
#include "HttpTestSupport.h"
#include "MissingTool.h"
#include "TcpSocket.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using httptest::Connection;
using httptest::MakeFile;

namespace
{
// Sat, 27 Dec 2008 10:00:00 GMT
const time_t NOW = 1230372000;

// Fixture for the sender tests. The clock is frozen, so Date, Expires and similar lines can be
// compared as fixed text. Each test builds a Connection around a request, calls a sender on
// m_Server and compares what Connection::Received() returns with the expected bytes.
class Responses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before the first sender call: the expected answers below have 10:00:00 GMT
        // written into them and would not match the real time.
        Clock::SetNowOverride(NOW);
        m_Request.m_pServer = &m_Server;
    }
    void TearDown() override { Clock::ClearNowOverride(); }

    // Opens the server's log in a folder of its own.
    void OpenLog()
    {
        // Directory and prefix are set before Open(), and LogMessages() later reads from the same
        // folder. Tests that skip OpenLog() run with the log closed.
        m_Server.m_pLog->m_Directory = m_LogDir.Path().string().c_str();
        m_Server.m_pLog->m_Prefix = "znrx";
        m_Server.m_pLog->Open();
    }

    // Every message written so far, without the time stamps.
    std::vector<std::string> LogMessages() { return httptest::LogMessages(*m_Server.m_pLog, m_LogDir.Path()); }

    // Declaration order matters. Members are destroyed in reverse, so the request goes first, then
    // the server it points to, and the folder object outlives the server whose log was opened in
    // it.
    TempDir m_LogDir;
    CHttpServer m_Server;
    CHttpRequest m_Request;
};

// The answer of a status entry without a custom page at the fixture's time.
std::string BareAnswer(const std::string& status)
{
    const std::string page = httptest::StatusPage(status.c_str());
    return "HTTP/1.1 " + status +
           "\r\nServer: CHttpServer\r\nDate: Sat, 27 Dec 2008 10:00:00 GMT\r\nConnection: close\r\n"
           "Content-type: text/html\r\nContent-length: " +
           std::to_string(page.size()) + "\r\n\r\n" + page;
}

// Formats through the server's own function and returns a copy, so the local buffer may go. The
// check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
std::string HttpDate(time_t t)
{
    // One character more than HTTP_DATE_LENGTH, for the terminating null.
    char text[CHttpServer::HTTP_DATE_LENGTH + 1];
    EXPECT_TRUE(CHttpServer::FormatHttpDate(t, text));
    return text;
}
}

// Shows the defaults of SendHeader: a null type becomes text/html, a time of 0 gives the current
// time as Last-Modified, a size of 0 leaves out Content-length and a null name leaves out
// Content-Disposition. Without the Cacheable flag, Expires equals Date and the answer is marked
// no-store.
TEST_F(Responses, HeaderOfAHandlerPage)
{
    Connection connection(m_Request);
    EXPECT_TRUE(m_Server.SendHeader(&m_Request, 0, nullptr, nullptr, 0, HeaderFlags::None));
    EXPECT_EQ(connection.Received(),
              "HTTP/1.1 200 OK\r\n"
              "Server: CHttpServer\r\n"
              "Date: Sat, 27 Dec 2008 10:00:00 GMT\r\n"
              "Connection: close\r\n"
              "Content-type: text/html\r\n"
              "Last-Modified: Sat, 27 Dec 2008 10:00:00 GMT\r\n"
              "Expires: Sat, 27 Dec 2008 10:00:00 GMT\r\n"
              "Cache-Control: no-store\r\n"
              "Pragma: no-cache\r\n"
              "\r\n");
}

// The opposite of the handler page: every argument is given, so the optional lines appear. The
// lifetime is left at the server's initial value, which puts Expires five hours after Date:
// 10:00:00 plus 18000 seconds is 15:00:00.
TEST_F(Responses, HeaderOfACacheableDownload)
{
    m_Server.m_ServerName = "ZarnRX";
    Connection connection(m_Request);
    EXPECT_TRUE(m_Server.SendHeader(&m_Request, 1234, "chemical/x-pdb", "res.pdb", 1210063777, HeaderFlags::Cacheable));
    EXPECT_EQ(connection.Received(),
              "HTTP/1.1 200 OK\r\n"
              "Server: ZarnRX\r\n"
              "Date: Sat, 27 Dec 2008 10:00:00 GMT\r\n"
              "Connection: close\r\n"
              "Content-type: chemical/x-pdb\r\n"
              "Last-Modified: Tue, 06 May 2008 08:49:37 GMT\r\n"
              "Expires: Sat, 27 Dec 2008 15:00:00 GMT\r\n"
              "Cache-Control: public\r\n"
              "Pragma: public\r\n"
              "Content-length: 1234\r\n"
              "Content-Disposition: attachment; filename=\"res.pdb\"\r\n"
              "\r\n");
}

TEST_F(Responses, HeaderFollowsTheCacheLifetimeAndQuotesTheName)
{
    // The lifetime is in seconds: 60 moves Expires from 10:00:00 to 10:01:00.
    m_Server.m_nCacheLifetime = 60;
    Connection connection(m_Request);
    // An empty type is treated like a null one and becomes text/html. The name is a"b\c.txt once
    // the C++ escapes are resolved. In the quoted header value both the quote and the backslash
    // need a backslash in front, or the value would end early.
    EXPECT_TRUE(m_Server.SendHeader(&m_Request, 5, "", "a\"b\\c.txt", 0, HeaderFlags::Cacheable));
    std::string received = connection.Received();
    EXPECT_NE(received.find("\r\nContent-type: text/html\r\n"), std::string::npos);
    EXPECT_NE(received.find("\r\nExpires: Sat, 27 Dec 2008 10:01:00 GMT\r\n"), std::string::npos);
    EXPECT_NE(received.find("\r\nContent-Disposition: attachment; filename=\"a\\\"b\\\\c.txt\"\r\n"),
              std::string::npos);
}

TEST_F(Responses, HeaderThatCannotGoOutSendsNothing)
{
    // The three refused calls share this connection, so the single check at the end proves that
    // none of them wrote even part of a header.
    Connection connection(m_Request);
    std::string longName(1000, 'n');
    EXPECT_FALSE(m_Server.SendHeader(&m_Request, 0, nullptr, longName.c_str(), 0, HeaderFlags::None));
    // A line break in a value would let the rest pass for headers of its own.
    EXPECT_FALSE(m_Server.SendHeader(&m_Request, 0, nullptr, "x.pdb\r\nSet-Cookie: a=b", 0, HeaderFlags::None));
    // A bare line feed is enough for a refusal, and the content type is checked as well as the
    // file name.
    EXPECT_FALSE(m_Server.SendHeader(&m_Request, 0, "text/html\n", nullptr, 0, HeaderFlags::None));
    EXPECT_EQ(connection.Received(), "");
}

TEST_F(Responses, StatusAnswers)
{
    TempDir home;
    std::string page = "<html>Too large</html>\n";
    MakeFile(home, "error_mol.htm", page);
    // Custom page names in the status table are resolved against the home directory, so it has to
    // be set before a page can be found.
    ASSERT_TRUE(m_Server.SetHomeDirectory(m_Server.m_HomeDirectory, CStr(home.Path().string().c_str())));
    FileStatus status;
    // The page's Last-Modified is the file's real modification time, which the frozen clock does
    // not affect. It is read back from the file system to build the expected text.
    ASSERT_TRUE(FileSystem::GetStatus((home / "error_mol.htm").c_str(), status));

    const std::string pageAnswer = "HTTP/1.1 413 Request Entity Too Large\r\n"
                                   "Server: CHttpServer\r\n"
                                   "Date: Sat, 27 Dec 2008 10:00:00 GMT\r\n"
                                   "Connection: close\r\n"
                                   "Content-type: text/html\r\n"
                                   "Last-Modified: " + HttpDate(static_cast<time_t>(status.modifiedTime)) + "\r\n"
                                   "Expires: Sat, 27 Dec 2008 10:00:00 GMT\r\n"
                                   "Cache-Control: no-store\r\n"
                                   "Pragma: no-cache\r\n"
                                   "Content-length: " + std::to_string(page.size()) + "\r\n"
                                   "\r\n" + page;
    // Shared by the three 413 cases in which the custom page is not used: forbidden by the flag,
    // missing, or a directory. They must fall back to the short answer with the same status, not
    // fail or send an empty body.
    const std::string bare413 = BareAnswer("413 Request Entity Too Large");
    struct Case
    {
        const char* what;
        int entry;
        const char* customPage;
        StatusFlags flags;
        std::string answer;
    } cases[] = {
        {"custom page present", HTTP_STATUS_413, "error_mol.htm", StatusFlags::None, pageAnswer},
        {"custom page forbidden by the flag", HTTP_STATUS_413, "error_mol.htm", StatusFlags::NoCustomPage, bare413},
        {"custom page missing", HTTP_STATUS_413, "missing.htm", StatusFlags::None, bare413},
        {"custom page is a directory", HTTP_STATUS_413, ".", StatusFlags::None, bare413},
        {"no custom page", HTTP_STATUS_405, "", StatusFlags::None, BareAnswer("405 Method Not Allowed")},
        {"no custom page", HTTP_STATUS_404, "", StatusFlags::NoCustomPage, BareAnswer("404 Not Found")},
    };
    for (const Case& c : cases)
    {
        // A new request and connection for each case, so that Received() holds the bytes of this
        // answer alone.
        CHttpRequest request;
        request.m_pServer = &m_Server;
        Connection connection(request);
        // A reference into the server's own table: the custom page name is changed in place and
        // emptied again after the case.
        HttpStatusEntry& entry = m_Server.m_Status[c.entry];
        entry.m_CustomPage = c.customPage;
        // "POST" is a detail for the request log, where it appears in brackets after the status.
        // It must not show up in the answer, so the expected bytes do not contain it.
        m_Server.SendStatus(&request, &entry, "POST", c.flags);
        EXPECT_EQ(connection.Received(), c.answer) << c.what;
        entry.m_CustomPage.Empty();
    }
}

// The line a status answer carries besides its own (a 405's "Allow", a 401's
// challenge) goes last in the header block, with the custom page or without.
TEST_F(Responses, StatusAnswerCarriesItsExtraLine)
{
    TempDir home;
    const std::string page = "<html>Not here</html>\n";
    MakeFile(home, "not_allowed.htm", page);
    ASSERT_TRUE(m_Server.SetHomeDirectory(m_Server.m_HomeDirectory, CStr(home.Path().string().c_str())));
    const std::string bare = BareAnswer("405 Method Not Allowed");
    // Offset of the blank line between header and body. The separator is 4 bytes long, so the body
    // starts at bareEnd + 4 and its length is the total minus bareEnd minus 4: with 400 bytes and
    // the separator at 150, that is 246.
    const size_t bareEnd = bare.find("\r\n\r\n");
    struct Case
    {
        const char* what;
        const char* customPage;
        HttpHeaderLine extra;
        std::string headEnd;   // the end of the header block
        std::string body;
    } cases[] = {
        {"short page", "", {"Allow", "GET, POST"}, "Content-length: " + std::to_string(bare.size() - bareEnd - 4) +
                                                       "\r\nAllow: GET, POST\r\n\r\n",
         bare.substr(bareEnd + 4)},
        {"custom page", "not_allowed.htm", {"Allow", "POST"},
         "Content-length: " + std::to_string(page.size()) + "\r\nAllow: POST\r\n\r\n", page},
        {"a value that could end its line is left out", "", {"Allow", "GET\r\nX-Injected: yes"},
         "Content-length: " + std::to_string(bare.size() - bareEnd - 4) + "\r\n\r\n", bare.substr(bareEnd + 4)},
        {"the same with the custom page", "not_allowed.htm", {"Allow", "GET\nX-Injected: yes"},
         "Content-length: " + std::to_string(page.size()) + "\r\n\r\n", page},
    };
    for (const Case& c : cases)
    {
        CHttpRequest request;
        request.m_pServer = &m_Server;
        Connection connection(request);
        HttpStatusEntry& entry = m_Server.m_Status[HTTP_STATUS_405];
        entry.m_CustomPage = c.customPage;
        m_Server.SendStatus(&request, &entry, "POST", StatusFlags::None, c.extra);
        const std::string raw = connection.Received();
        // The first blank line ends the header block. Everything up to and including it is
        // compared as header, the rest as body.
        const size_t end = raw.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << c.what;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // "starts with" test: the result is 0 on a match and npos otherwise.
        EXPECT_EQ(raw.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << c.what;
        // Cuts the header block after its blank line and compares only the tail, as long as the
        // expected end. This proves the order: the extra line follows Content-length directly, and
        // when its value is refused nothing stands between Content-length and the blank line.
        EXPECT_EQ(raw.substr(0, end + 4).substr(end + 4 - c.headEnd.size()), c.headEnd) << c.what << "\n" << raw;
        EXPECT_EQ(raw.substr(end + 4), c.body) << c.what;
        // Searches header and body together, because a refused value must not appear in the page
        // either.
        EXPECT_EQ(raw.find("X-Injected"), std::string::npos) << c.what;
        entry.m_CustomPage.Empty();
    }
}

TEST_F(Responses, StatusAnswerWithoutAPageIsAShortHtmlPage)
{
    // The page is spelled out here instead of being taken from httptest::StatusPage, which the
    // other expected answers use. A mistake shared by that helper and the server would show up in
    // this test.
    const std::string page = "<!DOCTYPE html>\n"
                             "<html><head><title>404 Not Found</title></head>\n"
                             "<body><h1>404 Not Found</h1>\n"
                             "<p>The requested resource was not found on this server.</p>\n"
                             "</body></html>\n";
    CHttpRequest request;
    request.m_pServer = &m_Server;
    Connection connection(request);
    m_Server.SendStatus(&request, &m_Server.m_Status[HTTP_STATUS_404], nullptr, StatusFlags::None);
    EXPECT_EQ(connection.Received(), "HTTP/1.1 404 Not Found\r\n"
                                     "Server: CHttpServer\r\n"
                                     "Date: Sat, 27 Dec 2008 10:00:00 GMT\r\n"
                                     "Connection: close\r\n"
                                     "Content-type: text/html\r\n"
                                     "Content-length: " + std::to_string(page.size()) + "\r\n"
                                     "\r\n" + page);
}

// Every entry of the table and entries made on the spot: a framed HTML page
// that names the status, whatever its text holds.
TEST_F(Responses, EveryStatusEntryGetsAFramedPage)
{
    // These are copies, so the server's table stays as it is. SendStatus takes a pointer to an
    // entry, and the entry need not be one of the table's own.
    std::vector<HttpStatusEntry> entries(std::begin(m_Server.m_Status), std::end(m_Server.m_Status));
    for (const char* status : {"408 Request Timeout", "414 URI Too Long", "415 Unsupported Media Type",
                               "431 Request Header Fields Too Large", "501 Not Implemented",
                               "599 <b>Odd</b> & \"quoted\""})
        entries.push_back(HttpStatusEntry{CStr(status), CStr()});
    for (HttpStatusEntry& entry : entries)
    {
        const std::string status = entry.m_Status.Str();
        CHttpRequest request;
        request.m_pServer = &m_Server;
        Connection connection(request);
        m_Server.SendStatus(&request, &entry, nullptr, StatusFlags::None);
        const std::string raw = connection.Received();
        const size_t end = raw.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << status;
        // Keeps the line break of the last header line (end + 2) but not the blank line, so a
        // search for a whole line with its breaks also matches the last one. The body starts two
        // bytes further on.
        const std::string head = raw.substr(0, end + 2);
        const std::string body = raw.substr(end + 4);
        EXPECT_EQ(head.rfind("HTTP/1.1 " + status + "\r\n", 0), 0u) << status;
        EXPECT_NE(head.find("\r\nContent-type: text/html\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nContent-length: " + std::to_string(body.size()) + "\r\n"), std::string::npos)
            << head;
        EXPECT_EQ(body.rfind("<!DOCTYPE html>\n<html><head><title>", 0), 0u) << body;
        // 15 is the length of the expected ending: 7 for the closing body tag, 7 for the closing
        // html tag and 1 for the newline.
        EXPECT_EQ(body.substr(body.size() - 15), "</body></html>\n") << body;
        // An empty paragraph would mean the server has no explanation for this status. Entries
        // made on the spot, such as the odd 599, must get some text too.
        EXPECT_EQ(body.find("<p></p>"), std::string::npos) << "says what happened: " << body;
        EXPECT_EQ(body.find("<b>"), std::string::npos) << "the status text is escaped: " << body;
        // A status with markup is escaped in the page, so its heading differs from the raw text
        // and cannot be compared this way. For such an entry the check that no bold tag comes
        // through stands in.
        if (status.find('<') == std::string::npos)
        {
            EXPECT_NE(body.find("<h1>" + status + "</h1>"), std::string::npos) << body;
        }
    }
}

TEST_F(Responses, AuthorizationRequired)
{
    Connection connection(m_Request);
    // Takes the socket, not the request, and the realm. The realm ends up in quotes in the
    // WWW-Authenticate line, which goes last in the header block.
    EXPECT_TRUE(m_Server.SendAuthRequired(m_Request.m_pSocket, CStr("gallery")));
    const std::string page =
        "<html>\n<head>\n  <title>401 Authorization Required</title>\n</head>\n<body>\n"
        "  <h1>Authorization Required</h1>\n  <p>This server could not verify that you\n"
        "  are authorized to access the document\n  requested.  Either you supplied the wrong\n"
        "  credentials (e.g., bad password), or your\n  browser doesn't understand how to supply\n"
        "  the credentials required.</p>\n  <hr>\n</body></html>\n";
    // The expected header below has 375 written into it. If the page text here is edited, this
    // stops the test first and points to the number that must change with it.
    ASSERT_EQ(page.size(), 375u);
    EXPECT_EQ(connection.Received(),
              "HTTP/1.1 401 Authorization Required\r\n"
              "Server: CHttpServer\r\n"
              "Date: Sat, 27 Dec 2008 10:00:00 GMT\r\n"
              "Connection: close\r\n"
              "Content-type: text/html\r\n"
              "Content-length: 375\r\n"
              "WWW-Authenticate: Basic realm=\"gallery\"\r\n"
              "\r\n" + page);
}

TEST_F(Responses, Redirect)
{
    // The location is used twice with different rules: unchanged in the Location header, but
    // escaped in the body, where it sits inside a quoted HTML attribute. In the second case the
    // quote becomes &#x22;, the angle brackets become &#x3c; and &#x3e;, and the slashes stay.
    struct Case
    {
        const char* location;
        const char* inBody;
    } cases[] = {
        {"http://server1:8080/docs/", "http://server1:8080/docs/"},
        {"http://h/a\"><script>x</script>/", "http://h/a&#x22;&#x3e;&#x3c;script&#x3e;x&#x3c;/script&#x3e;/"},
    };
    for (const Case& c : cases)
    {
        // m_pServer is left unset here, since SendRedirect is given only the socket.
        CHttpRequest request;
        Connection connection(request);
        EXPECT_TRUE(m_Server.SendRedirect(request.m_pSocket, CStr(c.location)));
        std::string body = std::string("<head><title>Document Moved</title></head><body><h1>Object Moved</h1>"
                                       "This document may be found <a HREF=\"") +
                           c.inBody + "\">here</a></body>";
        EXPECT_EQ(connection.Received(), std::string("HTTP/1.1 302 Object Moved\r\n"
                                                     "Server: CHttpServer\r\n"
                                                     "Date: Sat, 27 Dec 2008 10:00:00 GMT\r\n"
                                                     "Connection: close\r\n"
                                                     "Content-type: text/html\r\n"
                                                     "Content-length: ") +
                                             std::to_string(body.size()) + "\r\nLocation: " + c.location +
                                             "\r\n\r\n" + body)
            << c.location;
    }

    {
        // Longer than one header buffer: still one whole answer.
        const std::string location = "http://h/" + std::string(1100, 'a') + "/";
        // The location has 9 + 1100 + 1 = 1110 characters. The checks below look for it uncut in
        // the header and for a Content-length that matches the body actually received.
        CHttpRequest request;
        Connection connection(request);
        EXPECT_TRUE(m_Server.SendRedirect(request.m_pSocket, CStr(location.c_str())));
        const std::string raw = connection.Received();
        EXPECT_EQ(raw.rfind("HTTP/1.1 302 Object Moved\r\n", 0), 0u) << raw;
        EXPECT_NE(raw.find("\r\nLocation: " + location + "\r\n"), std::string::npos) << raw;
        const std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
        EXPECT_NE(raw.find("\r\nContent-length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    }

    // Three locations are refused: one with a line break, one a single character longer than
    // MAX_LOCATION, and an empty one. They share a connection, so the last check shows that
    // nothing was written for any of them.
    CHttpRequest request;
    Connection connection(request);
    EXPECT_FALSE(m_Server.SendRedirect(request.m_pSocket, CStr("http://h/\r\nSet-Cookie: a=b")));
    EXPECT_FALSE(m_Server.SendRedirect(request.m_pSocket,
                                       CStr(std::string(CHttpServer::MAX_LOCATION + 1, 'a').c_str())));
    EXPECT_FALSE(m_Server.SendRedirect(request.m_pSocket, CStr()));
    EXPECT_EQ(connection.Received(), "");
}

// A 304 has no body, so the block ends after the Connection line, with neither Content-type nor
// Content-length.
TEST_F(Responses, NotModified)
{
    Connection connection(m_Request);
    EXPECT_TRUE(m_Server.SendNotModified(m_Request.m_pSocket));
    EXPECT_EQ(connection.Received(),
              "HTTP/1.1 304 Not Modified\r\n"
              "Server: CHttpServer\r\n"
              "Date: Sat, 27 Dec 2008 10:00:00 GMT\r\n"
              "Connection: close\r\n"
              "\r\n");
}

TEST_F(Responses, FileAndData)
{
    TempDir dir;
    std::string content;
    // The cast keeps the low 8 bits, and since 7 and 256 share no factor, the bytes run through
    // all 256 values before they repeat. The file therefore holds nulls, carriage returns and line
    // feeds, which a sender working on text would cut short or change.
    for (int i = 0; i < 5000; i++)
        content += static_cast<char>(i * 7);
    std::string file = MakeFile(dir, "blob.bin", content);
    MakeFile(dir, "empty.bin", "");

    Connection connection(m_Request);
    EXPECT_TRUE(m_Server.SendData(&m_Request, "head:", 5));
    EXPECT_TRUE(m_Server.SendFile(&m_Request, file.c_str()));
    // An empty file counts as sent and adds nothing, while a missing file or a directory is a
    // failure. Neither leaves bytes in the stream, so the connection holds exactly the five bytes
    // of data followed by the file.
    EXPECT_TRUE(m_Server.SendFile(&m_Request, (dir / "empty.bin").c_str()));
    EXPECT_FALSE(m_Server.SendFile(&m_Request, (dir / "missing.bin").c_str()));
    EXPECT_FALSE(m_Server.SendFile(&m_Request, dir.Path().string().c_str()));
    EXPECT_EQ(connection.Received(), "head:" + content);
}

TEST_F(Responses, FileThatCannotBeReadIsAFailure)
{
    // Reading this process's memory at offset 0 fails, though it opens as a plain file.
    long long size = 0;
    // Finds out whether this system has the file and lets it open as a regular one. If not, the
    // failure could not be told from a missing file, so the test is skipped.
    FILE* probe = FileSystem::OpenRegularFile("/proc/self/mem", size);
    if (!probe)
        GTEST_SKIP() << "no readable-yet-failing file on this system";
    // The probe is only for the check above: SendFile gets the path and opens the file itself.
    fclose(probe);
    Connection connection(m_Request);
    EXPECT_FALSE(m_Server.SendFile(&m_Request, "/proc/self/mem"));
    EXPECT_EQ(connection.Received(), "");
}

TEST_F(Responses, FileToAPeerThatHasGoneIsAFailure)
{
    TempDir dir;
    // 4 << 20 is 4194304 bytes. A small file could fit into the socket buffers and look sent
    // before the closed connection is noticed; this much cannot be handed over without an error.
    std::string file = MakeFile(dir, "big.bin", std::string(4 << 20, 'z'));
    Connection connection(m_Request);
    connection.CloseClient();
    EXPECT_FALSE(m_Server.SendFile(&m_Request, file.c_str()));
}

TEST(HttpDate, Formats)
{
    // The cases cover the edges of the calendar: the epoch, the leap day of 2000 (a century year
    // that has one), a day padded to two digits, and the last second of year 9999, after which the
    // year no longer fits four digits.
    struct Case
    {
        time_t t;
        const char* text;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {1210063777, "Tue, 06 May 2008 08:49:37 GMT"},
        {1230372000, "Sat, 27 Dec 2008 10:00:00 GMT"},
        {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpDate(c.t), c.text);
    Clock::SetNowOverride(1230372000);
    // Starts at 0 so that the check below proves the call stored the time it used. These tests do
    // not use the fixture, so they set and clear the clock themselves.
    time_t now = 0;
    EXPECT_STREQ(CHttpServer::GetHttpDate(&now), "Sat, 27 Dec 2008 10:00:00 GMT");
    EXPECT_EQ(now, 1230372000);
    Clock::ClearNowOverride();
}

TEST(HttpDate, EnglishUnderAnotherLocale)
{
    const char* locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "es_ES.UTF-8", "ru_RU.UTF-8"};
    const char* chosen = nullptr;
    // setlocale returns null and changes nothing when a locale is not installed, so the loop stops
    // at the first one that exists. Several spellings are listed because names differ between
    // systems.
    for (const char* name : locales)
        if (std::setlocale(LC_ALL, name))
        {
            chosen = name;
            break;
        }
    if (!chosen)
        ZARN_MISSING_TOOL("a locale other than C");
    // HTTP dates have English day and month names whatever the locale. Library functions that
    // follow the locale would print translated names here.
    EXPECT_EQ(HttpDate(1230372000), "Sat, 27 Dec 2008 10:00:00 GMT") << chosen;
    EXPECT_EQ(HttpDate(1210063777), "Tue, 06 May 2008 08:49:37 GMT") << chosen;
    // The locale belongs to the whole process, so it is put back to "C", the one a program starts
    // with, before other tests run.
    std::setlocale(LC_ALL, "C");
}

TEST(HttpDate, EveryThreadHasItsOwnText)
{
    Clock::SetNowOverride(0);
    // The pointer is kept, not copied, while another thread formats a different date. If the
    // threads shared one buffer, this text would have changed by the time it is compared. A null
    // argument means the caller does not want the time.
    const char* mine = CHttpServer::GetHttpDate(nullptr);
    std::string theirs;
    std::thread([&] {
        Clock::SetNowOverride(1230372000);
        // Copied into a string inside the thread, because the text belongs to that thread and must
        // not be used after it ends.
        theirs = CHttpServer::GetHttpDate(nullptr);
    }).join();
    EXPECT_STREQ(mine, "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(theirs, "Sat, 27 Dec 2008 10:00:00 GMT");
    Clock::ClearNowOverride();

    char text[CHttpServer::HTTP_DATE_LENGTH + 1];
    // One second past the last date that can be written. The function returns false and leaves an
    // empty string, not old or partial text.
    EXPECT_FALSE(CHttpServer::FormatHttpDate(253402300800, text));   // year 10000
    EXPECT_STREQ(text, "");
}

// Dates are kept per thread once formatted: taken in turn, more of them than
// are kept and each more than once, every one must still come out as its own.
TEST(HttpDates, EachTimeGivesItsOwnDateInAnyOrder)
{
    // Two of the times are a single second apart, so a kept date may be reused only when the time
    // matches exactly.
    const struct
    {
        time_t t;
        const char* text;
    } dates[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},          {1230372000, "Sat, 27 Dec 2008 10:00:00 GMT"},
        {1230372001, "Sat, 27 Dec 2008 10:00:01 GMT"}, {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"}, {1230390000, "Sat, 27 Dec 2008 15:00:00 GMT"},
    };
    for (int round = 0; round < 3; round++)
        for (size_t i = 0; i < sizeof(dates) / sizeof(dates[0]); i++)
        {
            // Forwards, then backwards, then every other one first.
            const size_t n = sizeof(dates) / sizeof(dates[0]);
            // With n = 6, round 0 takes 0 to 5 and round 1 takes 5 to 0. Round 2 takes 0, 2, 4 for
            // i = 0 to 2; from i = 3 the product reaches n, so the remainder plus 1 gives 1, 3, 5.
            // Each round thus visits every date once.
            const size_t at = round == 0 ? i : round == 1 ? n - 1 - i : (i * 2) % n + (i * 2 >= n ? 1 : 0);
            EXPECT_EQ(HttpDate(dates[at].t), dates[at].text) << dates[at].t << " round " << round;
        }
}

TEST_F(Responses, RequestLogLines)
{
    const uint32_t client = TcpSocket::LoopbackAddress();
    // With the log closed, the call reports failure and the message is lost: it does not appear
    // once the log is open.
    EXPECT_FALSE(m_Server.LogRequest(client, "before the log is open"));
    OpenLog();
    // A request value cannot start a line of its own.
    EXPECT_TRUE(m_Server.LogRequest(client, "GET \"%s\"", "/a\r\nHTTP (1.2.3.4): b\x7f\x01\xe9"));
    // An empty message is refused. The length limit applies to the formatted message without the
    // "HTTP (address): " prefix: 1023 characters are logged whole, while 1024 are refused and not
    // cut.
    EXPECT_FALSE(m_Server.LogRequest(client, "%s", ""));
    EXPECT_FALSE(m_Server.LogRequest(client, "%s", std::string(1024, 'm').c_str()));
    EXPECT_TRUE(m_Server.LogRequest(client, "%s", std::string(1023, 'm').c_str()));
    // Exactly two entries are expected, so the refused calls left no trace. Control characters,
    // 0x7f included, are written as \x and two hex digits, while the byte 0xe9 passes unchanged.
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                                 "HTTP (127.0.0.1): GET \"/a\\x0d\\x0aHTTP (1.2.3.4): b\\x7f\\x01\xe9\"",
                                 "HTTP (127.0.0.1): " + std::string(1023, 'm'),
                             }));
}

TEST_F(Responses, FailuresAndAnswersAreLogged)
{
    OpenLog();
    {
        CHttpRequest request;
        Connection connection(request);
        // The detail text goes in brackets after the status. With a null detail, as in the next
        // call, the brackets are left out.
        m_Server.SendStatus(&request, &m_Server.m_Status[HTTP_STATUS_413], "Incomplete POST", StatusFlags::None);
        m_Server.SendStatus(&request, &m_Server.m_Status[HTTP_STATUS_404], nullptr, StatusFlags::None);
        // A custom page that cannot be found adds no line of its own to the log: only the 403
        // itself is expected below.
        m_Server.m_Status[HTTP_STATUS_403].m_CustomPage = "missing.htm";
        m_Server.SendStatus(&request, &m_Server.m_Status[HTTP_STATUS_403], "GET", StatusFlags::None);
        // The return values are ignored here because the log is what is checked. The name is too
        // long for the header, which gives the "Buffer overflow" line.
        m_Server.SendHeader(&request, 0, nullptr, std::string(1000, 'n').c_str(), 0, HeaderFlags::None);
        // The path is quoted in the failure message and goes through the same escaping as request
        // text, so its line break cannot split the entry.
        m_Server.SendFile(&request, "/no/such/file\r\nx");
    }
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                                 "HTTP (127.0.0.1): 413 Request Entity Too Large (Incomplete POST)",
                                 "HTTP (127.0.0.1): 404 Not Found",
                                 "HTTP (127.0.0.1): 403 Forbidden (GET)",
                                 "HTTP (127.0.0.1): SEND HEADER: Buffer overflow",
                                 "HTTP (127.0.0.1): SEND FILE: File \"/no/such/file\\x0d\\x0ax\" not found",
                             }));
}
