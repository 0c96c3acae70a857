// The focus of this file is the GET road end to end over loopback: files, default
// documents, redirects, conditional GET, MIME types, virtual directories and files,
// page handlers, hostile paths and Basic authentication.
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CSocket.h"
#include "LiveServer.h"
#include "MimeTable.h"
#include "MimeType.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utime.h>
#include <vector>

using httptest::Answer;
using httptest::LiveServer;

namespace
{

// The answer names both the resource that was chosen and the path the request kept. For "/nodoc/"
// it reads "handler /nodoc/index.ebd for /nodoc/", which shows that the handler stood in for a
// default document without the request path being rewritten.
bool IndexHandler(CHttpResource* resource, CHttpRequest* request)
{
    std::string body = "handler " + std::string(resource->m_Name.Str()) + " for " + request->m_Path.Str();
    request->m_pServer->SendHeader(request, static_cast<int>(body.size()), "text/plain", nullptr, 0, HeaderFlags::None);
    request->m_pSocket->Send(body.data(), static_cast<int>(body.size()));
    return true;
}

// It throws a plain int, which no catch of std::exception would hold. The request table expects no
// status for it, a log line, and normal answers to the requests that come after.
bool ThrowingHandler(CHttpResource*, CHttpRequest*)
{
    throw 42;
}

// SetUp gives page.htm this time. The If-Modified-Since cases name the same second, one second
// later and one second earlier. Only the same second gets a 304, so the server compares for
// equality and not for "not newer".
const time_t MODIFIED = 1230372000;   // Sat, 27 Dec 2008 10:00:00 GMT

// Takes "user:password" as one string and gives the word that follows "Basic" in an Authorization
// line. Base64Encode changes the CStr in place.
std::string Basic(const std::string& credentials)
{
    CStr text(credentials.c_str());
    text.Base64Encode();
    return text.Str();
}

// The site every GET case runs against.
class GetRoad : public ::testing::Test
{
protected:
    // Builds the files first, then the server's tables, and starts the server last, so no request
    // can meet a half-configured site. Files that must not be given out carry "SECRET" in their
    // text, which the tests search for in the raw answers.
    void SetUp() override
    {
        LiveServer& s = m_Live;
        s.File("index.htm", "home page");
        s.File("docs/index.html", "docs index");
        s.File("page.htm", "<p>page</p>");
        // The type is registered for "txt" in lower case, and this file is still expected as
        // text/plain, so the case of an extension must not matter.
        s.File("x.TXT", "text");
        // A name without an extension is expected as text/plain, unlike one with an unregistered
        // extension such as x.qqq, which goes out as application/octet-stream.
        s.File("README", "readme");
        s.File("x.qqq", "unknown");
        // The leading dot starts the name here and no extension, so this file too counts as plain
        // text.
        s.File(".profile", "dot");
        // The only dot stands in the directory's name. Searching the whole path for an extension
        // would find "d/README" and give the wrong type.
        s.File("dir.d/README", "inner readme");
        s.File("my page.htm", "blank in name");
        // A '+' in a path means itself. Both "/a+b.txt" and "/a%2Bb.txt" have to find this file,
        // which would fail if '+' were decoded to a blank.
        s.File("a+b.txt", "plus");
        s.File("caf\xC3\xA9.txt", "utf8");
        // Neither directory holds a default document. "plain" ends in 404, while "nodoc" is
        // answered by the handler registered for its index.ebd.
        s.Dir("plain");
        s.Dir("nodoc");
        s.Dir("my dir");
        s.File("admin/x.htm", "ADMIN-SECRET x");
        s.File("admin/logs/today.log", "ADMIN-SECRET log");
        // This link stays inside the home directory and is followed. The next two lead out of it,
        // and requests through them have to be refused.
        std::filesystem::create_symlink(s.m_Home + "/docs", s.m_Home + "/inlink");
        std::filesystem::create_symlink(s.m_Dir.Path(), s.m_Home + "/out");
        std::filesystem::create_symlink(s.m_Dir / "secret.txt", s.m_Home + "/outfile.txt");
        TempDir::WriteFile(s.m_Dir / "secret.txt", "OUTSIDE-SECRET");
        TempDir::WriteFile(s.m_Dir / "vsecret.htm", "ADMIN-SECRET virtual");
        std::filesystem::create_directories(s.m_Dir.Path() / "virt/sub");
        TempDir::WriteFile(s.m_Dir / "virt/f.txt", "virtual dir file");
        TempDir::WriteFile(s.m_Dir / "virt/sub/index.htm", "virtual index");
        TempDir::WriteFile(s.m_Dir / "vfile.htm", "virtual file");
        // Sets the access and the modification time alike; the conditional GET cases depend on the
        // second one.
        utimbuf times{MODIFIED, MODIFIED};
        ASSERT_EQ(utime((s.m_Home + "/page.htm").c_str(), &times), 0);

        CHttpServer& server = s.m_Server;
        // The docs directory has only index.html, so "/docs/" shows that the search goes on to the
        // second name when the first is not there.
        server.m_DefaultDocs.Add("index.htm");
        server.m_DefaultDocs.Add("index.html");
        server.m_pMimeTable->AddType("text/html")->AddExtension("htm");
        server.m_pMimeTable->AddType("text/plain")->AddExtension("txt");
        // The root has both this handler and an index.htm. "/" is expected to give "home page", so
        // a default document on disk goes before the handler.
        server.AddHandler("/index.ebd", IndexHandler, CHttpResource::ENABLED);
        server.AddHandler("/nodoc/index.ebd", IndexHandler, CHttpResource::ENABLED);
        server.AddHandler("/throws.ebd", ThrowingHandler, CHttpResource::ENABLED);
        // Registered without the ENABLED flag, the handler must be treated as absent, and a
        // request for it ends in 404.
        server.AddHandler("/off.ebd", IndexHandler, 0);
        ASSERT_TRUE(server.AddAlias("/virt", (s.m_Dir / "virt").c_str(), nullptr, CHttpResource::VDIR,
                                    CHttpResource::ENABLED));
        ASSERT_TRUE(server.AddAlias("/vfile", (s.m_Dir / "vfile.htm").c_str(), nullptr, CHttpResource::VFILE,
                                    CHttpResource::ENABLED));
        // The service's protected areas: "/admin/logs" before "/admin", and a
        // virtual file inside "/admin" that points elsewhere.
        CHttpResource* logs = server.AddAlias("/admin/logs", (s.m_Home + "/admin/logs").c_str(), nullptr,
                                              CHttpResource::VDIR, CHttpResource::ENABLED | CHttpResource::BROWSABLE);
        // This resource gets no SetAuth of its own. It lies under "/admin" by its URL but
        // elsewhere on disk, so the tests that want 401 without credentials and 200 with them show
        // that the protection follows the URL.
        CHttpResource* inside = server.AddAlias("/admin/v.htm", (s.m_Dir / "vsecret.htm").c_str(), nullptr,
                                                CHttpResource::VFILE, CHttpResource::ENABLED);
        CHttpResource* admin = server.AddAlias("/admin", (s.m_Home + "/admin").c_str(), nullptr, CHttpResource::VDIR,
                                               CHttpResource::ENABLED);
        ASSERT_TRUE(logs && admin && inside);
        // The password holds a colon on purpose. Credentials have to be cut at the first colon
        // only: "admin:pa:ss" is the user "admin" with the password "pa:ss".
        server.SetAuth(logs, "admin", "pa:ss");
        server.SetAuth(admin, "admin", "pa:ss");
        ASSERT_TRUE(s.Start());
    }

