// The service's embedded HTTP/1.1 server: its settings, its tables (resources,
// MIME types, default documents, status answers), the home directory, the log
// and the listening socket. Everything is set up before the server listens and
// only read by connection threads afterwards, without locks.
#pragma once

#include "CHttpResource.h"
#include "CSocket.h"
#include "CStr.h"
#include "CStrList.h"
#include "Event.h"
#include "HttpStatusEntry.h"
#include "Mutex.h"
#include "TcpListener.h"
#include "Thread.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CHttpRequest;
struct FileStatus;
struct HttpConnection;
class CLogFile;
class MimeTable;
class ResourceList;
class ThreadCache;

// The flag bits of SendHeader and of the file answers built on it.
enum class HeaderFlags : unsigned
{
    None = 0,
    Cacheable = 1,   // "public", expiring after the cache lifetime; otherwise "no-store", expiring now
};

// The flag bits of SendStatus.
enum class StatusFlags : unsigned
{
    None = 0,
    NoCustomPage = 1,   // the short page of the status, even where the entry names a page of its own
};

// A header line that a status answer carries besides its own: the methods a
// 405 allows ("Allow", RFC 9110 section 10.2.1), the challenge of a 401.
struct HttpHeaderLine
{
    const char* name = nullptr;   // null: no line
    const char* value = nullptr;
};

// What an answer's head says: the status line, then "Server", "Date",
// "Connection: close", the type and length where given, the lines of a
// document (its dates and caching) where asked, an attachment's name, up to
// two lines of the answer's own (Location, WWW-Authenticate, Allow,
// Retry-After), and a program's header lines. CHttpServer::FormatAnswerHead writes every head the server
// sends, and checks every value once.
struct AnswerHead
{
    explicit AnswerHead(const char* answerStatus) : status(answerStatus) {}
    const char* status;                 // "200 OK": three digits, a blank, the reason (may be empty)
    long long contentLength = -1;       // -1: no length line
    const char* contentType = nullptr;  // null: no type line
    bool document = false;              // Last-Modified, Expires, Cache-Control, Pragma
    bool cacheable = false;             // a document that may be kept (see HeaderFlags::Cacheable)
    time_t lastModified = 0;            // 0: now
    const char* attachment = nullptr;   // a download's file name
    HttpHeaderLine extra[2];
    // Whole header lines of the answer's own, without their CR LF, written
    // after the rest as they are (a CGI program's).
    const std::vector<std::string>* lines = nullptr;
};

constexpr bool HasFlag(HeaderFlags flags, HeaderFlags bit)
{
    return (static_cast<unsigned>(flags) & static_cast<unsigned>(bit)) != 0;
}

constexpr bool HasFlag(StatusFlags flags, StatusFlags bit)
{
    return (static_cast<unsigned>(flags) & static_cast<unsigned>(bit)) != 0;
}

class CHttpServer
{
public:
    // Response header blocks are built in a buffer of this size, terminator included.
    static constexpr int HEADER_BUFFER = 1024;
    // Longest redirect location; a longer one is answered 414.
    static constexpr int MAX_LOCATION = 8192;
    // Longest request log message.
    static constexpr int LOG_MESSAGE_MAX = 1023;
    // Length of an HTTP date, "Sat, 27 Dec 2008 10:00:00 GMT".
    static constexpr int HTTP_DATE_LENGTH = 29;

