// The focus of this file is the server object's tables and settings: defaults,
// setters, the home directory, resource look-up and registration, MIME types.
#include "CConfig.h"
#include "CHttpServer.h"
#include "FileSystem.h"
#include "HttpTestSupport.h"
#include "MimeTable.h"
#include "ResourceList.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

using httptest::MakeDir;
using httptest::MakeFile;

namespace
{
// The tests use these two handlers only by address. They do the same thing but are separate
// functions, so comparing m_pHandler shows which of two registrations under one name was kept.
bool HandlerA(CHttpResource*, CHttpRequest*) { return true; }
bool HandlerB(CHttpResource*, CHttpRequest*) { return true; }

// Used mainly to show that a refused registration leaves no entry behind, and that disabled and
// duplicate entries still count.
int ResourceCount(const CHttpServer& server)
{
    return server.m_pResources->GetCount();
}
}

TEST(CHttpServer, FreshServerHasTheDefaults)
{
    CHttpServer server;
    EXPECT_EQ(server.m_nPort, 80);
    EXPECT_EQ(server.m_nBacklog, INT_MAX);
    EXPECT_EQ(server.m_nMaxPostSize, 4096);
    EXPECT_EQ(server.m_nCacheLifetime, 18000u);
    EXPECT_TRUE(server.m_HomeDirectory.IsEmpty()) << "nothing is served until a home directory is set";
    EXPECT_STREQ(server.m_ServerName.Str(), "CHttpServer");
    EXPECT_FALSE(server.m_bListening);
    EXPECT_FALSE(server.m_bThreadStarted);
    // The order is that of the status indices, not of the numbers: 400 stands fourth. The loop
    // below runs to HTTP_STATUS_COUNT, so a new status needs its text here at the same position,
    // or the loop reads past the end of the array.
    const char* texts[] = {"401 Authorization Required", "403 Forbidden",          "404 Not Found",
                           "400 Bad Request",            "405 Method Not Allowed", "411 Length Required",
                           "413 Request Entity Too Large", "500 Internal Server Error"};
    for (int i = 0; i < HTTP_STATUS_COUNT; i++)
    {
        EXPECT_STREQ(server.m_Status[i].m_Status.Str(), texts[i]);
        EXPECT_TRUE(server.m_Status[i].m_CustomPage.IsEmpty());
    }
    EXPECT_EQ(ResourceCount(server), 0);
    EXPECT_EQ(server.m_pMimeTable->GetCount(), 0);
}

TEST(CHttpServer, SettersRefuseWhatTheyCannotUse)
{
    CHttpServer server;
    EXPECT_FALSE(server.SetPort(0));
    // The low 16 bits of 65536 are all zero, so it is refused just as port 0 is. 65536 + 81
    // further down leaves 81 and is accepted.
    EXPECT_FALSE(server.SetPort(65536));
    EXPECT_EQ(server.m_nPort, 80);
    EXPECT_TRUE(server.SetPort(8080));
    EXPECT_EQ(server.m_nPort, 8080);
    EXPECT_TRUE(server.SetPort(65536 + 81));   // the low 16 bits count
    EXPECT_EQ(server.m_nPort, 81);
    // Setting the flag by hand stands in for a running server without opening a socket. Port 8080
    // was accepted a few lines earlier, so the refusal can only come from the flag.
    server.m_bListening = true;
    EXPECT_FALSE(server.SetPort(8080));
    server.m_bListening = false;

    server.SetMaxConnections(-1);
    EXPECT_EQ(server.m_nBacklog, INT_MAX);
    // Zero is a valid backlog, whereas for the post size below both 0 and -7 leave the default of
    // 4096 in place.
    server.SetMaxConnections(0);
    EXPECT_EQ(server.m_nBacklog, 0);
    server.SetMaxPostSize(0);
    server.SetMaxPostSize(-7);
    EXPECT_EQ(server.m_nMaxPostSize, 4096);
    server.SetMaxPostSize(262144);
    EXPECT_EQ(server.m_nMaxPostSize, 262144);
}