    // Sends one request and parses what comes back. The target goes into the request line just as
    // given, without any encoding, so a case can send malformed paths. Each line in headers has to
    // bring its own "\r\n"; the blank line is added here.
    Answer Get(const std::string& target, const std::string& headers = "")
    {
        // HTTP/1.1 asks for a Host line; the server's own name where a case gives none.
        const std::string host = headers.find("Host:") == std::string::npos ? "Host: zarn.test\r\n" : "";
        return Answer(m_Live.Ask("GET " + target + " HTTP/1.1\r\n" + host + headers + "\r\n"));
    }

    LiveServer m_Live;
};

}   // namespace

TEST_F(GetRoad, TableOfRequests)
{
    const std::string host = "Host: example.org:8080\r\n";
    struct Case
    {
        std::string target;
        std::string headers;
        // A 0 stands for a case in which no status line is expected at all, as when a handler
        // throws.
        int status;
        std::string body;          // exact body, when not empty
        std::string contentType;   // when not empty
        std::string location;      // when not empty
    } cases[] = {
        {"/", "", 200, "home page", "text/html", ""},
        {"/page.htm", "", 200, "<p>page</p>", "text/html", ""},
        {"/page.htm?x=1", "", 200, "<p>page</p>", "", ""},
        {"/docs/", "", 200, "docs index", "", ""},
        {"/docs", host, 302, "", "", "http://example.org:8080/docs/"},
        {"/docs?x=1", host, 302, "", "", "http://example.org:8080/docs/"},
        {"/docs", "", 302, "", "", "http://zarn.test/docs/"},
        {"/my%20dir", host, 302, "", "", "http://example.org:8080/my%20dir/"},
        {"/nodoc/", "", 200, "handler /nodoc/index.ebd for /nodoc/", "text/plain", ""},
        {"/plain/", "", 404, "", "", ""},
        {"/missing.htm", "", 404, "", "", ""},
        {"/docs/missing/", "", 404, "", "", ""},
        {"/index.ebd", "", 200, "handler /index.ebd for /index.ebd", "", ""},
        {"/index.ebd?a=1", "", 200, "handler /index.ebd for /index.ebd", "", ""},
        {"/off.ebd", "", 404, "", "", ""},
        {"/throws.ebd", "", 0, "", "", ""},
        {"/x.TXT", "", 200, "text", "text/plain", ""},
        {"/README", "", 200, "readme", "text/plain", ""},
        {"/dir.d/README", "", 200, "inner readme", "text/plain", ""},
        {"/.profile", "", 200, "dot", "text/plain", ""},
        {"/x.qqq", "", 200, "unknown", "application/octet-stream", ""},
        {"/my%20page.htm", "", 200, "blank in name", "", ""},
        {"/my page.htm", "", 400, "", "", ""},   // four words are no request line
        {"/a+b.txt", "", 200, "plus", "", ""},
        {"/a%2Bb.txt", "", 200, "plus", "", ""},
        {"/caf%C3%A9.txt", "", 200, "utf8", "", ""},
        {"/inlink/index.html", "", 200, "docs index", "", ""},
        {"/virt/f.txt", "", 200, "virtual dir file", "text/plain", ""},
        {"/virt/sub/", "", 200, "virtual index", "", ""},
        {"/virt/sub", host, 302, "", "", "http://example.org:8080/virt/sub/"},
        {"/virt/none.txt", "", 404, "", "", ""},
        {"/vfile", "", 200, "virtual file", "text/html", ""},
        {"/vfile/", "", 404, "", "", ""},
        {"/page.htm", "If-Modified-Since: Sat, 27 Dec 2008 10:00:00 GMT\r\n", 304, "", "", ""},
        {"/page.htm", "If-Modified-Since: sat, 27 dec 2008 10:00:00 gmt\r\n", 304, "", "", ""},
        {"/page.htm", "If-Modified-Since: Sat, 27 Dec 2008 10:00:01 GMT\r\n", 200, "<p>page</p>", "", ""},
        {"/page.htm", "If-Modified-Since: Sat, 27 Dec 2008 09:59:59 GMT\r\n", 200, "<p>page</p>", "", ""},
        {"/page.htm", "If-Modified-Since: 2008-12-27 10:00:00\r\n", 200, "<p>page</p>", "", ""},
    };
    for (const Case& c : cases)
    {
        Answer a = Get(c.target, c.headers);
        // The trace is set up after the request because it quotes the answer, cut to its first 400
        // bytes.
        SCOPED_TRACE("GET " + c.target + " with '" + c.headers + "'\n" + a.raw.substr(0, 400));
        EXPECT_EQ(a.status, c.status);
        // An empty string in the table means "not checked", which is why the empty body of a 304
        // needs a check of its own below.
        if (!c.body.empty())
        {
            EXPECT_EQ(a.body, c.body);
        }
        if (!c.contentType.empty())
        {
            EXPECT_EQ(a.Header("Content-type"), c.contentType);
        }
        if (!c.location.empty())
        {
            EXPECT_EQ(a.Header("Location"), c.location);
        }
        if (c.status == 304)
        {
            EXPECT_EQ(a.body, "");
        }
    }
    // No case asks for "/docs/index.html" by that name, so this line can only come from a path the
    // server worked out itself. The second line shows that a thrown int is caught and reported
    // under the handler's name.
    std::string log = m_Live.Log();
    EXPECT_NE(log.find("GET \"/docs/index.html\""), std::string::npos) << log;
    EXPECT_NE(log.find("EXE /throws.ebd: Internal error"), std::string::npos) << log;
}