    // Connections. A connection thread is taken only once a request is
    // complete; waiting for a client (its head, its body, a slow reader of
    // a file, the close) costs no thread: the server's loop holds those
    // connections. At most MAX_CONNECTION_THREADS requests are served at
    // once; complete requests beyond wait in the loop for a thread.
    static constexpr int MAX_CONNECTION_THREADS = 1024;
    // Connections held at once, in every stage (clamped to what the
    // descriptor limit allows); past it, and past MAX_WAITING_BYTES of
    // gathered input, the waiting connections that went longest without
    // progress are closed first.
    static constexpr int MAX_CONNECTIONS = 10000;
    static constexpr long long MAX_WAITING_BYTES = 128LL * 1024 * 1024;
    // The request line and the header lines must be complete within this
    // time in total, whatever the pace of the client.
    static constexpr int HEAD_TIMEOUT_MS = 30000;
    // A POST body must be complete within BODY_TIMEOUT_MS plus one second for
    // every BODY_MIN_BYTES_PER_SECOND bytes of its length, and never takes
    // longer than BODY_MAX_TIMEOUT_MS, whatever the pace of the client.
    static constexpr int BODY_TIMEOUT_MS = 30000;
    static constexpr int BODY_MIN_BYTES_PER_SECOND = 8192;
    static constexpr int BODY_MAX_TIMEOUT_MS = 300000;
    // A client that takes nothing of its answer for SEND_IDLE_MS is dropped;
    // one that pauses for less and then reads on keeps its answer, whatever
    // its size. What bounds a client that keeps taking a little is the
    // allowance: the answers of a connection may wait for the client to take
    // them for SEND_IDLE_MS (or SEND_GRACE_MS, when longer) in total plus one
    // second for every SEND_MIN_BYTES_PER_SECOND bytes sent. Both hold until
    // the kernel has sent the last byte of an answer. Throttled clients read
    // in bursts with pauses of a minute or more, and a reader waiting in the
    // loop costs only a descriptor: the bound on connections, which closes
    // the longest idle first, is what limits them.
    static constexpr int SEND_GRACE_MS = CSocket::SEND_GRACE_MS;
    static constexpr int SEND_MIN_BYTES_PER_SECOND = CSocket::SEND_MIN_BYTES_PER_SECOND;
    static constexpr int SEND_IDLE_MS = 360000;
    // Lingering close: after an answer given before the request's end was
    // read, the client's input is drained (LINGER_BYTES, or the rest of a
    // refused body up to LINGER_BODY_BYTES) for LINGER_MS at most, and no
    // longer than LINGER_IDLE_MS without input, so the close does not reset
    // the answer away before the client has read it.
    static constexpr long long LINGER_BYTES = 1024 * 1024;
    static constexpr long long LINGER_BODY_BYTES = 64LL * 1024 * 1024;
    static constexpr int LINGER_MS = 30000;
    static constexpr int LINGER_IDLE_MS = 5000;
    // Live connections one client address may hold at once by default.
    static constexpr int MAX_CLIENT_CONNECTIONS = 64;
    // The realm a 401 names when no protected resource covers the path, or
    // the path names none: for a malformed "Authorization" header.
    static constexpr const char* DEFAULT_REALM = "ZarnRX";
    // Request and header lines are read into a buffer of this size; a longer
    // line is refused (400 for the request line, 431 for a header line).
    static constexpr int LINE_BUFFER = 1024;
    static constexpr int MAX_HEADER_LINES = 100;
    // Stop ends the input of live connections and gives them this long to
    // end by themselves (to send the answer they are making), then resets
    // their connections and waits at most STOP_WAIT_MS for their threads.
    static constexpr int STOP_GRACE_MS = 1500;
    static constexpr int STOP_WAIT_MS = 3000;

    MimeTable* m_pMimeTable;
    ResourceList* m_pResources;
    CStr m_HostName;            // for redirects when a request names no host
    CStr m_ServerName;          // "Server:" header
    CStrList m_DefaultDocs;     // walked without its cursor
    CLogFile* m_pLog;
    HttpStatusEntry m_Status[HTTP_STATUS_COUNT];
    uint64_t m_nCacheLifetime;  // seconds, for "Expires:" of cacheable responses
    bool m_bThreadStarted;
    bool m_bListening;
    CStr m_HomeDirectory;       // absolute and normalised; empty (nothing served) until set
    CStr m_ListStyleSheet;      // style sheet URL of directory listings
    int m_nBacklog;
    int m_nMaxPostSize;         // bytes
    uint16_t m_nPort;
    TcpListener m_Listener;
    Thread m_AcceptThread;
    int m_MaxThreads = MAX_CONNECTION_THREADS;    // requests served at once at most
    int m_MaxConnections = MAX_CONNECTIONS;       // connections held at once, every stage
    long long m_MaxWaitingBytes = MAX_WAITING_BYTES;   // gathered input of waiting connections
    int m_HeadTimeoutMs = HEAD_TIMEOUT_MS;        // request line and headers, in total
    int m_BodyTimeoutMs = BODY_TIMEOUT_MS;        // a POST body, before the allowance for its length
    int m_SendGraceMs = SEND_GRACE_MS;            // waits for the client to take answers, in all (see SendGraceMs)
    int m_SendMinBytesPerSecond = SEND_MIN_BYTES_PER_SECOND;   // beyond the grace, by bytes sent
    int m_SendIdleMs = SEND_IDLE_MS;              // a client that takes nothing this long is dropped
    int m_LingerMs = LINGER_MS;                   // see LINGER_MS
    int m_LingerIdleMs = LINGER_IDLE_MS;          // see LINGER_MS
    // Live connections of one client address at most; further ones are
    // refused at once with a 503. 0: no limit (behind a reverse proxy, where
    // every client has the proxy's address).
    int m_MaxClientConnections = MAX_CLIENT_CONNECTIONS;
    int m_StopGraceMs = STOP_GRACE_MS;            // see STOP_GRACE_MS
    // For tests: the CGI road calls m_CgiStartHook on the program's runner
    // thread once the program runs, before the service lets go of its own
    // copies of the program's pipe ends, and m_CgiReadHook on the request's
    // thread before each read of the program's output. Set before requests.
    std::function<void()> m_CgiStartHook;
    std::function<void()> m_CgiReadHook;

