// Directory listings: the index page of a browsable virtual directory, its
// entries read, sorted (directories first, then by name without case) and sent
// as an HTML table, made at most once a second for one folder and URL while
// the folder itself is unchanged (the listing cache); a folder that cannot be
// read is answered 403 (access refused) or 500. Rules it keeps:
//   1. Every name and the URL are HTML-escaped in the page text and
//      percent-encoded in the links, so no file name can add markup or
//      point a link elsewhere (RFC 3986 section 2.1).
//   2. Links are always absolute paths that begin with a single '/', never
//      "//name", which a browser would take for another host.
//   3. Symbolic links are not followed out of the listed directory: a link
//      whose target lies inside it shows that target's kind, size and date;
//      any other link (outside, dangling) is left out, name and all.
//   4. A page shows no fact it does not have: a folder whose entries the
//      system refuses to describe (read but not search) is refused as a
//      whole, an entry gone before its status is left out, one whose status
//      cannot be read shows no size or date, and one of unknown kind no row.
//   5. No reader gets a page older than a change to the folder's entries it
//      could see (the listing cache, below).
#include "CHttpServer.h"

#include "Ascii.h"
#include "CHttpRequest.h"
#include "CSocket.h"
#include "Clock.h"
#include "DirectoryScan.h"
#include "FileSystem.h"
#include "JoinPath.h"
#include "PathUnder.h"
#include "SystemError.h"
#include "UrlPath.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

const char PAGE_START[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">"
    "\n<html lang=\"en-gb\">\n<head>\n<meta http-equiv=\"content-language\" content=\"en-gb\">";

const char TABLE_HEAD[] =
    "<table border=0>\n  <tr>\n    <td><b>Name</b></td>\n    <td><b>Size</b></td>\n"
    "    <td>&nbsp;&nbsp;</td>\n    <td><b>Date</b></td>\n  </tr>\n";

const char PAGE_END[] = "<hr>\n</body>\n</html>\n";

// File names are bytes; on this system they are UTF-8 text.
const char CONTENT_TYPE[] = "text/html; charset=utf-8";

// Text for the page: the five characters that carry meaning in HTML become
// references; every other byte, UTF-8 sequences included, stays as it is.
void AppendHtml(std::string& out, const char* text)
{
    for (const char* p = text; *p; p++)
    {
        switch (*p)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *p; break;
        }
    }
}

// "Dec 27 2008 10:00" in local time, with English month names whatever the locale.
std::string FormatListDate(long long t)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm;
    if (!Clock::ToLocal(static_cast<time_t>(t), &tm) || tm.tm_mon < 0 || tm.tm_mon > 11)
        return std::string();
    char text[64];
    snprintf(text, sizeof(text), "%s %02d %04d %02d:%02d", months[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900,
             tm.tm_hour, tm.tm_min);
    return text;
}