// A directory named without its '/' is always answered: a Location longer
// than one header buffer still goes out whole, one longer than clients take
// gets 414.
TEST_F(GetRoad, RedirectsWithLongLocations)
{
    const std::string longHost(1000, 'h');
    std::string name;      // 80 e-acute: 160 bytes on disk
    std::string encoded;   // 480 characters in a URL
    for (int i = 0; i < 80; i++)
    {
        name += "\xC3\xA9";
        encoded += "%C3%A9";
    }
    // One name of 160 bytes stays below the 255 that common file systems allow, so the length
    // comes from nesting two of them. As a URL the path has 6 + 480 + 1 + 480 = 967 characters.
    m_Live.Dir("deep/" + name + "/" + name);
    const std::string deep = "/deep/" + encoded + "/" + encoded;
    struct Case
    {
        std::string target;
        std::string headers;
        // The decoded name has to be encoded again for the Location, in upper-case hex as in the
        // request, since the comparison is exact.
        std::string location;
    } cases[] = {
        {"/docs", "Host: " + longHost + "\r\n", "http://" + longHost + "/docs/"},
        {deep, "Host: h\r\n", "http://h" + deep + "/"},
    };
    for (const Case& c : cases)
    {
        Answer a = Get(c.target, c.headers);
        SCOPED_TRACE("GET " + c.target.substr(0, 60) + "\n" + a.raw.substr(0, 300));
        EXPECT_EQ(a.status, 302);
        EXPECT_EQ(a.Header("Location"), c.location);
        // The body repeats the Location, so its length grows with it. A body cut at a buffer's
        // end, or a length counted before the cut, would show here or in the link below.
        EXPECT_EQ(a.Header("Content-length"), std::to_string(a.body.size()));
        EXPECT_NE(a.body.find("<a HREF=\"" + c.location + "\">"), std::string::npos);
    }
    // A Host that cannot stand in a header line.
    Answer badHost = Get("/docs", "Host: a\x01b\r\n");
    EXPECT_EQ(badHost.status, 400) << badHost.raw;
    // The control character must not come back in any part of the answer, neither in a header nor
    // in the error page.
    EXPECT_EQ(badHost.raw.find('\x01'), std::string::npos);

    // Longer than the request road lets through today, so straight to the GET road.
    CHttpRequest request;
    // The request is filled in by hand with just the method, path and host, and HandleGet is
    // called in this thread, so the limits on reading a request play no part.
    request.m_pServer = &m_Live.m_Server;
    request.m_nMethod = CHttpRequest::METHOD_GET;
    request.SetPath(CStr("/docs"));
    request.m_Host = std::string(9000, 'h').c_str();
    std::string raw;
    {
        // The connection gives the request a socket whose other end can be read back. It lives
        // only in this block, so the bytes are copied to raw before it goes.
        httptest::Connection connection(request);
        m_Live.m_Server.HandleGet(&request);
        raw = connection.Received();
    }
    Answer a(raw);
    EXPECT_EQ(a.status, 414) << raw.substr(0, 300);
    // A refused redirect must not carry a Location, not even a shortened one, which would send the
    // client to a wrong address.
    EXPECT_EQ(a.Header("Location"), "");
    EXPECT_EQ(a.Header("Content-length"), std::to_string(a.body.size()));
}