    CHttpServer();
    ~CHttpServer();
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    // Opens the listening socket on the port (0: one the system picks, see
    // GetListeningPort) with the backlog; true at once when listening.
    bool Listen();
    // Starts the accept thread and the loop of waiting connections once,
    // only while listening; the started flag. Raises the descriptor limit,
    // and lowers m_MaxConnections to what it allows.
    bool StartThread();
    uint16_t GetListeningPort() const { return m_Listener.GetPort(); }
    // Connections held now, in every stage, and those of them that a
    // connection thread serves.
    int GetLiveConnections();
    int GetWorkingConnections();
    // For tests: hook is called on the loop's thread at the end of every
    // round, just before the loop looks whether it is to stop, so that a
    // test can hold the loop there (connections handed to it meanwhile wait
    // in its inbox). Set it before StartThread.
    void SetLoopRoundHook(std::function<void()> hook) { m_LoopRoundHook = std::move(hook); }

    // Stops accepting (the accept thread is woken and joined), closes every
    // connection the loop holds (resetting those whose answer has not all
    // been sent: slow readers are not waited for), ends the input of those
    // on connection threads and gives them a short grace to send their
    // answers (to the last byte), then
    // resets the connections whose answers are not made (their clients see
    // an error, never an answer cut short that passes for whole, nor an
    // empty one closed in order) and waits a few seconds for their threads:
    // at most STOP_GRACE_MS + STOP_WAIT_MS in all. True when no connection is
    // left; only then may the server (and what its handlers use) be freed.
    // The destructor waits for every connection thread to end.
    bool Stop();

    // The road of one connection: AcceptThread takes connections and hands
    // each to a ConnectionThread (its argument: the server and the
    // connection) or to the loop; a connection thread makes the request
    // record once the head is there, checks and dispatches its one request,
    // then ends the connection (or hands it to the loop) and frees the request.
    static void AcceptThread(void* server);
    static void ConnectionThread(void* accepted);

    // Serves one GET request: page handler, virtual directory or file, CGI
    // program, or a file under the home directory.
    void HandleGet(CHttpRequest* request);

    // Dispatch, for both roads (CHttpServerDispatch.cpp).
    // Resource types a POST can reach: virtual directories take none.
    static constexpr int POST_TYPES = CHttpResource::HANDLER | CHttpResource::VFILE | CHttpResource::FILEMAP;
    // The first enabled resource of a type in the mask that the request's
    // normalised path names; null for a path without a normal form.
    CHttpResource* FindRequestResource(const CHttpRequest* request, int typeMask) const;
    // Basic authentication of the resource found for url (decoded and
    // normalised), and of every protected resource whose name covers url.
    // False when refused; the answer (401 or 403) has gone out.
    bool CheckAuthentication(CHttpRequest* request, CHttpResource* resource, const CStr& url);
    // Calls the page handler or runs the program the resource names, once
    // its authentication passed; false (nothing sent) for any other resource.
    bool CallResource(CHttpResource* resource, CHttpRequest* request);

    // Settings. SetHomeDirectory stores an existing directory in its full,
    // absolute form (links resolved); false leaves the target as it was.
    bool SetHomeDirectory(CStr& target, CStr path);
    void SetMaxConnections(int backlog);
    void SetMaxPostSize(int bytes);
    bool SetPort(int port);