bool SendText(CHttpRequest* request, const std::string& text)
{
    CSocket* socket = request->m_pSocket;
    return socket && socket->Send(text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
}

// A link is shown as what it points to only when that lies inside the
// listed directory; false leaves it out of the listing.
bool ResolveLink(const std::string& fullDirectory, const char* directory, DirectoryEntry& entry)
{
    std::string target;
    FileStatus status;
    const CStr link = JoinPath(CStr(directory), entry.name.c_str());
    if (fullDirectory.empty() || !FileSystem::GetFullPath(link.Str(), target) ||
        !IsPathUnder(fullDirectory.c_str(), target.c_str()) || !FileSystem::GetStatus(target.c_str(), status))
        return false;
    entry.isDirectory = status.isDirectory;
    entry.size = status.size;
    entry.modifiedTime = status.modifiedTime;
    entry.hasStatus = true;
    entry.kindKnown = true;
    entry.statusError = 0;
    return true;
}

const long long NS_PER_SECOND = 1000000000LL;

// What a folder's status tells of its entries: adding, removing or renaming
// one moves its times (to the nanosecond), on many file systems its size,
// and a folder put in its place has another inode or device.
struct FolderState
{
    FileStatus status;
    bool operator==(const FolderState& other) const
    {
        const FileStatus& a = status;
        const FileStatus& b = other.status;
        return a.modifiedTime == b.modifiedTime && a.modifiedNanoseconds == b.modifiedNanoseconds &&
               a.changedTime == b.changedTime && a.changedNanoseconds == b.changedNanoseconds &&
               a.recordedSize == b.recordedSize && a.device == b.device && a.inode == b.inode &&
               a.linkCount == b.linkCount;
    }
};

// False, with the system's reason in error, when the folder's status cannot be read.
bool ReadFolderState(const char* directory, FolderState& state, int& error)
{
    if (!FileSystem::GetStatus(directory, state.status))
    {
        error = SystemError::LastCode();
        return false;
    }
    return true;
}

// The step in which a file system seems to stamp, judged by a time's
// nanoseconds: none at all suggests whole seconds (FAT's 2 s), trailing zeros
// a step of that many (exFAT's 10 ms).
long long StampStepNs(long nanoseconds)
{
    if (nanoseconds == 0)
        return 2 * NS_PER_SECOND;
    long long step = 1;
    while (step < NS_PER_SECOND / 10 && nanoseconds % (step * 10) == 0)
        step *= 10;
    return step;
}

// Whether seconds + nanoseconds lies before the instant limitNs (nanoseconds since 1970).
bool Before(long long seconds, long nanoseconds, long long limitNs)
{
    long long limitSeconds = limitNs / NS_PER_SECOND;
    long long limitRest = limitNs % NS_PER_SECOND;
    if (limitRest < 0)
    {
        limitSeconds--;
        limitRest += NS_PER_SECOND;
    }
    return seconds < limitSeconds || (seconds == limitSeconds && nanoseconds < limitRest);
}

// Whether any change to the folder after its state was read must move its
// times: both lie before the real-time clock at the scan's start (read
// before the state) by more than a stamp from the kernel's coarse clock can
// lag (twice its step, for a late tick) and the file system's own step. A
// time in the future (a skewed clock) proves nothing.
bool ProvenBy(const FolderState& state, long long scanStartNs, long long coarseStepNs)
{
    const long long margin =
        2 * coarseStepNs + std::max(StampStepNs(state.status.modifiedNanoseconds),
                                    StampStepNs(state.status.changedNanoseconds));
    const long long limit = scanStartNs - margin;
    return Before(state.status.modifiedTime, state.status.modifiedNanoseconds, limit) &&
           Before(state.status.changedTime, state.status.changedNanoseconds, limit);
}

}   // namespace

CStrList* CHttpServer::ListDirectory(const char* directory, int* error)
{
    std::vector<DirectoryEntry> entries;
    if (!DirectoryScan::Read(directory, entries, DirectoryScan::Links::Report))
    {
        if (error)
            *error = SystemError::LastCode();
        return nullptr;
    }
    // Read but not searched: the system describes none of its entries.
    for (const DirectoryEntry& entry : entries)
    {
        if (!entry.hasStatus && SystemError::IsAccessRefused(entry.statusError))
        {
            if (error)
                *error = entry.statusError;
            return nullptr;
        }
    }
    std::string fullDirectory;
    FileSystem::GetFullPath(directory, fullDirectory);
    CStrList* list = new CStrList;
    for (DirectoryEntry& entry : entries)
    {
        if (entry.isLink && !ResolveLink(fullDirectory, directory, entry))
            continue;
        // Any row would claim a kind: a folder's or a file's.
        if (!entry.kindKnown)
            continue;
        DirectoryEntry* record = new DirectoryEntry(std::move(entry));
        list->Add(record->name.c_str(), record);
    }
    return list;
}

void CHttpServer::FreeDirectoryList(CStrList* list)
{
    if (!list)
        return;
    for (const StrListNode* node = list->GetHead(); node; node = node->next)
    {
        delete static_cast<DirectoryEntry*>(node->info);
    }
    delete list;
}