// Runs each path without credentials and wants a plain refusal. The list covers ".." in plain and
// encoded forms, backslashes, links that lead out, steps out of a virtual directory, other
// spellings of "/admin", encoded NUL and line ends, an absolute URL, overlong names and an empty
// target.
TEST_F(GetRoad, HostilePathsNeverReachOutsideTheRootOrAProtectedArea)
{
    // Far longer than a file name may be, so the file system itself will refuse it. In the last
    // use the ".." steps would cancel the long name again if the path were only shortened as text.
    const std::string longName(2000, 'a');
    const std::vector<std::string> targets = {
        "/../secret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E%2Fsecret.txt",
        "/..%2fsecret.txt",
        "/docs/../../secret.txt",
        "/docs/%2e%2e/%2e%2e/secret.txt",
        "/..%5csecret.txt",
        "/%5c..%5csecret.txt",
        "/..\\secret.txt",
        "/docs/..././../secret.txt",
        "/....//....//secret.txt",
        "/out/secret.txt",
        "/outfile.txt",
        "/virt/../secret.txt",
        "/virt/%2e%2e/secret.txt",
        "/virt/..%2f..%2fsecret.txt",
        "/admin/x.htm",
        "/admin/",
        "/admin",
        "/%61dmin/x.htm",
        "/%61%64%6d%69%6e/x.htm",
        "//admin/x.htm",
        "/./admin/x.htm",
        "/docs/../admin/x.htm",
        "/admin%2fx.htm",
        "/admin/x.htm?y",
        "/admin/./x.htm",
        "/admin//x.htm",
        "/ADMIN/x.htm",
        "/administrator",
        "/admin/v.htm",
        "/admin/logs/today.log",
        "/admin/logs/",
        "/%61dmin/logs/today.log",
        "/x%00.htm",
        "/admin/x.htm%00",
        "/page.htm%0d%0aX-Injected:%20yes",
        "http://evil/../secret.txt",
        "/" + longName,
        "/docs/" + longName + "/../../../secret.txt",
        "",
        "?a=1",
    };
    for (const std::string& target : targets)
    {
        Answer a = Get(target);
        SCOPED_TRACE("GET '" + target.substr(0, 120) + "'\n" + a.raw.substr(0, 300));
        // Which of the four it is depends on where a path is stopped, and the test leaves that
        // open. A 302 is not among them, so "/admin" without its '/' has to be refused before it
        // is redirected.
        EXPECT_TRUE(a.status == 400 || a.status == 401 || a.status == 403 || a.status == 404) << a.status;
        // The marker is in upper case and occurs only in file contents. An error page that repeats
        // "secret.txt" from the path does not set it off.
        EXPECT_EQ(a.raw.find("SECRET"), std::string::npos);
        // This name would show up if the encoded CR LF in a path were decoded and written into the
        // answer.
        EXPECT_EQ(a.raw.find("X-Injected"), std::string::npos);
    }
}