    // Resources.
    CHttpResource* AddHandler(const char* url, PageHandler handler, int flags);
    CHttpResource* AddAlias(const char* name, const char* path, const char* arguments, int type, int flags);
    void SetAuth(CHttpResource* resource, const char* user, const char* password);
    void ClearAuth(CHttpResource* resource);
    // The first enabled resource of a type in the mask that answers the URL path.
    CHttpResource* FindResource(int typeMask, const char* url) const;

    static const char* GetMethodName(int method);
    const char* GetMimeType(const CStr& extension) const;

    // Reads a POST body, finds the resource and builds the form fields.
    // False: the caller sends nothing more (an answer may have gone out: 415
    // for a page handler posted another content type than a form, before
    // the body is read; 408 for a body not complete within BodyTimeoutMs;
    // 400 for one cut short). The caller answers a POST whose length is
    // missing or above the largest POST body before this; such a request is
    // refused here unread. A length of 0 is an empty body.
    bool ParseRequest(CHttpResource*& resource, CHttpRequest* request, int typeMask);

    // The byte search of foundation (ByteSearch.h) under the server's name.
    static const char* FindBytes(const void* data, int length, const char* text);

    // Responses.
    // Content lengths are 64-bit: files of 2 GiB and more keep a right length.
    bool SendHeader(CHttpRequest* request, long long contentLength, const char* contentType, const char* attachment,
                    time_t lastModified, HeaderFlags flags);
    // A header as SendHeader's (now, not cacheable) under another status line
    // than "200 OK", such as "504 Gateway Timeout", for a body of the caller's
    // that tells what went wrong. False when the status is empty or unsafe.
    bool SendStatusHeader(CHttpRequest* request, const char* status, long long contentLength, const char* contentType);
    // Answers with a status entry: its custom page under the entry's status
    // line (unless the flags forbid it), else a short page naming the status;
    // the extra line goes with either (left out when its value could end its
    // line). Logs the status text, with the reason when there is one.
    void SendStatus(CHttpRequest* request, HttpStatusEntry* entry, const char* reason, StatusFlags flags,
                    HttpHeaderLine extra = {});
    // "503 Service Unavailable" with a short page saying the service is
    // stopping, for a request the stop keeps from its answer; logs the
    // status with the reason.
    void SendStopping(CHttpRequest* request, const char* reason);
    bool SendAuthRequired(CSocket* socket, CStr realm);
    bool SendRedirect(CSocket* socket, CStr location);
    bool SendNotModified(CSocket* socket);
    // A file's bytes after the caller's header: exactly the size the file had
    // when opened. False when it cannot be opened, a read fails, it shrinks
    // meanwhile or a send fails.
    bool SendFile(CHttpRequest* request, const char* path);
    // A whole "200 OK" answer for a file, from one open: its length and
    // Last-Modified come from that open file, and exactly that many bytes
    // follow, so a file that changes meanwhile cannot break the framing.
    // When the file cannot be opened, nothing is sent ("SEND FILE: File
    // \"%s\" not found" is logged) and the result is false with
    // nothingSent set, so the caller can still answer.
    // With an attachment name, the answer is a download of that name.
    bool SendFileResponse(CHttpRequest* request, const char* path, const char* contentType, HeaderFlags flags,
                          bool* nothingSent = nullptr, const char* attachment = nullptr);
    bool SendData(CHttpRequest* request, const char* data, int length);