TEST(CHttpServer, HomeDirectoryMustBeAnExistingDirectory)
{
    TempDir dir;
    std::string file = MakeFile(dir, "f.htm");
    CHttpServer server;
    // The first argument of SetHomeDirectory is the string that receives the result, here the
    // server's own member. A refused path must leave it as it was, which on a fresh server means
    // empty.
    CStr before = server.m_HomeDirectory;
    EXPECT_FALSE(server.SetHomeDirectory(server.m_HomeDirectory, CStr((dir / "missing").c_str())));
    EXPECT_FALSE(server.SetHomeDirectory(server.m_HomeDirectory, CStr(file.c_str())));
    EXPECT_STREQ(server.m_HomeDirectory.Str(), before.Str());
    EXPECT_TRUE(server.SetHomeDirectory(server.m_HomeDirectory, CStr(dir.Path().string().c_str())));
    EXPECT_STREQ(server.m_HomeDirectory.Str(), dir.Path().string().c_str());
}

TEST(StaticFileHome, MadeAbsoluteAndNormalisedWhenSet)
{
    TempDir dir;
    // Symbolic links in the given path are resolved, as the "link/sub" case shows. The expected
    // paths must therefore start from a resolved root too, or the test would fail wherever the
    // temporary directory is itself reached through a link.
    const std::string root = std::filesystem::canonical(dir.Path()).string();
    MakeDir(dir, "www/sub");
    std::filesystem::create_directory_symlink(dir / "www", dir / "link");
    // The current directory belongs to the whole process and the relative cases depend on it. It
    // is saved here and put back at the end; the loop uses EXPECT rather than ASSERT, so a failing
    // case still reaches that last line.
    std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.Path());

    // In the third case the double slash collapses, "." drops out, "sub/.." cancels itself and the
    // trailing slash goes, which leaves root + "/www". Relative names are resolved against the
    // directory entered above.
    struct Case
    {
        std::string given;
        std::string home;
    } cases[] = {
        {root + "/www", root + "/www"},
        {root + "/www/", root + "/www"},
        {root + "//www/./sub/../", root + "/www"},
        {"www", root + "/www"},
        {"./www/sub", root + "/www/sub"},
        {"www/sub/..", root + "/www"},
        {"link/sub", root + "/www/sub"},
    };
    for (const Case& c : cases)
    {
        // A new server for each case keeps a home directory set by one case from hiding a failure
        // in the next.
        CHttpServer server;
        EXPECT_TRUE(server.SetHomeDirectory(server.m_HomeDirectory, CStr(c.given.c_str()))) << c.given;
        EXPECT_EQ(server.m_HomeDirectory.Str(), c.home) << c.given;
    }
    std::filesystem::current_path(cwd);
}