int CHttpServer::CompareDirEntries(StrListNode** a, StrListNode** b)
{
    const DirectoryEntry* left = static_cast<const DirectoryEntry*>((*a)->info);
    const DirectoryEntry* right = static_cast<const DirectoryEntry*>((*b)->info);
    const bool leftDirectory = left && left->isDirectory;
    const bool rightDirectory = right && right->isDirectory;
    if (leftDirectory != rightDirectory)
        return leftDirectory ? -1 : 1;
    const char* x = (*a)->text.Str();
    const char* y = (*b)->text.Str();
    for (; *x && Ascii::ToLower(*x) == Ascii::ToLower(*y); x++, y++)
    {
    }
    const int foldedX = static_cast<unsigned char>(Ascii::ToLower(*x));
    const int foldedY = static_cast<unsigned char>(Ascii::ToLower(*y));
    if (foldedX != foldedY)
        return foldedX - foldedY;
    // Names equal but for case: a fixed order all the same, whatever the disk gives.
    return strcmp((*a)->text.Str(), (*b)->text.Str());
}

// The listing cache: one page for each folder and URL, with the folder's
// state (times to the nanosecond, size, inode, links) read just before its
// scan, and whether that state proves the page: it does when the folder's
// times lie clearly before the scan's start (ProvenBy), since a change after
// that must then move them. A reader reads the folder's state when it asks.
// It takes any page whose scan began after it asked, since that scan saw at
// least what the reader saw; otherwise only a proven page that holds the
// very same state and is younger than LISTING_MAX_AGE_MS (counted from the
// end of its scan) or was made while the reader waited. An unproven page
// (a folder changed a moment before its scan: a time that did not move is
// then no proof on a file system that stamps from a coarse clock) so serves
// only the readers who asked before its scan began, and a later reader scans
// again. Otherwise it scans, and the readers that wait meanwhile take that
// one scan, failed or not (a failure is kept for no one else). So a crowd of
// readers of one large, unchanging folder costs one scan, and no reader gets
// a page older than a change to the folder's entries it could see; what a
// page may show late is an entry's own size and date, which leave the folder
// as it was. A page being made or waited for stays in the cache.
struct CHttpServer::ListingCache
{
    struct Page
    {
        Mutex making;                                // held while the page is made
        // Written under both locks below, so either one reads them.
        std::shared_ptr<const std::string> text;     // null until made, or when the folder could not be read
        int error = 0;                               // why it could not be read
        FolderState folder;                          // read just before the scan
        bool proven = false;                         // folder proves the page to later readers
        uint64_t madeMs = 0;                         // when its scan ended
        uint64_t scan = 0;                           // the number of the scan it holds, 0 until made
        // Under the cache's mutex only.
        uint64_t scansStarted = 0;
        uint64_t usedMs = 0;
        int readers = 0;                             // threads that hold or wait for making
    };
    Mutex mutex;
    std::map<std::string, std::shared_ptr<Page>> pages;   // by folder, NUL, URL
    // All set before any reader, then only read.
    std::function<void(const char*)> scanHook;
    std::function<void(const char*)> scannedHook;
    std::function<uint64_t()> clock = Clock::TickMs;
    std::function<long long()> realClock = Clock::RealTimeNs;
    const long long coarseStepNs = Clock::CoarseResolutionNs();
};

CHttpServer::ListingCache* CHttpServer::NewListingCache()
{
    return new ListingCache;
}

void CHttpServer::DeleteListingCache()
{
    delete m_pListings;
    m_pListings = nullptr;
}

void CHttpServer::SetListingScanHook(std::function<void(const char* directory)> hook)
{
    m_pListings->scanHook = std::move(hook);
}

void CHttpServer::SetListingScannedHook(std::function<void(const char* directory)> hook)
{
    m_pListings->scannedHook = std::move(hook);
}

void CHttpServer::SetListingClock(std::function<uint64_t()> clock)
{
    m_pListings->clock = std::move(clock);
}

void CHttpServer::SetListingRealClock(std::function<long long()> nowNs)
{
    m_pListings->realClock = std::move(nowNs);
}