    // Directory listings. ListDirectory gives every entry but "." and ".."
    // with a DirectoryEntry as its info (null when the directory cannot be
    // read, or the system refuses to describe its entries, read but not
    // searched: the system's code then in error when given); a link shows
    // its target only when that lies inside the directory and is left out
    // otherwise; an entry gone before its status is left out, one whose
    // status cannot be read otherwise keeps hasStatus false (no size or date
    // on the page), and one of unknown kind besides is left out.
    // FreeDirectoryList frees the list with its records.
    // CompareDirEntries puts directories first, then orders by name without
    // regard to case. SendDirectoryListing answers with the index page of a
    // directory; url is its decoded, normalised URL path without a trailing
    // '/'. A directory that cannot be listed is answered 403 when the system
    // refuses access, else 500, and logged with the directory and the reason.
    static CStrList* ListDirectory(const char* directory, int* error = nullptr);
    static void FreeDirectoryList(CStrList* list);
    static int CompareDirEntries(StrListNode** a, StrListNode** b);
    void SendDirectoryListing(CHttpRequest* request, const char* url, const char* directory);
    // A listing page is made again once it is this old, counted from the end
    // of its scan (or at once when its folder's state changed, or could have
    // changed unseen); the pages kept together hold at most these bytes and
    // pages.
    static constexpr uint64_t LISTING_MAX_AGE_MS = 1000;
    static constexpr size_t LISTING_CACHE_BYTES = 32 * 1024 * 1024;
    static constexpr size_t LISTING_CACHE_PAGES = 64;
    // For tests: hook is called on the scanning thread after the folder's
    // state is read for a page and before its scan, with the folder, while
    // that page's other readers wait for it; the scanned hook likewise once
    // the page is made and before it is kept. clock gives the milliseconds
    // that pages' ages count (Clock::TickMs unless set); the real clock the
    // nanoseconds since 1970 that a folder's times are judged by
    // (Clock::RealTimeNs unless set). Set them before any listing is asked
    // for. ListingPageReaders counts the threads that hold or wait for the
    // page of a folder and URL; ListingCachePages the pages the cache holds.
    void SetListingScanHook(std::function<void(const char* directory)> hook);
    void SetListingScannedHook(std::function<void(const char* directory)> hook);
    void SetListingClock(std::function<uint64_t()> clock);
    void SetListingRealClock(std::function<long long()> nowNs);
    int ListingPageReaders(const char* url, const char* directory);
    size_t ListingCachePages();

    // Writes the head of an answer into out. False when a value could end
    // its line or is malformed, or the head is longer than HEADER_BUFFER - 1
    // bytes besides its own lines; problem then names which.
    bool FormatAnswerHead(const AnswerHead& head, std::string& out, const char** problem = nullptr) const;
    // The short page of a status answer without a page of its own: the
    // status and one sentence on it (message, or the status's own), and the
    // note when one is given (plain text).
    std::string StatusPage(const char* status, const char* message = nullptr, const char* note = nullptr) const;

    // The current time as HTTP date, in storage of the calling thread; the
    // time itself goes to out when given.
    static const char* GetHttpDate(time_t* out);
    // t as HTTP date into out (HTTP_DATE_LENGTH + 1 bytes); false when t
    // cannot be converted (out is then empty).
    static bool FormatHttpDate(time_t t, char* out);

    // Writes "HTTP (client): message". Control bytes of the message are written
    // escaped, so a request value cannot start a line of its own.
    bool LogRequest(uint32_t clientAddress, const char* format, ...);
    bool LogRequestV(uint32_t clientAddress, const char* format, va_list args);

private:
    // The request fuzzer and the head scanner's tests drive one connection's road directly.
    friend struct HttpServerRoadAccess;

    // FormatHttpDate without the thread's memo of recent dates.
    static bool FormatHttpDateOnce(time_t t, char* out);
    // A header block into out; a negative content length leaves its line out,
    // the extra line comes last. False (logged) when a value is unsafe or the
    // block is too long.
    bool FormatHeaderBlock(CHttpRequest* request, const char* status, long long contentLength,
                           const char* contentType, const char* attachment, time_t lastModified,
                           HeaderFlags flags, std::string& out, HttpHeaderLine extra = {});
    bool SendHeaderBlock(CHttpRequest* request, const char* status, long long contentLength,
                         const char* contentType, const char* attachment, time_t lastModified,
                         HeaderFlags flags);
    enum class FileAnswer
    {
        Sent,
        NotOpened,   // nothing went out
        Failed,      // logged; part of the answer may have gone out
    };
    // One open of the file; with a status line, the header goes first, in
    // the same send as the first block of the file.
    FileAnswer SendFileAnswer(CHttpRequest* request, const char* status, const char* path,
                              const char* contentType, HeaderFlags flags, HttpHeaderLine extra = {},
                              const char* attachment = nullptr);
    // The entry's status with the short page of StatusPage (message: its
    // sentence instead of the status's own).
    bool SendBareStatus(CHttpRequest* request, const HttpStatusEntry* entry, HttpHeaderLine extra,
                        const char* message = nullptr);
    // The value of a "WWW-Authenticate" line asking for Basic credentials of the realm.
    static std::string BasicChallenge(const CStr& realm);
    // Answers outside the status table (408, 415, 431, 501), without a custom page.
    void SendStatusText(CHttpRequest* request, const char* status, const char* reason);