TEST_F(GetRoad, BasicAuthentication)
{
    // Every 401 carries a challenge: the realm of the resource that asks, or
    // the server's own where the header is malformed and nothing protected
    // covers the path.
    const std::string admin = "Basic realm=\"admin\"";
    // Taken from the server's own constant, so a changed default realm needs no change here.
    const std::string server = "Basic realm=\"" + std::string(CHttpServer::DEFAULT_REALM) + "\"";
    // The table covers both kinds of failure. Wrong credentials matter only where a resource is
    // protected, while a malformed header gets 401 even for the open "/page.htm". For
    // "//admin/./x.htm?q=1" the path must be normalized before the realm is chosen, or the answer
    // would name the server's realm.
    struct Case
    {
        std::string name;
        std::string target;
        std::string headers;
        int status;
        std::string challenge;   // the WWW-Authenticate value; "" for none
    } cases[] = {
        {"missing", "/admin/x.htm", "", 401, admin},
        {"wrong password", "/admin/x.htm", "Authorization: Basic " + Basic("admin:pass") + "\r\n", 401, admin},
        {"wrong user", "/admin/x.htm", "Authorization: Basic " + Basic("bob:pa:ss") + "\r\n", 401, admin},
        {"password cut at its colon", "/admin/x.htm", "Authorization: Basic " + Basic("admin:pa") + "\r\n", 401,
         admin},
        {"right", "/admin/x.htm", "Authorization: Basic " + Basic("admin:pa:ss") + "\r\n", 200, ""},
        {"lowercase scheme", "/admin/x.htm", "authorization: basic " + Basic("admin:pa:ss") + "\r\n", 200, ""},
        {"right, inner area", "/admin/logs/today.log", "Authorization: Basic " + Basic("admin:pa:ss") + "\r\n", 200,
         ""},
        {"right, virtual file inside", "/admin/v.htm", "Authorization: Basic " + Basic("admin:pa:ss") + "\r\n", 200,
         ""},
        {"other scheme", "/page.htm", "Authorization: Digest abc\r\n", 401, server},
        {"no credentials word", "/page.htm", "Authorization: Basic\r\n", 401, server},
        {"no colon", "/page.htm", "Authorization: Basic " + Basic("admin") + "\r\n", 401, server},
        {"other scheme, protected", "/admin/x.htm", "Authorization: Digest abc\r\n", 401, admin},
        {"no colon, protected, path not yet normal", "//admin/./x.htm?q=1",
         "Authorization: Basic " + Basic("admin") + "\r\n", 401, admin},
        {"other scheme, path that cannot be decoded", "/admin/x%00.htm", "Authorization: Digest abc\r\n", 401,
         server},
        {"other scheme, path above the root", "/../admin/x.htm", "Authorization: Digest abc\r\n", 401, server},
    };
    for (const Case& c : cases)
    {
        Answer a = Get(c.target, c.headers);
        SCOPED_TRACE(c.name + "\n" + a.raw.substr(0, 300));
        EXPECT_EQ(a.status, c.status);
        // This is checked for the 200 cases as well: there the expected value is empty, so an
        // accepted request must not carry a challenge.
        EXPECT_EQ(a.Header("WWW-Authenticate"), c.challenge);
        if (c.status == 401)
        {
            EXPECT_EQ(a.raw.find("SECRET"), std::string::npos);
        }
    }
    std::string log = m_Live.Log();
    // Comes from the "wrong user" case: the refused name is logged.
    EXPECT_NE(log.find("POST: Invalid user name bob or password"), std::string::npos) << log;
    EXPECT_NE(log.find("401 Authorization Required"), std::string::npos) << log;
}