int CHttpServer::ListingPageReaders(const char* url, const char* directory)
{
    ListingCache& cache = *m_pListings;
    const std::string key = std::string(directory) + '\0' + (url ? url : "");
    std::lock_guard<Mutex> lock(cache.mutex);
    auto it = cache.pages.find(key);
    return it == cache.pages.end() ? 0 : it->second->readers;
}

size_t CHttpServer::ListingCachePages()
{
    std::lock_guard<Mutex> lock(m_pListings->mutex);
    return m_pListings->pages.size();
}

std::shared_ptr<const std::string> CHttpServer::ListingPage(const char* url, const char* directory, int& error)
{
    error = 0;
    FolderState asked;
    if (!ReadFolderState(directory, asked, error))
        return nullptr;
    ListingCache& cache = *m_pListings;
    const std::string key = std::string(directory) + '\0' + (url ? url : "");
    std::shared_ptr<ListingCache::Page> page;
    uint64_t startedSeen = 0;
    uint64_t madeSeen = 0;
    {
        std::lock_guard<Mutex> lock(cache.mutex);
        std::shared_ptr<ListingCache::Page>& slot = cache.pages[key];
        if (!slot)
            slot = std::make_shared<ListingCache::Page>();
        page = slot;
        page->readers++;
        startedSeen = page->scansStarted;
        madeSeen = page->scan;
    }
    // A scan that throws (out of memory) still gives its reader's place back,
    // or the page could never be dropped.
    struct Registered
    {
        ListingCache& cache;
        ListingCache::Page& page;
        bool left = false;
        ~Registered()
        {
            if (left)
                return;
            std::lock_guard<Mutex> lock(cache.mutex);
            page.readers--;
        }
    } registered{cache, *page};
    std::lock_guard<Mutex> making(page->making);
    const bool startedLater = page->scan > startedSeen;
    const bool madeMeanwhile = page->scan != madeSeen;
    // A failed scan is taken only by the readers that waited for it.
    const bool current = page->scan != 0 && page->proven && page->folder == asked &&
                         (madeMeanwhile || (page->text && cache.clock() - page->madeMs < LISTING_MAX_AGE_MS));
    if (!startedLater && !current)
    {
        uint64_t scan = 0;
        {
            std::lock_guard<Mutex> lock(cache.mutex);
            scan = ++page->scansStarted;
        }
        // Read after the scan is counted: a reader that registered before the
        // count asked before this read, so the page shows all it could see.
        // The clock comes first: a change after the state stamps no earlier.
        const long long startedNs = cache.realClock();
        FolderState scanned;
        bool proven = false;
        int scanError = 0;
        std::shared_ptr<const std::string> made;
        if (ReadFolderState(directory, scanned, scanError))
        {
            proven = ProvenBy(scanned, startedNs, cache.coarseStepNs);
            if (cache.scanHook)
                cache.scanHook(directory);
            made = MakeListingPage(url, directory, scanError);
            if (cache.scannedHook)
                cache.scannedHook(directory);
        }
        const uint64_t ended = cache.clock();
        std::lock_guard<Mutex> lock(cache.mutex);
        page->text = made;
        page->error = scanError;
        page->folder = scanned;
        page->proven = proven;
        page->madeMs = ended;
        page->scan = scan;
    }
    std::lock_guard<Mutex> lock(cache.mutex);
    std::shared_ptr<const std::string> text = page->text;
    error = page->error;
    page->usedMs = cache.clock();
    page->readers--;
    registered.left = true;
    TrimListingCache(page.get());
    return text;
}