    // The connection road (CHttpServerConnection.cpp).
    enum class HeadResult
    {
        Complete,   // request line and headers read
        Answered,   // refused with an answer (400, 401, 405, 431, 505)
        Dropped,    // nothing to answer: no request line, or timed out
    };
    void AcceptConnections();
    void StartConnection(TcpSocket& client, uint32_t address, uint16_t port);
    // The connections on connection threads; m_LiveMutex held.
    void ListWorking(HttpConnection* connection);
    void UnlistWorking(HttpConnection* connection);
    // Runs a listed connection's next stage on a connection thread; closed
    // when no thread starts.
    void RunOnThread(HttpConnection* connection);
    void HandToLoop(HttpConnection* connection);
    // Counts a new connection of the address; false (nothing counted) when
    // the address holds its whole share already, with logRefusal set for the
    // first refusal since it last held less. m_LiveMutex held.
    bool TakeClientShare(uint32_t address, bool& logRefusal);
    // Gives a connection's share back; m_LiveMutex held.
    void ReleaseClientShare(uint32_t address);
    void RefuseConnection(TcpSocket& client, uint32_t address, bool log, const char* why);
    void Work(HttpConnection* connection);
    // Receives what has come of a head without waiting (CHttpServerLoop.cpp):
    // Waiting for more, Ready (complete, bad, or cut by the close), or Closed
    // (the client left before a request line began).
    enum class HeadGathered
    {
        Waiting,
        Ready,
        Closed,
    };
    HeadGathered ReceiveHead(HttpConnection* connection, char* scratch, size_t size);
    // The request record of a connection whose head has come, its socket
    // holding the bytes gathered.
    CHttpRequest* OpenRequest(HttpConnection* connection);
    // The road of one request up to its answer; true when the request was
    // read to its end (its head, and its body if it declared one). When its
    // POST body is not all there yet and the input is held (gathered by the
    // loop), nothing is answered: *bodyFor is set to the resource the body
    // goes to, and FinishPost takes the road up once the loop has it.
    bool ServeConnection(CHttpRequest* request, CHttpResource** bodyFor = nullptr);
    HeadResult ReadRequestHead(CHttpRequest* request);
    HeadResult ReadRequestLine(CHttpRequest* request, char* line);
    HeadResult ReadHeaderLine(CHttpRequest* request, char* line);
    void RefuseHead(CHttpRequest* request, const char* reason);
    bool CheckBodyFraming(CHttpRequest* request);
    bool HandlePost(CHttpRequest* request, CHttpResource** bodyFor);
    bool FinishPost(CHttpRequest* request, CHttpResource* resource);
    void RefusePost(CHttpRequest* request, CHttpResource* resource);
    bool NamesLocalPath(CHttpResource* resource, const CStr& url);
    // How long a POST body of this length may take in total.
    int BodyTimeoutMs(long long length) const;
    // The answers' waits in all before the allowance for the bytes sent:
    // never shorter than the idle time, so that only the idle rule judges a
    // single pause.
    int SendGraceMs() const { return m_SendGraceMs > m_SendIdleMs ? m_SendGraceMs : m_SendIdleMs; }
    // The end of a request on its thread: the connection closes, or goes to
    // the loop to send a file's rest or to linger. inputRead: the request
    // was read to its end.
    void EndConnection(HttpConnection* connection, CHttpRequest* request, bool inputRead);
    // Closes a connection for good and uncounts it.
    void CloseConnection(HttpConnection* connection);
    // The log line of an answer cut by a failed send, after sent bytes.
    void LogSendFailure(uint32_t address, CSocket::SendFailure failure, uint64_t sent);
    void ShutdownConnections(TcpSocket::ShutdownMode mode);
    // Resets every connection a thread still serves: its answer was not
    // made in time, and its client must not take what came for a whole one.
    void AbortConnections();
    bool WaitForConnections(int timeoutMs);