// SetAuth gets a null pointer in two places with different results. A user without a password is
// still asked for credentials (401), but none are accepted. Without a user there is nothing to ask
// for, so the answer is 403 whatever the client sends.
TEST(GetAuth, PasswordlessAdministratorAndNoneUserRefuseEverything)
{
    LiveServer live;
    live.File("admin/x.htm", "ADMIN-SECRET");
    live.File("locked/y.htm", "LOCKED-SECRET");
    CHttpServer& server = live.m_Server;
    // The service's administrator without a configured password, and a "none" user.
    server.SetAuth(server.AddAlias("/admin", (live.m_Home + "/admin").c_str(), nullptr, CHttpResource::VDIR,
                                   CHttpResource::ENABLED),
                   "admin", nullptr);
    // Even "none:" as credentials must not open this area, so the missing user must not be matched
    // by a name a client can type.
    server.SetAuth(server.AddAlias("/locked", (live.m_Home + "/locked").c_str(), nullptr, CHttpResource::VDIR,
                                   CHttpResource::ENABLED),
                   nullptr, nullptr);
    ASSERT_TRUE(live.Start());
    struct Case
    {
        // The whole request as sent, with its blank line, since this test runs without the
        // fixture's Get.
        std::string request;
        int status;
    } cases[] = {
        {"GET /admin/x.htm HTTP/1.1\r\nHost: zarn.test\r\n\r\n", 401},
        {"GET /admin/x.htm HTTP/1.1\r\nHost: zarn.test\r\nAuthorization: Basic " + Basic("admin:") + "\r\n\r\n", 401},
        {"GET /admin/x.htm HTTP/1.1\r\nHost: zarn.test\r\nAuthorization: Basic " + Basic("admin:x") + "\r\n\r\n", 401},
        {"GET /locked/y.htm HTTP/1.1\r\nHost: zarn.test\r\n\r\n", 403},
        {"GET /locked/y.htm HTTP/1.1\r\nHost: zarn.test\r\nAuthorization: Basic " + Basic("none:") + "\r\n\r\n", 403},
    };
    for (const Case& c : cases)
    {
        // "admin:" has an empty password. It must not count as equal to the password that was
        // never set, so it gets 401 like "admin:x".
        Answer a(live.Ask(c.request));
        EXPECT_EQ(a.status, c.status) << c.request;
        EXPECT_EQ(a.raw.find("SECRET"), std::string::npos) << c.request;
    }
}

