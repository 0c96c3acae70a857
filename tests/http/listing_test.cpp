// The focus of this file is the index page of a browsable directory: the
// page as a whole, the order of its entries, names that could break the
// markup or the links, the cache of pages, and folders that cannot be read.
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CLogFile.h"
#include "CStrList.h"
#include "Clock.h"
#include "DirectoryScan.h"
#include "Event.h"
#include "HttpTestSupport.h"
#include "LiveServer.h"
#include "MissingTool.h"
#include "RemovedAfterNames.h"
#include "StatusReadFails.h"
#include "Thread.h"
#include "TimeZoneGuard.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <new>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using httptest::Connection;
using httptest::MakeDir;
using httptest::MakeFile;

namespace
{

// Sat, 27 Dec 2008 10:00:00 GMT, 11:00 in Berlin.
const time_t WHEN = 1230372000;
const long long NS_PER_SECOND = 1000000000LL;

// To the nanosecond, so a test can give a folder two times within one second.
void SetModifiedTime(const std::string& path, time_t t, long nanoseconds = 0)
{
    struct timespec times[2] = {{t, nanoseconds}, {t, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string Body(const std::string& response)
{
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

std::string Head(const std::string& response)
{
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? response : response.substr(0, end + 2);
}

// Every href value of the page, in order.
std::vector<std::string> Links(const std::string& page)
{
    std::vector<std::string> out;
    const std::string key = "<a href=\"";
    for (size_t p = page.find(key); p != std::string::npos; p = page.find(key, p + 1))
    {
        size_t begin = p + key.size();
        out.push_back(page.substr(begin, page.find('"', begin) - begin));
    }
    return out;
}

// The text of every link, markup of bold names removed.
std::vector<std::string> LinkTexts(const std::string& page)
{
    std::vector<std::string> out;
    for (size_t p = page.find("<a href=\""); p != std::string::npos; p = page.find("<a href=\"", p + 1))
    {
        size_t begin = page.find('>', p) + 1;
        std::string text = page.substr(begin, page.find("</a>", begin) - begin);
        if (text.rfind("<b>", 0) == 0)
            text = text.substr(3, text.size() - 7);
        out.push_back(text);
    }
    return out;
}

std::string PercentDecode(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++)
    {
        if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            isxdigit(static_cast<unsigned char>(s[i + 2])))
        {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        else
            out += s[i];
    }
    return out;
}

std::string HtmlDecode(const std::string& s)
{
    static const std::pair<const char*, char> refs[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string out;
    for (size_t i = 0; i < s.size();)
    {
        bool replaced = false;
        for (const auto& r : refs)
        {
            size_t n = strlen(r.first);
            if (s.compare(i, n, r.first) == 0)
            {
                out += r.second;
                i += n;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += s[i++];
    }
    return out;
}

// Polls until done() holds; the bound only keeps a fault from hanging the run,
// a slow machine just takes longer to get there.
template <class Done>
bool WaitUntil(Done done)
{
    for (int i = 0; i < 6000; i++)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class Listing : public ::testing::Test
{
protected:
    // Everything the client receives for one listing, on a connection of its own.
    // The client reads while the page is sent: a large one need not fit the
    // loopback buffers.
    std::string List(const char* url, const std::string& directory)
    {
        CHttpRequest request;
        request.m_pServer = &m_Server;
        Connection connection(request);
        return connection.ReceivedWhile([&] { m_Server.SendDirectoryListing(&request, url, directory.c_str()); });
    }

    // Opens the server's log in a folder of its own, readable by every user.
    void OpenLog()
    {
        m_LogDir = MakeDir(m_Dir, "log");
        m_Server.m_pLog->m_Directory = m_LogDir.c_str();
        m_Server.m_pLog->m_Prefix = "t";
        m_Server.m_pLog->Open();
        const auto readable = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                              std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                              std::filesystem::perms::others_exec;
        std::filesystem::permissions(m_Dir.Path(), readable);
        std::filesystem::permissions(m_LogDir, readable);
        std::filesystem::permissions(m_Server.m_pLog->GetOpenPath(), readable);
    }

    // What is wrong with the answer to a folder that cannot be read (empty
    // when nothing): the status line, the short page of that status under its
    // length, and the log's last line, which names the folder and the reason.
    std::string FailureFault(const std::string& response, const char* status, const std::string& folder,
                             const char* reason)
    {
        const httptest::Answer answer(response);
        if (answer.head.rfind(std::string("HTTP/1.1 ") + status + "\r\n", 0) != 0)
            return "status: " + response;
        if (answer.body != m_Server.StatusPage(status) ||
            answer.Header("Content-length") != std::to_string(answer.body.size()))
            return "page: " + response;
        const std::vector<std::string> log = httptest::LogMessages(*m_Server.m_pLog, m_LogDir);
        const std::string line =
            std::string("HTTP (127.0.0.1): ") + status + " (listing \"" + folder + "\": " + reason + ")";
        if (log.empty() || log.back() != line)
            return "log: " + (log.empty() ? std::string("(empty)") : log.back()) + "\nnot: " + line;
        return "";
    }

    // A crowd of readers of one folder at once, on threads of their own: the
    // first scan is held until every reader waits for its page, then
    // whenAllWait runs. Gives the scans it cost, and each reader's page.
    int ListByACrowd(const std::string& folder, int readers, std::vector<std::string>& pages,
                     const std::function<void()>& whenAllWait = {})
    {
        std::atomic<int> scans{0};
        m_Server.SetListingScanHook([&](const char*) {
            if (scans++ > 0)
                return;
            EXPECT_TRUE(WaitUntil([&] { return m_Server.ListingPageReaders("/crowd", folder.c_str()) == readers; }));
            if (whenAllWait)
                whenAllWait();
        });
        pages.assign(readers, std::string());
        std::vector<Thread> threads(readers);
        for (int i = 0; i < readers; i++)
            EXPECT_TRUE(threads[i].Start([&, i] { pages[i] = Body(List("/crowd", folder)); }));
        for (Thread& thread : threads)
            thread.Join();
        return scans;
    }

    // Every folder proves its pages: the cache's real clock an hour on, so
    // all the times a test gives its folders lie clearly before each scan,
    // and only their state and the pages' ages decide.
    void ProvePages()
    {
        m_Server.SetListingRealClock([] { return Clock::RealTimeNs() + 3600 * NS_PER_SECOND; });
    }

    TimeZoneGuard m_Zone{TimeZoneGuard::Berlin};
    // The refusal tests run a part as another user, who must reach it.
    TempDir m_Dir{unprivileged::ReachableTempBase()};
    std::string m_LogDir;
    CHttpServer m_Server;
};

// A scan hook for one folder: counts its scans and holds the first until
// released, while the test changes the folder and more readers come.
class HeldScan
{
public:
    explicit HeldScan(const std::string& folder) : m_Folder(folder) {}

    void operator()(const char* directory)
    {
        if (m_Folder != directory || m_Scans++ > 0)
            return;
        m_Held.Set();
        EXPECT_TRUE(m_Release.Wait(60000)) << "the held scan was never released";
    }

    bool WaitHeld() { return m_Held.Wait(60000); }
    void Release() { m_Release.Set(); }
    int Scans() const { return m_Scans; }

private:
    const std::string m_Folder;
    std::atomic<int> m_Scans{0};
    Event m_Held{true};
    Event m_Release{true};
};

long long ChangeTimeNs(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<long long>(st.st_ctim.tv_sec) * NS_PER_SECOND + st.st_ctim.tv_nsec;
}

// Waits until the kernel's coarse clock, from which it stamps many file
// times, has passed the path's change time, so that a change from then on is
// stamped later by that clock too: a tick or two. False if it never does.
bool WaitPastCoarseClock(const std::string& path)
{
    const long long changed = ChangeTimeNs(path);
    const uint64_t start = Clock::TickMs();
    for (;;)
    {
        timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (static_cast<long long>(now.tv_sec) * NS_PER_SECOND + now.tv_nsec > changed)
            return true;
        if (Clock::TickMs() - start > 60000)
            return false;
        std::this_thread::yield();
    }
}

// A folder of the test's under /dev/shm when that is a tmpfs (none else).
std::filesystem::path TmpfsBase()
{
    const long TMPFS = 0x01021994;   // the kernel's magic number of tmpfs
    struct statfs fs;
    if (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS && ::access("/dev/shm", W_OK | X_OK) == 0)
        return "/dev/shm";
    return {};
}

}   // namespace

TEST_F(Listing, WholePageOfTheLogFolder)
{
    std::string logs = MakeDir(m_Dir, "logs");
    MakeDir(m_Dir, "logs/old");
    MakeFile(m_Dir, "logs/b.log", std::string(120, 'x'));
    MakeFile(m_Dir, "logs/A.log", "");
    for (const char* name : {"old", "b.log", "A.log"})
        SetModifiedTime(logs + "/" + name, WHEN);
    m_Server.m_ListStyleSheet = "/filelist.css";

    std::string response = List("/admin/logs", logs);
    std::string head = Head(response);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nContent-type: text/html"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-length"), std::string::npos) << head;

    const std::string row = "    <td>&nbsp;&nbsp;</td>\n    <td>Dec 27 2008 11:00</td>\n  </tr>\n";
    EXPECT_EQ(Body(response),
              "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
              "\"http://www.w3.org/TR/html4/loose.dtd\">\n"
              "<html lang=\"en-gb\">\n<head>\n<meta http-equiv=\"content-language\" content=\"en-gb\">"
              "<link rel=\"stylesheet\" type=\"text/css\" href=\"/filelist.css\">\n"
              "<title>\nIndex of /admin/logs</title>\n</head>\n<body>\n<h1>Index of /admin/logs</h1><hr>\n"
              "<table border=0>\n  <tr>\n    <td><b>Name</b></td>\n    <td><b>Size</b></td>\n"
              "    <td>&nbsp;&nbsp;</td>\n    <td><b>Date</b></td>\n  </tr>\n"
              "  <tr>\n    <td><a href=\"/admin\"><b>Parent</b></a></td>\n    <td></td>\n    <td></td>\n  </tr>\n"
              "  <tr>\n    <td><a href=\"/admin/logs/old\"><b>old</b></a></td>\n    <td></td>\n" +
                  row +
                  "  <tr>\n    <td><a href=\"/admin/logs/A.log\">A.log</a></td>\n    <td align=\"right\">0</td>\n" +
                  row +
                  "  <tr>\n    <td><a href=\"/admin/logs/b.log\">b.log</a></td>\n    <td align=\"right\">120</td>\n" +
                  row + "</table>\n<hr>\n</body>\n</html>\n");
}

TEST_F(Listing, EmptyFolderWithoutStyleSheet)
{
    std::string empty = MakeDir(m_Dir, "empty");
    std::string body = Body(List("/admin", empty));
    EXPECT_NE(body.find("content=\"en-gb\"><title>\nIndex of /admin</title>"), std::string::npos) << body;
    EXPECT_EQ(body.find("<link"), std::string::npos);
    EXPECT_EQ(Links(body), std::vector<std::string>{"/"});
    EXPECT_NE(body.find("</tr>\n</table>\n<hr>\n</body>\n</html>\n"), std::string::npos) << body;
}

// A folder that cannot be read is answered, never left without a reply: the
// server's failure is a 500, its short page, and the folder and the reason in
// the log (the page names no path of the server's).
TEST_F(Listing, AnUnreadableFolderIsAnswered500WithTheReasonLogged)
{
    OpenLog();
    MakeFile(m_Dir, "file");
    const struct
    {
        const char* name;
        std::string folder;
        const char* reason;
    } cases[] = {
        {"missing", m_Dir / "missing", "no such file or directory"},
        {"a plain file", m_Dir / "file", "not a directory"},
        {"below a plain file", m_Dir / "file/sub", "not a directory"},
    };
    for (const auto& c : cases)
    {
        const std::string response = List("/admin/logs", c.folder);
        EXPECT_EQ(FailureFault(response, "500 Internal Server Error", c.folder, c.reason), "") << c.name;
        EXPECT_EQ(response.find(m_Dir.Path().string()), std::string::npos) << c.name;
    }
}

// A failed listing is kept for no later reader: once the folder can be read,
// the next reader lists it, however soon and though the folder's time is the
// time the failure saw.
TEST_F(Listing, AFailedListingIsNotKeptForLaterReaders)
{
    OpenLog();
    m_Server.SetListingClock([] { return uint64_t{0}; });   // no page ages here
    const std::string path = MakeFile(m_Dir, "soon-a-folder");
    SetModifiedTime(path, WHEN);
    EXPECT_EQ(FailureFault(List("/soon", path), "500 Internal Server Error", path, "not a directory"), "");
    std::filesystem::remove(path);
    MakeDir(m_Dir, "soon-a-folder");
    MakeFile(m_Dir, "soon-a-folder/inside.txt");
    SetModifiedTime(path, WHEN);
    const std::string page = Body(List("/soon", path));
    EXPECT_NE(page.find("inside.txt"), std::string::npos) << page;
}

// A folder the system refuses to open, or whose entries it refuses to
// describe (read but not search), is the client's 403. Root passes every
// permission check, so the listing runs in a child that first becomes an
// unprivileged user; it ends with 0 when every answer is right and prints
// what is wrong otherwise.
TEST_F(Listing, AFolderThatRefusesAccessIsAnswered403)
{
    namespace fs = std::filesystem;
    OpenLog();
    const std::string closed = MakeDir(m_Dir, "closed");
    MakeFile(m_Dir, "closed/secret.txt");
    fs::permissions(closed, fs::perms::none);
    const std::string unsearchable = MakeDir(m_Dir, "unsearchable");
    MakeDir(m_Dir, "unsearchable/sub");
    MakeFile(m_Dir, "unsearchable/data.bin", std::string(12345, 'd'));
    fs::permissions(unsearchable, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read);
    const struct
    {
        const char* name;
        std::string folder;
    } cases[] = {
        {"unreadable", closed},
        {"past an unsearchable one", closed + "/inner"},
        {"read but not search", unsearchable},
    };
    EXPECT_EXIT(
        {
            if (!unprivileged::Become())
                std::_Exit(2);
            std::string faults;
            for (const auto& c : cases)
            {
                const std::string fault = FailureFault(List("/closed", c.folder), "403 Forbidden", c.folder,
                                                       "permission denied");
                if (!fault.empty())
                    faults += std::string(c.name) + ": " + fault + "\n";
            }
            std::fprintf(stderr, "%s", faults.c_str());
            std::_Exit(faults.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    for (const std::string& folder : {closed, unsearchable})
        fs::permissions(folder, fs::perms::owner_all);   // so that it can be removed
}

// An entry gone between the read of the folder's names and its status is
// left out, whatever its kind, never shown as an empty file of 1970. One
// whose status fails for another reason (an I/O error) keeps its row, with
// neither size nor date (a link is shown by its target, read anew), unless
// the folder records no kind for it: a row would claim one. The entries that
// stay are whole.
TEST_F(Listing, AnEntryGoneBeforeItsStatusIsLeftOutAndOneWithoutStatusShowsNoSizeOrDate)
{
    enum class Fault
    {
        Gone,
        IoError,
        IoErrorKindNotRecorded,
    };
    const char* const faultNames[] = {"gone", "I/O error", "I/O error, kind not recorded"};
    const std::string kept = "kept.txt</a></td>\n    <td align=\"right\">5</td>\n    <td>&nbsp;&nbsp;</td>\n"
                             "    <td>Dec 27 2008 11:00</td>\n  </tr>";
    const struct
    {
        const char* kind;
        Fault fault;
        std::vector<std::string> texts;   // of the links, in order
        std::string row;                  // doomed's, from its link text on; empty for none
    } cases[] = {
        {"file", Fault::Gone, {"Parent", "kept.txt"}, ""},
        {"folder", Fault::Gone, {"Parent", "kept.txt"}, ""},
        {"link", Fault::Gone, {"Parent", "kept.txt"}, ""},
        {"file", Fault::IoError, {"Parent", "doomed", "kept.txt"},
         "doomed</a></td>\n    <td align=\"right\"></td>\n    <td>&nbsp;&nbsp;</td>\n    <td></td>\n  </tr>"},
        {"folder", Fault::IoError, {"Parent", "doomed", "kept.txt"},
         "<b>doomed</b></a></td>\n    <td></td>\n    <td>&nbsp;&nbsp;</td>\n    <td></td>\n  </tr>"},
        {"link", Fault::IoError, {"Parent", "doomed", "kept.txt"},
         "doomed</a></td>\n    <td align=\"right\">5</td>\n    <td>&nbsp;&nbsp;</td>\n"
         "    <td>Dec 27 2008 11:00</td>\n  </tr>"},
        {"file", Fault::IoErrorKindNotRecorded, {"Parent", "kept.txt"}, ""},
        {"folder", Fault::IoErrorKindNotRecorded, {"Parent", "kept.txt"}, ""},
    };
    for (const auto& c : cases)
    {
        const std::string what = std::string(c.kind) + ", " + faultNames[static_cast<int>(c.fault)];
        const std::string name = std::string("status-") + std::to_string(&c - cases);
        const std::string folder = MakeDir(m_Dir, name);
        SetModifiedTime(MakeFile(m_Dir, name + "/kept.txt", "12345"), WHEN);
        const std::string doomed = folder + "/doomed";
        RemovedAfterNames::Make(c.kind, doomed);
        std::string page;
        if (c.fault == Fault::Gone)
        {
            RemovedAfterNames removed({doomed});
            page = Body(List("/status", folder));
        }
        else
        {
            StatusReadFails fails(doomed, EIO, c.fault == Fault::IoError);
            page = Body(List("/status", folder));
        }
        EXPECT_EQ(LinkTexts(page), c.texts) << what << ": " << page;
        EXPECT_NE(page.find(kept), std::string::npos) << what << ": " << page;
        if (!c.row.empty())
        {
            EXPECT_NE(page.find(c.row), std::string::npos) << what << ": " << page;
        }
        EXPECT_EQ(page.find("1970"), std::string::npos) << what << ": " << page;
    }
}

TEST_F(Listing, DirectoriesFirstThenNamesWithoutCase)
{
    std::string dir = MakeDir(m_Dir, "d");
    for (const char* name : {"zeta", "Beta", "alpha", "B", "b", "_x", "10"})
        MakeFile(m_Dir, std::string("d/") + name);
    for (const char* name : {"Zdir", "adir", ".hidden"})
        MakeDir(m_Dir, std::string("d/") + name);
    std::vector<std::string> texts = LinkTexts(Body(List("/v", dir)));
    EXPECT_EQ(texts, (std::vector<std::string>{"Parent", ".hidden", "adir", "Zdir", "10", "_x", "alpha", "B", "b",
                                               "Beta", "zeta"}));
}

TEST_F(Listing, SortHandsDirectoriesFirstWhateverTheirNames)
{
    DirectoryEntry dir, file;
    dir.isDirectory = true;
    CStrList list;
    list.Add("a", &file);
    list.Add("Z", &dir);
    list.Add("A", &file);
    ASSERT_TRUE(list.Sort(CHttpServer::CompareDirEntries));
    std::vector<std::string> order;
    for (const StrListNode* node = list.GetHead(); node; node = node->next)
        order.push_back(node->text.Str());
    EXPECT_EQ(order, (std::vector<std::string>{"Z", "A", "a"}));
}

// Each awkward name must come back unchanged from the link (percent-decoded)
// and from the text (HTML-decoded), and never reach the page raw.
TEST_F(Listing, AwkwardNamesEscapedInTextAndEncodedInLinks)
{
    struct Case
    {
        const char* name;
        const char* link;   // the encoded last segment
    } cases[] = {
        {"my page.htm", "my%20page.htm"},
        {"<script>alert(1)<", "%3Cscript%3Ealert%281%29%3C"},
        {"fish & chips", "fish%20%26%20chips"},
        {"say \"hi\"", "say%20%22hi%22"},
        {"it's", "it%27s"},
        {"100%", "100%25"},
        {"%41", "%2541"},
        {"#top", "%23top"},
        {"what?x=1", "what%3Fx%3D1"},
        {"caf\xC3\xA9.txt", "caf%C3%A9.txt"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "%E6%97%A5%E6%9C%AC"},
        {"a+b", "a%2Bb"},
        {"back\\slash", "back%5Cslash"},
    };
    std::string dir = MakeDir(m_Dir, "odd");
    for (const Case& c : cases)
        MakeFile(m_Dir, std::string("odd/") + c.name);

    const char* url = "/files & <docs>";
    std::string body = Body(List(url, dir));
    EXPECT_NE(body.find("Index of /files &amp; &lt;docs&gt;</title>"), std::string::npos) << body;
    EXPECT_EQ(body.find("<script>"), std::string::npos);
    EXPECT_EQ(body.find("<docs>"), std::string::npos);

    std::vector<std::string> links = Links(body);
    std::vector<std::string> texts = LinkTexts(body);
    ASSERT_EQ(links.size(), std::size(cases) + 1);
    EXPECT_EQ(links[0], "/") << "parent of a first-level folder";
    for (const Case& c : cases)
    {
        std::string expected = std::string("/files%20%26%20%3Cdocs%3E/") + c.link;
        auto it = std::find(links.begin(), links.end(), expected);
        ASSERT_NE(it, links.end()) << c.name << " -> " << expected;
        EXPECT_EQ(PercentDecode(*it), std::string(url) + "/" + c.name);
        EXPECT_EQ(HtmlDecode(texts[it - links.begin()]), c.name);
        EXPECT_EQ(it->find_first_of(" \"<>&#?'"), std::string::npos) << *it;
    }
}

TEST_F(Listing, LinksBelowTheRootStartWithOneSlash)
{
    // "//name" would name another host; a listing of the root must not make one.
    std::string dir = MakeDir(m_Dir, "root");
    MakeFile(m_Dir, "root/evil.example");
    for (const char* url : {"/", ""})
    {
        std::vector<std::string> links = Links(Body(List(url, dir)));
        EXPECT_EQ(links, (std::vector<std::string>{"/", "/evil.example"})) << "url '" << url << "'";
    }
}

TEST_F(Listing, ParentLinks)
{
    struct Case
    {
        const char* url;
        const char* parent;
    } cases[] = {
        {"/admin/logs", "/admin"},
        {"/admin", "/"},
        {"/a/b/c", "/a/b"},
        {"/a/b/", "/a"},
    };
    std::string dir = MakeDir(m_Dir, "p");
    for (const Case& c : cases)
    {
        std::vector<std::string> links = Links(Body(List(c.url, dir)));
        ASSERT_FALSE(links.empty()) << c.url;
        EXPECT_EQ(links[0], c.parent) << c.url;
    }
}

// Links are listed without being followed out of the folder: a link whose
// target lies outside shows nothing, not even its name (the server would not
// serve it either); one whose target lies inside shows that entry.
TEST_F(Listing, LinksShowNothingOfTargetsOutsideTheFolder)
{
    MakeDir(m_Dir, "outside/private");
    const std::string secret = MakeFile(m_Dir, "outside/secret.txt", std::string(4321, 's'));
    SetModifiedTime(secret, 946684800);   // Jan 01 2000
    const std::string dir = MakeDir(m_Dir, "listed");
    const std::string real = MakeFile(m_Dir, "listed/real.log", std::string(120, 'x'));
    SetModifiedTime(real, WHEN);
    MakeDir(m_Dir, "listed/sub");
    const struct
    {
        const char* name;
        std::string target;
    } links[] = {
        {"to-secret", secret},
        {"to-secret-relative", "../outside/secret.txt"},
        {"to-private", m_Dir / "outside/private"},
        {"to-root", "/"},
        {"climbing", "sub/../../outside/secret.txt"},
        {"dangling", "nowhere"},
        {"latest.log", "real.log"},
        {"to-sub", dir + "/sub"},
        {"self", "."},
    };
    for (const auto& link : links)
        std::filesystem::create_symlink(link.target, std::filesystem::path(dir) / link.name);

    const std::string body = Body(List("/v", dir));
    EXPECT_EQ(LinkTexts(body), (std::vector<std::string>{"Parent", "self", "sub", "to-sub", "latest.log",
                                                         "real.log"}));
    EXPECT_EQ(body.find("4321"), std::string::npos) << body;
    EXPECT_EQ(body.find("2000"), std::string::npos) << body;
    EXPECT_NE(body.find("latest.log</a></td>\n    <td align=\"right\">120</td>\n    <td>&nbsp;&nbsp;</td>\n"
                        "    <td>Dec 27 2008 11:00</td>"),
              std::string::npos)
        << body;
}

TEST_F(Listing, SizesOfLargeSparseFiles)
{
    std::string dir = MakeDir(m_Dir, "big");
    MakeFile(m_Dir, "big/huge.bin", "");
    std::filesystem::resize_file(dir + "/huge.bin", 3ULL * 1024 * 1024 * 1024 + 1);
    std::string body = Body(List("/big", dir));
    EXPECT_NE(body.find("huge.bin</a></td>\n    <td align=\"right\">3221225473</td>"), std::string::npos) << body;
}

TEST_F(Listing, ManyEntriesAllArrive)
{
    std::string dir = MakeDir(m_Dir, "many");
    const int count = 1500;
    for (int i = 0; i < count; i++)
        MakeFile(m_Dir, "many/file-" + std::to_string(i) + ".txt");
    std::string body = Body(List("/many", dir));
    EXPECT_EQ(Links(body).size(), static_cast<size_t>(count + 1));
    EXPECT_NE(body.find("</table>\n<hr>\n</body>\n</html>\n"), std::string::npos);
}

// Over the real server: every link of a listing of awkward names, followed as
// a browser would, must bring back that very file.
TEST(ListingLive, EveryLinkLeadsToItsFile)
{
    httptest::LiveServer live;
    const std::string names[] = {
        "my page.htm", "<i>bold.txt", "fish & chips", "say \"hi\"", "100%", "%41", "#top",
        "what?x=1",    "a+b",             "caf\xC3\xA9", "it's",
    };
    std::string logs = live.Dir("files");
    for (const std::string& name : names)
        live.File("files/" + name, "content of " + name);
    live.File("files/sub dir/inner", "inner");
    CHttpResource* browsable = live.m_Server.AddAlias("/browse me", logs.c_str(), nullptr, CHttpResource::VDIR,
                                                      CHttpResource::ENABLED | CHttpResource::BROWSABLE);
    ASSERT_NE(browsable, nullptr);
    ASSERT_TRUE(live.Start());

    httptest::Answer listing(live.Ask("GET /browse%20me/ HTTP/1.1\r\nHost: zarn.test\r\n\r\n"));
    ASSERT_EQ(listing.status, 200) << listing.raw;
    EXPECT_NE(listing.body.find("<h1>Index of /browse me</h1>"), std::string::npos) << listing.body;
    std::vector<std::string> links = Links(listing.body);
    ASSERT_EQ(links.size(), std::size(names) + 2);   // the parent and the folder too
    for (const std::string& name : names)
    {
        std::string link;
        for (const std::string& l : links)
            if (PercentDecode(l) == "/browse me/" + name)
                link = l;
        ASSERT_FALSE(link.empty()) << name;
        httptest::Answer file(live.Ask("GET " + link + " HTTP/1.1\r\nHost: zarn.test\r\n\r\n"));
        EXPECT_EQ(file.status, 200) << name << " via " << link;
        EXPECT_EQ(file.body, "content of " + name) << name << " via " << link;
    }
    httptest::Answer folder(live.Ask("GET /browse%20me/sub%20dir/ HTTP/1.1\r\nHost: zarn.test\r\n\r\n"));
    EXPECT_EQ(folder.status, 200);
    EXPECT_EQ(Links(folder.body), (std::vector<std::string>{"/browse%20me", "/browse%20me/sub%20dir/inner"}));
}

// A listing is made again at once when its folder's time changes (an entry
// added, removed or renamed), however recently it was made, even within the
// same second.
TEST_F(Listing, AChangedFolderIsListedAnewAtOnce)
{
    ProvePages();
    m_Server.SetListingClock([] { return uint64_t{0}; });   // no page ages here
    std::string folder = MakeDir(m_Dir, "files");
    MakeFile(m_Dir, "files/first.txt", "1");
    SetModifiedTime(folder, WHEN);
    std::string before = Body(List("/files", folder));
    EXPECT_NE(before.find("first.txt"), std::string::npos) << before;
    EXPECT_EQ(before.find("second.txt"), std::string::npos) << before;

    MakeFile(m_Dir, "files/second.txt", "2");
    SetModifiedTime(folder, WHEN + 60);
    std::string after = Body(List("/files", folder));
    EXPECT_NE(after.find("first.txt"), std::string::npos) << after;
    EXPECT_NE(after.find("second.txt"), std::string::npos) << after;
    EXPECT_EQ(Body(List("/files", folder)), after) << "the same page again";

    MakeFile(m_Dir, "files/third.txt", "3");
    SetModifiedTime(folder, WHEN + 60, 1);
    const std::string third = Body(List("/files", folder));
    EXPECT_NE(third.find("third.txt"), std::string::npos) << "a change within the second: " << third;
}

// Readers of more folders than the cache keeps, on several threads at once:
// pages are made, reused and dropped while others are being made, and every
// reader gets the page of the folder it asked for.
TEST_F(Listing, ReadersOfMoreFoldersThanTheCacheKeepsEachGetTheirOwnPage)
{
    const int folders = static_cast<int>(CHttpServer::LISTING_CACHE_PAGES) + 16;
    std::vector<std::string> paths;
    for (int i = 0; i < folders; i++)
    {
        const std::string name = "f" + std::to_string(i);
        paths.push_back(MakeDir(m_Dir, name.c_str()));
        MakeFile(m_Dir, name + "/only-in-" + name + ".txt", "x");
    }
    const int THREADS = 6;
    std::vector<std::string> faults(THREADS);
    std::vector<Thread> readers(THREADS);
    for (int t = 0; t < THREADS; t++)
    {
        ASSERT_TRUE(readers[t].Start([&, t] {
            for (int round = 0; round < 3 * folders; round++)
            {
                // Each thread walks the folders in an order of its own.
                const int i = (round * (2 * t + 1) + t) % folders;
                const std::string url = "/f" + std::to_string(i);
                const std::string page = Body(List(url.c_str(), paths[i]));
                const std::string own = "only-in-f" + std::to_string(i) + ".txt";
                bool onlyOwn = page.find(own) != std::string::npos;
                for (size_t at = page.find("only-in-"); onlyOwn && at != std::string::npos;
                     at = page.find("only-in-", at + 1))
                    onlyOwn = page.compare(at, own.size(), own) == 0;
                if (!onlyOwn)
                {
                    faults[t] = url + ": " + page;
                    return;
                }
            }
        }));
    }
    for (Thread& reader : readers)
        reader.Join();
    for (const std::string& fault : faults)
        EXPECT_EQ(fault, "");
}

// A crowd of readers of one folder costs one scan, however long it takes: the
// first scan is held until every other reader waits for the page, and past the
// time a page is kept, so a reader that judged the page by its age would scan
// the folder again.
TEST_F(Listing, ACrowdOfReadersCostsOneScanHoweverLongItTakes)
{
    ProvePages();
    const std::string folder = MakeDir(m_Dir, "crowd");
    const int FILES = 50;
    for (int i = 0; i < FILES; i++)
        MakeFile(m_Dir, "crowd/file-" + std::to_string(i) + ".txt");
    const int READERS = 10;
    // The cache's clock is the test's. Once the crowd waits, every reading of
    // it is a page's age later than the one before, as on a machine so starved
    // that each reader gets its turn that much later.
    std::atomic<uint64_t> now{1000000};
    std::atomic<bool> starved{false};
    m_Server.SetListingClock([&] {
        return starved ? now += CHttpServer::LISTING_MAX_AGE_MS + 1 : now.load();
    });
    std::vector<std::string> pages;
    EXPECT_EQ(ListByACrowd(folder, READERS, pages, [&] { starved = true; }), 1);
    EXPECT_EQ(Links(pages[0]).size(), static_cast<size_t>(FILES + 1));
    EXPECT_NE(pages[0].find("</table>\n<hr>\n</body>\n</html>\n"), std::string::npos) << pages[0];
    for (int i = 1; i < READERS; i++)
        EXPECT_EQ(pages[i], pages[0]) << "reader " << i;
}

// A page being made stays in the cache however many other folders are listed
// meanwhile: a reader that comes then waits for it rather than scanning the
// same folder beside the first.
TEST_F(Listing, APageBeingMadeIsNotDroppedToMakeRoom)
{
    ProvePages();
    const std::string held = MakeDir(m_Dir, "held");
    MakeFile(m_Dir, "held/only-in-held.txt");
    Event release(true);
    std::atomic<int> heldScans{0};
    m_Server.SetListingScanHook([&](const char* directory) {
        if (held == directory && heldScans++ == 0)
        {
            EXPECT_TRUE(release.Wait(60000));
        }
    });
    std::string first, second;
    Event secondDone(true);
    Thread firstReader, secondReader;
    ASSERT_TRUE(firstReader.Start([&] { first = Body(List("/held", held)); }));
    EXPECT_TRUE(WaitUntil([&] { return heldScans == 1; }));

    for (size_t i = 0; i <= CHttpServer::LISTING_CACHE_PAGES; i++)
    {
        const std::string name = "other" + std::to_string(i);
        EXPECT_NE(Body(List(("/" + name).c_str(), MakeDir(m_Dir, name))), "") << name;
    }
    EXPECT_TRUE(secondReader.Start([&] {
        second = Body(List("/held", held));
        secondDone.Set();
    }));
    // The second reader waits for the held page, or (the fault) has made its own.
    EXPECT_TRUE(WaitUntil(
        [&] { return m_Server.ListingPageReaders("/held", held.c_str()) == 2 || secondDone.IsSet(); }));
    release.Set();
    firstReader.Join();
    secondReader.Join();
    EXPECT_EQ(heldScans, 1);
    EXPECT_NE(first.find("only-in-held.txt"), std::string::npos) << first;
    EXPECT_EQ(second, first);
}

// A page records the folder's time read just before its scan, and a reader
// takes it only when that is the time the reader saw when it asked. The held
// scan stands for one that takes long: the folder changes within the same
// second while it is held (after its time was read), and the readers that ask
// then wait for it. They share one new scan, even when the folder changes once
// more before that scan begins (it began after they asked), and a reader that
// asks once it is made takes its page.
TEST_F(Listing, AChangeDuringAScanReachesEveryReaderWhoAskedAfterItForOneMoreScan)
{
    ProvePages();
    const struct
    {
        const char* name;
        const char* removed;   // "" for none
        const char* added;     // "" for none
        bool again;            // a further change after the readers asked
    } cases[] = {
        {"removed", "gone.txt", "", false},
        {"added", "", "new.txt", false},
        {"changed-twice", "gone.txt", "new.txt", true},
    };
    const int WAITERS = 3;
    m_Server.SetListingClock([] { return uint64_t{0}; });   // no page ages here: only times count
    std::vector<std::string> folders;
    std::vector<std::unique_ptr<HeldScan>> held;
    for (const auto& c : cases)
    {
        folders.push_back(MakeDir(m_Dir, c.name));
        MakeFile(m_Dir, std::string(c.name) + "/kept.txt");
        if (*c.removed)
            MakeFile(m_Dir, std::string(c.name) + "/" + c.removed);
        SetModifiedTime(folders.back(), WHEN, 100);
        held.push_back(std::make_unique<HeldScan>(folders.back()));
    }
    m_Server.SetListingScanHook([&](const char* directory) {
        for (auto& scan : held)
            (*scan)(directory);
    });

    for (size_t i = 0; i < std::size(cases); i++)
    {
        const auto& c = cases[i];
        const std::string& folder = folders[i];
        const std::string url = std::string("/") + c.name;
        HeldScan& scan = *held[i];
        Thread first;
        EXPECT_TRUE(first.Start([&] { List(url.c_str(), folder); }));
        if (!scan.WaitHeld())
        {
            ADD_FAILURE() << c.name << ": the first scan never began";
            break;
        }

        if (*c.removed)
            std::filesystem::remove(folder + "/" + c.removed);
        if (*c.added)
            MakeFile(m_Dir, std::string(c.name) + "/" + c.added);
        SetModifiedTime(folder, WHEN, 200);
        std::vector<std::string> pages(WAITERS);
        std::vector<Thread> waiters(WAITERS);
        for (int w = 0; w < WAITERS; w++)
            EXPECT_TRUE(waiters[w].Start([&, w] { pages[w] = Body(List(url.c_str(), folder)); }));
        const bool allWait =
            WaitUntil([&] { return m_Server.ListingPageReaders(url.c_str(), folder.c_str()) == 1 + WAITERS; });
        EXPECT_TRUE(allWait) << c.name;
        if (c.again)
        {
            MakeFile(m_Dir, std::string(c.name) + "/late.txt");
            SetModifiedTime(folder, WHEN, 300);
        }
        scan.Release();
        first.Join();
        for (Thread& waiter : waiters)
            waiter.Join();
        if (!allWait)
            break;   // the hang guard has had its time once

        EXPECT_EQ(scan.Scans(), 2) << c.name << ": the readers who asked after the change share one scan";
        const std::string later = Body(List(url.c_str(), folder));
        EXPECT_EQ(scan.Scans(), 2) << c.name << ": a reader who asks once it is made takes its page";
        EXPECT_NE(later.find("kept.txt"), std::string::npos) << c.name << ": " << later;
        EXPECT_EQ(later.find("gone.txt"), std::string::npos) << c.name << ": " << later;
        EXPECT_EQ(later.find("new.txt") != std::string::npos, *c.added != 0) << c.name << ": " << later;
        EXPECT_EQ(later.find("late.txt") != std::string::npos, c.again) << c.name << ": " << later;
        for (int w = 0; w < WAITERS; w++)
            EXPECT_EQ(pages[w], later) << c.name << ", waiter " << w;
        EXPECT_EQ(m_Server.ListingPageReaders(url.c_str(), folder.c_str()), 0) << c.name;
    }
}

// A page's age counts from the end of its scan: a scan that outlasts the time
// a page is kept still gives a page the next reader takes, until that time has
// passed since the scan ended. The cache's clock is the test's, moved by hand.
TEST_F(Listing, APagesAgeCountsFromTheEndOfItsScan)
{
    ProvePages();
    const std::string folder = MakeDir(m_Dir, "aged");
    MakeFile(m_Dir, "aged/a.txt");
    SetModifiedTime(folder, WHEN);
    const uint64_t MAX_AGE = CHttpServer::LISTING_MAX_AGE_MS;
    std::atomic<uint64_t> now{1000000};
    std::atomic<int> scans{0};
    m_Server.SetListingClock([&] { return now.load(); });
    m_Server.SetListingScanHook([&](const char*) {
        scans++;
        now += MAX_AGE + 1;
    });
    const struct
    {
        const char* step;
        uint64_t advance;   // of the clock before the reader asks
        int scans;          // in all once it has its page
    } steps[] = {
        {"the first reader scans", 0, 1},
        {"a reader right after that scan takes its page", 0, 1},
        {"a millisecond before the page's time is up", MAX_AGE - 1, 1},
        {"once it is up", 1, 2},
    };
    for (const auto& step : steps)
    {
        now += step.advance;
        const std::string page = Body(List("/aged", folder));
        EXPECT_NE(page.find("a.txt"), std::string::npos) << step.step << ": " << page;
        EXPECT_EQ(scans, step.scans) << step.step;
    }
}

// Every reader lowers its page's count of readers when done, so pages nobody
// reads any more can go: listing many more folders than the cache keeps leaves
// it within its bounds, the page just listed among them.
TEST_F(Listing, ReadersLeaveTheirPagesSoTheCacheKeepsItsBounds)
{
    const size_t FOLDERS = 3 * CHttpServer::LISTING_CACHE_PAGES;
    for (size_t i = 0; i < FOLDERS; i++)
    {
        const std::string name = "b" + std::to_string(i);
        const std::string folder = MakeDir(m_Dir, name);
        const std::string url = "/" + name;
        EXPECT_NE(Body(List(url.c_str(), folder)), "") << name;
        EXPECT_EQ(m_Server.ListingPageReaders(url.c_str(), folder.c_str()), 0) << name;
        ASSERT_LE(m_Server.ListingCachePages(), CHttpServer::LISTING_CACHE_PAGES) << name;
    }
    EXPECT_EQ(m_Server.ListingCachePages(), CHttpServer::LISTING_CACHE_PAGES);
}

// A scan that fails by an exception (out of memory, say) still gives its
// reader's place back: the page can go again, and the next reader lists the
// folder.
TEST_F(Listing, AScanThatThrowsLeavesNoReaderBehind)
{
    const std::string folder = MakeDir(m_Dir, "throws");
    MakeFile(m_Dir, "throws/only.txt");
    bool thrown = false;
    m_Server.SetListingScanHook([&](const char*) {
        if (!thrown)
        {
            thrown = true;
            throw std::bad_alloc();
        }
    });
    EXPECT_THROW(m_Server.SendDirectoryListing(nullptr, "/throws", folder.c_str()), std::bad_alloc);
    EXPECT_EQ(m_Server.ListingPageReaders("/throws", folder.c_str()), 0);
    EXPECT_NE(Body(List("/throws", folder)).find("only.txt"), std::string::npos);
}

// A page proves itself to later readers only when its folder's times lie
// clearly before its scan's start: by more than twice the coarse clock's
// step and the step the file system seems to stamp in (none past the second:
// 2 s; trailing zeros: that many). A second reader of the unchanged folder
// takes a proven page and scans again for an unproven one. The cache's real
// clock is the test's, an hour past every change the test makes.
TEST_F(Listing, APageIsProvenOnlyByFolderTimesClearlyBeforeItsScan)
{
    m_Server.SetListingClock([] { return uint64_t{0}; });   // no page ages here
    const long long step = Clock::CoarseResolutionNs();
    const long long start = Clock::RealTimeNs() + 3600 * NS_PER_SECOND;
    const long long ms = NS_PER_SECOND / 1000;
    std::atomic<long long> now{start};
    m_Server.SetListingRealClock([&] { return now.load(); });
    std::map<std::string, int> scans;
    m_Server.SetListingScanHook([&](const char* directory) { scans[directory]++; });
    const long long second = start / NS_PER_SECOND * NS_PER_SECOND;
    const struct
    {
        const char* name;
        long long modifiedNs;   // the folder's time, or 0 to leave it (and start half a step past its change)
        int scans;
    } cases[] = {
        {"a day before", start - 86400 * NS_PER_SECOND - 123456789, 1},
        {"half a coarse step before", start - step / 2, 2},
        {"two coarse steps before", start - 2 * step, 2},
        {"in the future", start + NS_PER_SECOND, 2},
        {"whole seconds, 1 s before", second - NS_PER_SECOND, 2},
        {"whole seconds, 3 s before", second - 3 * NS_PER_SECOND, 1},
        {"to the nanosecond, 1 s before", start - NS_PER_SECOND - 123456789, 1},
        {"10 ms steps, within one", (start - ms) / (10 * ms) * (10 * ms), 2},
        {"10 ms steps, 20 of them before", (start - 300 * ms) / (100 * ms) * (100 * ms) + 10 * ms, 1},
        {"changed half a coarse step before", 0, 2},
    };
    for (size_t i = 0; i < std::size(cases); i++)
    {
        const auto& c = cases[i];
        const std::string name = "proof" + std::to_string(i);
        const std::string folder = MakeDir(m_Dir, name);
        MakeFile(m_Dir, name + "/a.txt");
        if (c.modifiedNs != 0)
        {
            SetModifiedTime(folder, static_cast<time_t>(c.modifiedNs / NS_PER_SECOND), c.modifiedNs % NS_PER_SECOND);
            now = start;
        }
        else
        {
            SetModifiedTime(folder, WHEN, 123456789);
            now = ChangeTimeNs(folder) + step / 2;
        }
        const std::string url = "/" + name;
        const std::string first = Body(List(url.c_str(), folder));
        const std::string second = Body(List(url.c_str(), folder));
        EXPECT_EQ(scans[folder], c.scans) << c.name;
        EXPECT_NE(second.find("a.txt"), std::string::npos) << c.name << ": " << second;
        EXPECT_EQ(second, first) << c.name;
    }
}

// A change that leaves the folder's modification time as it was still shows
// in the folder's state: a rename whose folder time a tool set back (its
// change time moves), a folder replaced by another of the same time and size
// (another inode, another change time). The next reader is listed anew. Every
// page is proven here and none ages: only the state can tell.
TEST_F(Listing, AChangeTheFolderTimeHidesShowsInItsState)
{
    ProvePages();
    m_Server.SetListingClock([] { return uint64_t{0}; });
    const struct
    {
        const char* name;
        bool replaced;   // else renamed
    } cases[] = {{"renamed, its time set back", false}, {"replaced by a folder of the same time", true}};
    for (const auto& c : cases)
    {
        const std::string name = c.replaced ? "replaced" : "renamed";
        const std::string folder = MakeDir(m_Dir, name);
        MakeFile(m_Dir, name + "/a.txt");
        SetModifiedTime(folder, WHEN, 5);
        const std::string url = "/" + name;
        EXPECT_NE(Body(List(url.c_str(), folder)).find("a.txt"), std::string::npos) << c.name;
        // What follows must be stamped later than the page's state, on any kernel.
        ASSERT_TRUE(WaitPastCoarseClock(folder));
        if (c.replaced)
        {
            const std::string other = MakeDir(m_Dir, name + ".new");
            MakeFile(m_Dir, name + ".new/b.txt");
            std::filesystem::rename(folder, folder + ".old");
            std::filesystem::rename(other, folder);
        }
        else
            std::filesystem::rename(folder + "/a.txt", folder + "/b.txt");
        SetModifiedTime(folder, WHEN, 5);
        const std::string later = Body(List(url.c_str(), folder));
        EXPECT_EQ(LinkTexts(later), (std::vector<std::string>{"Parent", "b.txt"})) << c.name << ": " << later;
    }
}

// Live on tmpfs, which stamps a folder from the kernel's coarse clock: the
// removal of a file whose status was read before the clock's last tick can
// leave the folder's times as they were to the nanosecond, when the folder
// changed within the same tick. A file is added after a page; the next
// reader's scan is held at its end while an older file is removed, so its
// page still lists that file; every later reader is listed without it and
// with the new one. Once with the real clock; once with the cache's real
// clock an hour on, where the folder's state alone must tell. Each round is
// tried a number of times, since the kernel keeps the time only when the
// removal falls within the tick of the addition.
TEST_F(Listing, OnTmpfsAChangeAfterAScanReachesEveryLaterReader)
{
    const std::filesystem::path base = TmpfsBase();
    if (base.empty())
        ZARN_MISSING_TOOL("a tmpfs at /dev/shm");
    TempDir shm(base);
    std::string doomed;   // removed at the end of the scan of its folder
    m_Server.SetListingScannedHook([&](const char* directory) {
        if (!doomed.empty() && doomed.rfind(std::string(directory) + "/", 0) == 0)
        {
            std::filesystem::remove(doomed);
            doomed.clear();
        }
    });
    const int TRIALS = 20;
    const int LATER = 3;
    for (const bool ahead : {false, true})
    {
        const char* round = ahead ? "the real clock an hour on" : "the real clock";
        if (ahead)
            m_Server.SetListingRealClock([] { return Clock::RealTimeNs() + 3600 * NS_PER_SECOND; });
        for (int trial = 0; trial < TRIALS; trial++)
        {
            const std::string name = std::string(ahead ? "ahead" : "real") + std::to_string(trial);
            const std::string folder = MakeDir(shm, name);
            MakeFile(shm, name + "/old.txt");
            const std::string url = "/" + name;
            EXPECT_NE(Body(List(url.c_str(), folder)).find("old.txt"), std::string::npos) << round;
            ASSERT_TRUE(WaitPastCoarseClock(folder + "/old.txt"));
            MakeFile(shm, name + "/new.txt");
            doomed = folder + "/old.txt";
            const std::string held = Body(List(url.c_str(), folder));
            ASSERT_TRUE(doomed.empty()) << round << ": the scan was not held";
            EXPECT_NE(held.find("old.txt"), std::string::npos) << round << ": the held page was made before";
            for (int r = 0; r < LATER; r++)
            {
                const std::vector<std::string> texts = LinkTexts(Body(List(url.c_str(), folder)));
                ASSERT_EQ(texts, (std::vector<std::string>{"Parent", "new.txt"}))
                    << round << ", trial " << trial << ", later reader " << r;
            }
        }
    }
}

// Live on tmpfs with the real clock: a crowd of readers of a folder that has
// not changed lately still costs one scan. The folder's times are left to
// grow clearly older than the clock first (its change time cannot be set
// back): past the widest margin the cache takes for them, at most 2 s.
TEST_F(Listing, OnTmpfsACrowdOfAnUnchangingFolderCostsOneScan)
{
    const std::filesystem::path base = TmpfsBase();
    if (base.empty())
        ZARN_MISSING_TOOL("a tmpfs at /dev/shm");
    TempDir shm(base);
    const std::string folder = MakeDir(shm, "crowd");
    const int FILES = 50;
    for (int i = 0; i < FILES; i++)
        MakeFile(shm, "crowd/file-" + std::to_string(i) + ".txt");
    SetModifiedTime(folder, WHEN, 123456789);
    const long long changed = ChangeTimeNs(folder);
    const long long widest = (changed % NS_PER_SECOND == 0 ? 2 * NS_PER_SECOND : NS_PER_SECOND / 10) +
                             2 * Clock::CoarseResolutionNs();
    ASSERT_TRUE(WaitUntil([&] { return Clock::RealTimeNs() > changed + widest; }));

    const int READERS = 10;
    std::vector<std::string> pages;
    EXPECT_EQ(ListByACrowd(folder, READERS, pages), 1);
    EXPECT_EQ(Links(pages[0]).size(), static_cast<size_t>(FILES + 1));
    for (int i = 1; i < READERS; i++)
        EXPECT_EQ(pages[i], pages[0]) << "reader " << i;
}