// Pages go, least recently used first, while the cache holds more than its
// bytes or pages allow; the page just used stays, and so does every page a
// reader holds or waits for (it is made once, for them all). Called with the
// cache's mutex held.
void CHttpServer::TrimListingCache(const void* keep)
{
    ListingCache& cache = *m_pListings;
    size_t bytes = 0;
    for (const auto& entry : cache.pages)
        bytes += entry.second->text ? entry.second->text->size() : 0;
    while (bytes > LISTING_CACHE_BYTES || cache.pages.size() > LISTING_CACHE_PAGES)
    {
        auto oldest = cache.pages.end();
        for (auto it = cache.pages.begin(); it != cache.pages.end(); ++it)
        {
            const ListingCache::Page& page = *it->second;
            if (&page != keep && page.readers == 0 &&
                (oldest == cache.pages.end() || page.usedMs < oldest->second->usedMs))
                oldest = it;
        }
        if (oldest == cache.pages.end())
            break;
        bytes -= oldest->second->text ? oldest->second->text->size() : 0;
        cache.pages.erase(oldest);
    }
}

std::shared_ptr<const std::string> CHttpServer::MakeListingPage(const char* url, const char* directory, int& error)
{
    CStrList* list = ListDirectory(directory, &error);
    if (!list)
        return nullptr;
    list->Sort(CompareDirEntries);

    // The base of every entry's link: the URL with exactly one '/' after it.
    std::string base = url ? url : "";
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    CStr parent((base + "/..").c_str());
    if (!parent.NormalizePath('/') || parent.IsEmpty())
        parent = "/";
    std::string shown = base.empty() ? std::string("/") : base;

    auto page = std::make_shared<std::string>(PAGE_START);
    std::string& text = *page;
    if (!m_ListStyleSheet.IsEmpty())
    {
        text += "<link rel=\"stylesheet\" type=\"text/css\" href=\"";
        AppendHtml(text, m_ListStyleSheet.Str());
        text += "\">\n";
    }
    text += "<title>\nIndex of ";
    AppendHtml(text, shown.c_str());
    text += "</title>\n</head>\n<body>\n<h1>Index of ";
    AppendHtml(text, shown.c_str());
    text += "</h1><hr>\n";
    text += TABLE_HEAD;
    text += "  <tr>\n    <td><a href=\"";
    AppendEncodedUrlPath(text, parent.Str(), true);
    text += "\"><b>Parent</b></a></td>\n    <td></td>\n    <td></td>\n  </tr>\n";

    std::string prefix;
    AppendEncodedUrlPath(prefix, base.c_str(), true);
    prefix += '/';
    for (const StrListNode* node = list->GetHead(); node; node = node->next)
    {
        const DirectoryEntry* entry = static_cast<const DirectoryEntry*>(node->info);
        const char* name = node->text.Str();
        text += "  <tr>\n    <td><a href=\"";
        text += prefix;
        AppendEncodedUrlPath(text, name, false);
        text += "\">";
        if (entry->isDirectory)
        {
            text += "<b>";
            AppendHtml(text, name);
            text += "</b></a></td>\n    <td></td>\n";
        }
        else
        {
            AppendHtml(text, name);
            text += "</a></td>\n    <td align=\"right\">";
            if (entry->hasStatus)
                text += std::to_string(entry->size);
            text += "</td>\n";
        }
        text += "    <td>&nbsp;&nbsp;</td>\n    <td>";
        if (entry->hasStatus)
            text += FormatListDate(entry->modifiedTime);
        text += "</td>\n  </tr>\n";
    }
    text += "</table>\n";
    text += PAGE_END;
    FreeDirectoryList(list);
    return page;
}

void CHttpServer::SendDirectoryListing(CHttpRequest* request, const char* url, const char* directory)
{
    int error = 0;
    std::shared_ptr<const std::string> page = ListingPage(url, directory, error);
    if (!page)
    {
        // The folder goes to the log only: the page names no path of the server's.
        const std::string reason = std::string("listing \"") + directory + "\": " + SystemError::Text(error);
        const int status = SystemError::IsAccessRefused(error) ? HTTP_STATUS_403 : HTTP_STATUS_500;
        SendStatus(request, &m_Status[status], reason.c_str(), StatusFlags::None);
        return;
    }
    // Without a header, anything more would not be an HTTP response.
    if (!SendHeader(request, 0, CONTENT_TYPE, nullptr, 0, HeaderFlags::None))
        return;
    SendText(request, *page);
}