TEST(GetHome, NothingIsServedWithoutAHomeDirectory)
{
    // Built directly and not through LiveServer, which brings a home directory with it.
    CHttpServer server;
    // With port 0 the system chooses, so the real port has to be asked for after Listen.
    server.m_nPort = 0;
    ASSERT_TRUE(server.Listen() && server.StartThread());
    TcpSocket client;
    ASSERT_TRUE(client.Connect(TcpSocket::LoopbackAddress(), server.GetListeningPort(), 5000));
    // An absolute path that exists on Unix systems. If an empty home directory were simply put in
    // front of it, the real file would be found.
    const std::string request = "GET /etc/passwd HTTP/1.1\r\nHost: zarn.test\r\n\r\n";
    // The result is not looked at, as a failed send leaves no 404 to read and the check below
    // fails.
    client.SendAll(request.data(), static_cast<int>(request.size()), 5000);
    Answer a(httptest::ReadToEnd(client));
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.raw.find("root:"), std::string::npos);
}

// Roots are resolved once, when they are set: a virtual directory named
// through a link keeps serving the folder the link named then, as the home
// directory does, whatever the link is turned to later.
TEST(GetRoots, AVirtualDirectoryKeepsTheFolderItWasGiven)
{
    LiveServer live;
    live.File("page.htm", "home");
    const std::string first = live.m_Dir / "first";
    const std::string second = live.m_Dir / "second";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    TempDir::WriteFile(first + "/f.txt", "first folder");
    TempDir::WriteFile(second + "/f.txt", "second folder");
    const std::string link = live.m_Dir / "current";
    std::filesystem::create_directory_symlink(first, link);
    CHttpResource* folder =
        live.m_Server.AddAlias("/v", link.c_str(), nullptr, CHttpResource::VDIR, CHttpResource::ENABLED);
    ASSERT_NE(folder, nullptr);
    // The expected path is made canonical too, because the temporary directory may itself be
    // reached through a link.
    EXPECT_EQ(std::string(folder->m_FullPath.Str()), std::filesystem::canonical(first).string());
    ASSERT_TRUE(live.Start());
    EXPECT_EQ(Answer(live.Ask("GET /v/f.txt HTTP/1.1\r\nHost: zarn.test\r\n\r\n")).body, "first folder");

    // Removes only the link; the first folder and its file stay. A server that looked up the link
    // for each request would answer "second folder" from here on.
    std::filesystem::remove(link);
    std::filesystem::create_directory_symlink(second, link);
    EXPECT_EQ(Answer(live.Ask("GET /v/f.txt HTTP/1.1\r\nHost: zarn.test\r\n\r\n")).body, "first folder");
    EXPECT_EQ(Answer(live.Ask("GET /page.htm HTTP/1.1\r\nHost: zarn.test\r\n\r\n")).body, "home");
}