    // The loop of waiting connections (CHttpServerLoop.cpp).
    struct WaitLoop;
    bool StartLoop();
    void StopLoop();
    static void LoopThread(void* server);
    void RunLoop();
    // Hands a connection to the loop, from any thread; m_LiveMutex held.
    // False when the loop has stopped (the caller closes the connection).
    bool GiveToLoop(HttpConnection* connection);
    // Wakes the loop; m_LiveMutex held.
    void WakeLoop();
    void TakeInbox();
    void CloseInLoop(HttpConnection* connection);
    void ResetInLoop(HttpConnection* connection);
    void Adopt(HttpConnection* connection);
    void OnReady(HttpConnection* connection, bool readable, bool writable, bool failed);
    void GatherHead(HttpConnection* connection);
    void GatherBody(HttpConnection* connection);
    void SendRest(HttpConnection* connection, bool failed);
    bool KernelSentAll(HttpConnection* connection, bool failed);
    void Drain(HttpConnection* connection);
    void BeginLingering(HttpConnection* connection);
    void MakeReady(HttpConnection* connection);
    void DispatchReady();
    void CheckDeadlines();
    bool SendingProgressed(HttpConnection* connection);
    void Shed();
    void Progress(HttpConnection* connection);
    void Account(HttpConnection* connection);
    void Release(HttpConnection* connection);
    void Unwatch(HttpConnection* connection);
    // Whether the loop has been asked to stop; on the loop's thread.
    bool LoopStopAsked() const;
    std::function<void()> m_LoopRoundHook;

    // ParseRequest for the resource already found (null: none), in
    // CHttpServerForm.cpp: BeginPostBody, then TakeForm.
    bool ReadForm(CHttpResource* resource, CHttpRequest* request);
    // A POST's first step: logs it and refuses (415) a content type that a
    // page handler does not read, before any byte of the body is read.
    bool BeginPostBody(CHttpResource* resource, CHttpRequest* request);
    // Reads the POST body within its deadline (408 when it is late, 400
    // when cut short), or takes the query, and builds the form fields.
    bool TakeForm(CHttpResource* resource, CHttpRequest* request);
    // Dispatch (CHttpServerDispatch.cpp).
    // Logs "GET: Invalid path" (or POST) and answers 403.
    void RefuseInvalidPath(CHttpRequest* request);
    // A malformed "Authorization" header, before the rest of the head is
    // read: 401 with the challenge of the realm the path would be asked for.
    void RefuseCredentials(CHttpRequest* request);
    void CallHandler(CHttpResource* resource, CHttpRequest* request);
    // Fills the request's server address (once) for a handler or program.
    void ReadServerAddress(CHttpRequest* request);
    // The GET road (CHttpServerGet.cpp).
    bool ServeDirectory(CHttpRequest* request, CHttpResource* resource, const CStr& url, const CStr& local);
    void ServeFile(CHttpRequest* request, const CStr& local, const FileStatus& status);

    // What the accept thread, the loop and the connection threads share,
    // under one lock: the counts, the connections on threads, the loop's
    // inbox and how many complete requests wait in it for a thread.
    Mutex m_LiveMutex;
    Event m_ConnectionEnded;           // set whenever a connection ends
    Event m_StopRequested{true};       // wakes the accept thread's pauses
    HttpConnection* m_pWorkingHead = nullptr;
    int m_LiveCount = 0;               // connections held, every stage
    int m_WorkingCount = 0;            // of them, on connection threads
    int m_ReadyWaiting = 0;            // complete requests the loop holds for a thread
    int m_ShedWanted = 0;              // connections the loop should close to make room
    bool m_bLoopOpen = false;          // the loop takes connections
    std::vector<HttpConnection*> m_Inbox;
    WaitLoop* m_pLoop = nullptr;       // the loop thread's own state
    // Listing pages made lately (CHttpServerListing.cpp).
    struct ListingCache;
    ListingCache* m_pListings = nullptr;
    // The page of a folder's listing, from the cache or made now; null when
    // the folder cannot be read, with the system's code in error.
    std::shared_ptr<const std::string> ListingPage(const char* url, const char* directory, int& error);
    std::shared_ptr<const std::string> MakeListingPage(const char* url, const char* directory, int& error);
    // Drops the least recently used pages past the cache's bounds, never
    // keep nor a page that a reader holds or waits for; with the cache's
    // mutex held.
    void TrimListingCache(const void* keep);
    static ListingCache* NewListingCache();
    void DeleteListingCache();
    Thread m_LoopThread;
    // Live connections by client address (IPv4, network order), and whether
    // a refusal was logged since the address last held fewer than its share.
    struct ClientShare
    {
        int live = 0;
        bool refusalLogged = false;
    };
    std::unordered_map<uint32_t, ClientShare> m_ClientShares;
    std::atomic<bool> m_Stopping{false};
    // Connection threads, kept a moment after their connection for the next
    // one; made when the accept thread starts, freed by the destructor.
    ThreadCache* m_pConnectionThreads = nullptr;
};