TEST(StaticFileHome, NoHomeNoCustomPage)
{
    // Without a home directory, a custom page name must not be looked up
    // from the root of the file system.
    TempDir dir;
    std::string page = MakeFile(dir, "error_mol.htm", "custom page");
    CHttpServer server;
    // Skipping the first character drops the leading slash. If an empty home, a slash and this
    // name were joined, the result would be the full path of the file just made, so a wrong
    // look-up would find it and its text would show up in the answer.
    server.m_Status[HTTP_STATUS_413].m_CustomPage = page.c_str() + 1;
    CHttpRequest request;
    request.m_pServer = &server;
    httptest::Connection connection(request);
    server.SendStatus(&request, &server.m_Status[HTTP_STATUS_413], nullptr, StatusFlags::None);
    std::string answer = connection.Received();
    // With a start position of 0, rfind can match only at the very beginning, so this checks that
    // the answer opens with the status line. The heading checked next belongs to the built-in page
    // used instead of the custom one.
    EXPECT_EQ(answer.rfind("HTTP/1.1 413 Request Entity Too Large\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("<h1>413 Request Entity Too Large</h1>"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("custom page"), std::string::npos) << answer;
}

TEST(CHttpServer, ResourceLookup)
{
    TempDir dir;
    std::string logs = MakeDir(dir, "logs");
    std::string admin = MakeDir(dir, "admin");
    std::string page = MakeFile(dir, "page.htm");
    std::string program = MakeFile(dir, "perl.exe");

    CHttpServer server;
    CHttpResource* index = server.AddHandler("/index.ebd", HandlerA, CHttpResource::ENABLED);
    // Names need not be unique. This disabled entry comes first and stays in the list, so the
    // look-up has to step over it to reach the enabled one with HandlerB.
    server.AddHandler("/dup.ebd", HandlerA, 0);
    CHttpResource* dup = server.AddHandler("/dup.ebd", HandlerB, CHttpResource::ENABLED);
    // Registered before "/admin" on purpose: virtual directories are tried in order of
    // registration, so the longer path must come first to be reached at all.
    CHttpResource* vlogs = server.AddAlias("/admin/logs", logs.c_str(), nullptr, CHttpResource::VDIR,
                                           CHttpResource::ENABLED | CHttpResource::BROWSABLE);
    CHttpResource* vadmin = server.AddAlias("/admin/", admin.c_str(), nullptr, CHttpResource::VDIR,
                                            CHttpResource::ENABLED);
    CHttpResource* vfile = server.AddAlias("/file.htm", page.c_str(), nullptr, CHttpResource::VFILE,
                                           CHttpResource::ENABLED);
    // For a FILEMAP the name is a file extension without its dot, and the local path is the
    // program that goes with it.
    CHttpResource* pl = server.AddAlias("pl", program.c_str(), "-w %s", CHttpResource::FILEMAP,
                                        CHttpResource::ENABLED);
    server.AddAlias("/off", admin.c_str(), nullptr, CHttpResource::VDIR, 0);
    ASSERT_TRUE(index && dup && vlogs && vadmin && vfile && pl);
    // Both "/dup.ebd" entries and the disabled "/off" are included in the eight.
    EXPECT_EQ(ResourceCount(server), 8);
    EXPECT_STREQ(vadmin->m_Name.Str(), "/admin");   // the name is normalised
    EXPECT_STREQ(pl->m_Arguments.Str(), "-w %s");
    EXPECT_STREQ(dup->m_Name.Str(), "/dup.ebd");
    EXPECT_EQ(dup->m_pHandler, &HandlerB);

    // A virtual directory matches only up to a whole path segment. For "/admin/logsx" the text
    // after "/admin/logs" is "x", neither a slash nor the end, so vlogs is passed over and
    // "/admin" followed by a slash gives vadmin. "/administrator" fails in the same way. A file
    // map looks at the end of the URL only and minds case, so "/cgi.pl/test" and "test.PL" find
    // nothing.
    struct Case
    {
        // One bit for each resource type: 15 admits all four, 13 leaves out virtual directories
        // (2), and 7 leaves out file maps (8).
        int mask;
        const char* url;
        CHttpResource* expected;
    } cases[] = {
        {15, "/index.ebd", index},
        {15, "/index.ebdx", nullptr},
        {15, "/Index.ebd", nullptr},
        {15, "", nullptr},
        {15, "/dup.ebd", dup},           // the disabled one is passed over
        {2, "/index.ebd", nullptr},      // type not in the mask
        {15, "/admin/logs/x.log", vlogs},
        {15, "/admin/logs", vlogs},
        {15, "/admin/logsx", vadmin},
        {15, "/admin/x.htm", vadmin},
        {15, "/admin", vadmin},
        {15, "/administrator", nullptr},
        {15, "/adm", nullptr},
        {13, "/admin/x.htm", nullptr},   // POST never reaches a virtual directory
        {15, "/file.htm", vfile},
        {15, "/file.htm/x", nullptr},
        {8, "/cgi/test.pl", pl},
        {15, "/cgi/test.pl", pl},
        {8, "/cgi/test", nullptr},
        {8, "/cgi/test.PL", nullptr},
        {8, "/cgi.pl/test", nullptr},
        {7, "/cgi/test.pl", nullptr},
        {15, "/off/x", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server.FindResource(c.mask, c.url), c.expected) << c.mask << " " << c.url;
    // Kept out of the table because the failure message there streams the URL, and a null
    // character pointer must not be streamed.
    EXPECT_EQ(server.FindResource(15, nullptr), nullptr);
}

TEST(CHttpServer, EarlierVirtualDirectoryWins)
{
    TempDir dir;
    std::string logs = MakeDir(dir, "logs");
    std::string admin = MakeDir(dir, "admin");
    CHttpServer server;
    CHttpResource* vadmin = server.AddAlias("/admin", admin.c_str(), nullptr, CHttpResource::VDIR, 1);
    server.AddAlias("/admin/logs", logs.c_str(), nullptr, CHttpResource::VDIR, 1);
    // Both directories match this URL. The first one registered is returned, not the one with the
    // longest name.
    EXPECT_EQ(server.FindResource(15, "/admin/logs/x.log"), vadmin);
}

TEST(CHttpServer, AliasNeedsWhatItNames)
{
    TempDir dir;
    std::string sub = MakeDir(dir, "sub");
    std::string file = MakeFile(dir, "f.exe");
    CHttpServer server;
    // A VDIR needs an existing directory, while a VFILE or FILEMAP needs an existing file; one in
    // place of the other is refused just like a missing path.
    struct Case
    {
        const char* name;
        std::string path;
        int type;
    } refused[] = {
        {"/d", (dir / "missing"), CHttpResource::VDIR},
        {"/d", file, CHttpResource::VDIR},
        {"/f", (dir / "missing.exe"), CHttpResource::VFILE},
        {"/f", sub, CHttpResource::VFILE},
        {"exe", sub, CHttpResource::FILEMAP},
    };
    for (const Case& c : refused)
        EXPECT_EQ(server.AddAlias(c.name, c.path.c_str(), nullptr, c.type, 1), nullptr) << c.path;
    EXPECT_EQ(server.AddAlias(nullptr, sub.c_str(), nullptr, CHttpResource::VDIR, 1), nullptr);
    // A null path needs its own call, since the std::string in the table cannot hold one.
    EXPECT_EQ(server.AddAlias("/d", nullptr, nullptr, CHttpResource::VDIR, 1), nullptr);
    EXPECT_EQ(ResourceCount(server), 0);

    // The local path is normalised.
    std::string winding = (dir / "sub") + "/../sub/./";
    CHttpResource* resource = server.AddAlias("/d", winding.c_str(), nullptr, CHttpResource::VDIR, 1);
    ASSERT_NE(resource, nullptr);
    EXPECT_STREQ(resource->m_LocalPath.Str(), sub.c_str());
}

TEST(CHttpServer, AuthenticationSettings)
{
    CHttpServer server;
    CHttpResource* resource = server.AddHandler("/a.ebd", HandlerA, 1);
    server.SetAuth(nullptr, "u", "p");
    // Null credentials still switch authentication on, with user and password left empty.
    server.SetAuth(resource, nullptr, nullptr);
    EXPECT_TRUE(resource->NeedsAuth());
    EXPECT_TRUE(resource->m_User.IsEmpty());
    EXPECT_TRUE(resource->m_Password.IsEmpty());
    server.SetAuth(resource, "admin", "");
    EXPECT_STREQ(resource->m_User.Str(), "admin");
    EXPECT_TRUE(resource->m_Password.IsEmpty());
    // An empty string means "leave this one alone": the user stays "admin" from the call before,
    // while the password is replaced.
    server.SetAuth(resource, "", "secret");
    EXPECT_STREQ(resource->m_User.Str(), "admin");
    EXPECT_STREQ(resource->m_Password.Str(), "secret");
    // Clearing removes the requirement and both credentials but leaves the enabled flag from
    // registration untouched.
    server.ClearAuth(resource);
    EXPECT_FALSE(resource->NeedsAuth());
    EXPECT_TRUE(resource->IsEnabled());
    EXPECT_TRUE(resource->m_User.IsEmpty());
    EXPECT_TRUE(resource->m_Password.IsEmpty());
    server.ClearAuth(nullptr);
}

TEST(CHttpServer, MimeTypes)
{
    CHttpServer server;
    MimeType* html = server.m_pMimeTable->AddType("text/html");
    html->AddExtension("htm");
    html->AddExtension("html");
    server.m_pMimeTable->AddType("text/plain")->AddExtension("txt");
    // Extensions are compared without regard to case, so this clashes with "htm" above. The type
    // added first wins, and "HTM" is expected to give text/html.
    server.m_pMimeTable->AddType("text/x-later")->AddExtension("HTM");
    // An extension has to match in full: "ht" and "htmx" both fall back to the general binary
    // type. An empty extension gives text/plain instead.
    struct Case
    {
        const char* extension;
        const char* type;
    } cases[] = {
        {"", "text/plain"},          {"HTM", "text/html"},   {"html", "text/html"},
        {"TxT", "text/plain"},       {"xyz", "application/octet-stream"},
        {"ht", "application/octet-stream"}, {"htmx", "application/octet-stream"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(server.GetMimeType(CStr(c.extension)), c.type) << c.extension;

    server.m_pMimeTable->Clear();
    EXPECT_EQ(server.m_pMimeTable->GetCount(), 0);
    EXPECT_STREQ(server.GetMimeType(CStr("htm")), "application/octet-stream");
}

TEST(CHttpServer, MethodNames)
{
    EXPECT_STREQ(CHttpServer::GetMethodName(0), "NONE");
    EXPECT_STREQ(CHttpServer::GetMethodName(1), "GET");
    EXPECT_STREQ(CHttpServer::GetMethodName(2), "POST");
    // Only 0 to 2 have names of their own; values on either side, negative ones included, give
    // "UNKNOWN" rather than reading outside a table.
    EXPECT_STREQ(CHttpServer::GetMethodName(3), "UNKNOWN");
    EXPECT_STREQ(CHttpServer::GetMethodName(4), "UNKNOWN");
    EXPECT_STREQ(CHttpServer::GetMethodName(-1), "UNKNOWN");
}

TEST(CHttpServer, AliasPathsExpandADirectoryPlaceholder)
{
    TempDir dir;
    std::string sub = MakeDir(dir, "sub");
    std::string program = MakeFile(dir, "perl.exe");
    // The configuration is a global shared with other tests, so its pointer is set aside and a
    // private one put in its place.
    CConfig* saved = g_Config;
    g_Config = new CConfig;
    g_Config->m_strHomeDir = dir.Path().string().c_str();
    CHttpServer server;
    CHttpResource* vdir = server.AddAlias("/s", "%HOMEDIR%/sub", nullptr, CHttpResource::VDIR, 1);
    // The placeholder is expanded in the arguments as well as in the path, while "%s" has to come
    // through unchanged.
    CHttpResource* filemap = server.AddAlias("pl", "%HOMEDIR%/perl.exe", "%HOMEDIR%/lib %s",
                                             CHttpResource::FILEMAP, 1);
    CHttpResource* missing = server.AddAlias("/m", "%HOMEDIR%/missing", nullptr, CHttpResource::VDIR, 1);
    // The global is put back before the first ASSERT, because a failing ASSERT leaves the function
    // at once and would skip this. The checks below also show that the expanded text is stored at
    // registration, as the configuration is gone by then.
    delete g_Config;
    g_Config = saved;
    ASSERT_NE(vdir, nullptr);
    ASSERT_NE(filemap, nullptr);
    EXPECT_EQ(missing, nullptr);
    EXPECT_STREQ(vdir->m_LocalPath.Str(), sub.c_str());
    EXPECT_STREQ(filemap->m_LocalPath.Str(), program.c_str());
    EXPECT_EQ(std::string(filemap->m_Arguments.Str()), dir.Path().string() + "/lib %s");
}
