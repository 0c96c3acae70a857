// The road of one connection, top to bottom: listening, the accept thread, one
// thread per connection, the request line and header lines (RFC 7230 section 3),
// the POST road, the hand-over to HandleGet, and the end of the connection.
// Safety rules kept here:
//   1. Every exit of a connection thread, answered or not, thrown or timed out,
//      goes through EndConnection: the socket is closed and the request freed.
//   2. The request line and headers must be complete within m_HeadTimeoutMs in
//      total; a line longer than the line buffer is refused (400, 431), never
//      split into pieces that would read as lines of their own. A POST body
//      must be complete within m_BodyTimeoutMs plus one second for every
//      BODY_MIN_BYTES_PER_SECOND bytes of its length (BODY_MAX_TIMEOUT_MS at
//      most), however slowly it trickles in; past that it is answered 408.
//      The other way, the answers of a connection may wait for the client to
//      take them m_SendGraceMs in all plus one second for every
//      m_SendMinBytesPerSecond bytes sent; a client that reads slower loses
//      the connection (CSocket::Send).
//   3. The request path is percent-decoded exactly once, here, and normalised
//      once, and both forms are kept on the request for every later step; a
//      decoded path holding a NUL, a control byte or '\' is refused with 403.
//   4. No body is read or allocated beyond the POST limit; an oversized body
//      is drained only up to a bounded amount before the 413 answer. A body
//      framed in a way the server does not read is refused before any of it
//      is read: "Transfer-Encoding" (501; 400 beside a "Content-Length") and
//      "Content-Length" lines that differ (400).
//   5. At most m_MaxThreads connection threads live at once; Stop shuts the
//      live connections down and the server waits for their threads before it
//      is freed, so no thread ever uses a deleted server. A connection counts
//      from its accept; its thread lists it, and one listed after a stop
//      began ends without reading.
//   6. One client address holds at most m_MaxClientConnections of those
//      threads (0: no limit). The accept thread refuses a connection over its
//      address's share at once: a short 503 sent without waiting and without
//      reading the request, then the close; it never waits on one host's
//      connections. Limits: many addresses together can still fill every
//      thread (rule 2 then bounds how long each is held), and behind a
//      reverse proxy every client has the proxy's address, so there the share
//      must be 0 and the proxy must limit its clients.
//   7. Every request that names a method gets an answer: another method than
//      GET or POST is answered 405 with "Allow: GET, POST"; a POST that
//      nothing takes is answered 404, or 405 with "Allow: GET" where a GET
//      would find a file or directory; a form of another content type for a
//      page handler is answered 415.
//   8. No answer is lost to a reset at the close: where the request was not
//      read to its end (the answer went out before its body, or its head was
//      refused) or input waits behind it, the sending side is shut first and
//      the input drained, LINGER_BYTES and LINGER_MS at most.
#include "CHttpServer.h"

#include "Ascii.h"
#include "CHttpRequest.h"
#include "CLogFile.h"
#include "CSocket.h"
#include "Clock.h"
#include "FileSystem.h"
#include "FormFieldList.h"
#include "JoinPath.h"
#include "PathUnder.h"
#include "ThreadCache.h"

#include <cstring>
#include <mutex>
#include <string>

namespace
{

// Connection threads are many and do little: small stacks, larger under the
// sanitizers, whose frames are much bigger.
#if defined(__SANITIZE_ADDRESS__)
const size_t CONNECTION_STACK = 1024 * 1024;
#else
const size_t CONNECTION_STACK = 256 * 1024;
#endif
// Starting a thread costs more than serving a small file: a thread whose
// connection has ended waits this long for the next one, up to this many.
const int IDLE_CONNECTION_THREADS = 256;
const int IDLE_THREAD_MS = 2000;

// Pause before accepting again after a failure that can pass (out of descriptors).
const int ACCEPT_RETRY_MS = 100;
// An oversized POST body is read and dropped up to this much before the 413.
const int POST_DRAIN_BYTES = 64 * 1024;
const int POST_DRAIN_MS = 3000;
// Lingering close: unread input is drained this long at most after the answer.
const int LINGER_BYTES = 1024 * 1024;
const int LINGER_MS = 1000;
// The socket's receive time-out once the head is read (POST bodies).
const int BODY_TIMEOUT_SECONDS = CSocket::DEFAULT_TIMEOUT;
// The answer to a connection over its address's share: short enough to go out
// in one send on a fresh connection, without waiting.
const char SHARE_REFUSAL[] = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                             "Content-Length: 40\r\n\r\nToo many connections from this address.\n";
// The methods the server takes, for the "Allow" line of a 405 (RFC 9110
// section 15.5.6).
const char ALLOWED_METHODS[] = "GET, POST";
// Input already waiting on a refused connection is read and dropped up to
// this much, so the close is less likely to reset the answer away.
const int REFUSAL_DRAIN_BYTES = 16 * 1024;

// Reads and drops input until the peer closes, maxBytes are gone or the time
// is up.
void DrainInput(CSocket* socket, int maxBytes, int timeoutMs)
{
    const uint64_t start = Clock::TickMs();
    long long total = 0;
    while (total < maxBytes && socket->FillWithin(start, timeoutMs))
    {
        uint32_t unread = socket->GetUnreadCount();
        socket->Skip(static_cast<int>(unread));
        total += unread;
    }
}

enum class LineRead
{
    Line,      // a whole line, or the last bytes before the peer closed
    TooLong,   // no line feed within the buffer
    Closed,    // nothing before the peer closed
    TimedOut,  // the head's time ran out
};

// One line up to its LF into buffer (size bytes, terminator included), cut at
// its first CR or LF, within the head's deadline.
LineRead ReadLine(CSocket* socket, char* buffer, int size, uint64_t start, int timeoutMs, bool& hasNul)
{
    int n = 0;
    for (;;)
    {
        if (!socket->FillWithin(start, timeoutMs))
        {
            if (socket->TimedOut())
                return LineRead::TimedOut;
            if (n == 0)
                return LineRead::Closed;
            break;
        }
        int c = socket->ReadByte();
        if (c == '\n')
            break;
        if (n == size - 1)
            return LineRead::TooLong;
        if (c == 0)
            hasNul = true;
        buffer[n++] = static_cast<char>(c);
    }
    buffer[n] = '\0';
    char* end = strpbrk(buffer, "\r\n");
    if (end)
        *end = '\0';
    return LineRead::Line;
}

// The next word of a line: skips blanks, returns its start and ends it with a
// NUL; null when the line has no more words.
char* NextWord(char*& p)
{
    while (Ascii::IsBlank(*p))
        p++;
    if (!*p)
        return nullptr;
    char* word = p;
    while (*p && !Ascii::IsBlank(*p))
        p++;
    if (*p)
        *p++ = '\0';
    return word;
}

// The value of a header line without the blanks around it.
char* TrimValue(char* value)
{
    while (Ascii::IsBlank(*value))
        value++;
    char* end = value + strlen(value);
    while (end > value && Ascii::IsBlank(end[-1]))
        *--end = '\0';
    return value;
}

bool HeaderIs(const char* name, size_t length, const char* wanted)
{
    return strlen(wanted) == length && Ascii::EqualNoCase(name, wanted, length);
}

}   // namespace

// ---------------------------------------------------------------------------
// Listening and accepting

bool CHttpServer::Listen()
{
    if (m_bListening)
        return true;
    m_Stopping = false;
    m_StopRequested.Reset();
    m_bListening = m_Listener.Listen(0, m_nPort, m_nBacklog);
    return m_bListening;
}

bool CHttpServer::StartThread()
{
    if (m_bThreadStarted)
        return true;
    if (!m_bListening)
        return false;
    if (!m_pConnectionThreads)
        m_pConnectionThreads = new ThreadCache(CONNECTION_STACK, IDLE_CONNECTION_THREADS, IDLE_THREAD_MS);
    m_bThreadStarted = m_AcceptThread.Start(AcceptThread, this);
    return m_bThreadStarted;
}

void CHttpServer::AcceptThread(void* server)
{
    static_cast<CHttpServer*>(server)->AcceptConnections();
}

// The one serial stage of the road: it only accepts and hands over. Everything
// else of a connection (its request, socket buffer and local address) is made
// on the connection's own thread.
void CHttpServer::AcceptConnections()
{
    bool room = false;   // known to be below m_MaxThreads since the last count
    while (!m_Stopping)
    {
        if (!room && !WaitForRoom())
            return;
        room = false;
        TcpSocket client;
        uint32_t address = 0;
        uint16_t port = 0;
        switch (m_Listener.Accept(client, -1, &address, &port))
        {
        case TcpListener::Accepted:
            room = StartConnection(client, address, port);
            break;
        case TcpListener::Failed:
            // Out of descriptors or memory: the connection stays in the
            // backlog until some are free again.
            m_pLog->Write("ERROR: Unable to accept a connection; retrying");
            m_StopRequested.Wait(ACCEPT_RETRY_MS);
            break;
        case TcpListener::TimedOut:
            break;
        case TcpListener::Stopped:
            return;
        }
    }
}

// Waits until fewer than m_MaxThreads connections live; false once stopping.
bool CHttpServer::WaitForRoom()
{
    while (!m_Stopping)
    {
        {
            std::lock_guard<Mutex> lock(m_LiveMutex);
            if (m_LiveCount < m_MaxThreads)
                return true;
        }
        m_ConnectionEnded.Wait(200);
    }
    return false;
}

// What the accept thread hands to a connection thread, by value.
struct CHttpServer::AcceptedConnection
{
    CHttpServer* server;
    SocketHandle socket;
    uint32_t address;   // the peer's, as accept gave it
    uint16_t port;
};

// Counts the connection (one lock: its address's share, the live count, and
// whether there is room for the next) and wakes a thread for it. True when
// another connection may be accepted at once.
bool CHttpServer::StartConnection(TcpSocket& client, uint32_t address, uint16_t port)
{
    bool taken = false;
    bool logRefusal = false;
    bool room = false;
    {
        std::lock_guard<Mutex> lock(m_LiveMutex);
        taken = TakeClientShare(address, logRefusal);
        if (taken)
            m_LiveCount++;   // before the thread runs: it may end before RunCopy returns
        room = m_LiveCount < m_MaxThreads;
    }
    if (!taken)
    {
        RefuseConnection(client, address, logRefusal);
        return room;
    }
    static_assert(sizeof(AcceptedConnection) <= ThreadCache::JOB_DATA_BYTES, "a connection fits in a job");
    const AcceptedConnection accepted{this, client.Release(), address, port};
    if (m_pConnectionThreads->RunCopy(ConnectionThread, &accepted, sizeof(accepted)))
        return room;
    m_pLog->Write("ERROR: Unable to start a connection thread");
    TcpSocket closing(accepted.socket);
    closing.Close();
    std::lock_guard<Mutex> lock(m_LiveMutex);
    ReleaseClientShare(address);
    m_LiveCount--;
    m_ConnectionEnded.Set();
    return m_LiveCount < m_MaxThreads;
}

// Called with m_LiveMutex held.
bool CHttpServer::TakeClientShare(uint32_t address, bool& logRefusal)
{
    ClientShare& share = m_ClientShares[address];
    logRefusal = false;
    if (m_MaxClientConnections > 0 && share.live >= m_MaxClientConnections)
    {
        // Once each time the share fills, so a flood of refusals is one line.
        logRefusal = !share.refusalLogged;
        share.refusalLogged = true;
        return false;
    }
    share.live++;
    return true;
}

// Called with m_LiveMutex held.
void CHttpServer::ReleaseClientShare(uint32_t address)
{
    auto found = m_ClientShares.find(address);
    if (found == m_ClientShares.end())
        return;
    ClientShare& share = found->second;
    if (--share.live <= 0)
        m_ClientShares.erase(found);
    else if (share.live < m_MaxClientConnections)
        share.refusalLogged = false;
}

// The accept thread's refusal: one send that cannot block on a fresh
// connection, the input already there read without waiting, then the close.
void CHttpServer::RefuseConnection(TcpSocket& client, uint32_t address, bool log)
{
    if (log)
        LogRequest(address, "503 Service Unavailable (%d connections from this address)", m_MaxClientConnections);
    client.SendAll(SHARE_REFUSAL, static_cast<int>(sizeof(SHARE_REFUSAL) - 1), 0);
    client.Shutdown(TcpSocket::ShutdownSend);
    char buffer[4096];
    int drained = 0;
    while (drained < REFUSAL_DRAIN_BYTES && client.WaitReadable(0) == TcpSocket::WaitReady)
    {
        int n = client.Receive(buffer, sizeof(buffer));
        if (n <= 0)
            break;
        drained += n;
    }
    client.Close();
}

int CHttpServer::GetLiveConnections()
{
    std::lock_guard<Mutex> lock(m_LiveMutex);
    return m_LiveCount;
}

// ---------------------------------------------------------------------------
// One connection

void CHttpServer::ConnectionThread(void* argument)
{
    const AcceptedConnection accepted = *static_cast<const AcceptedConnection*>(argument);
    CHttpServer* server = accepted.server;
    CHttpRequest* request = server->OpenConnection(accepted);
    if (!request)
        return;
    bool inputRead = false;
    try
    {
        inputRead = server->ServeConnection(request);
    }
    catch (...)
    {
        // Handlers and the POST road catch their own; nothing else may end
        // the thread without its clean-up.
    }
    server->EndConnection(request, inputRead);
}

// The request record and socket of an accepted connection, joined to the live
// list; null (the connection closed and uncounted) without memory for them.
CHttpRequest* CHttpServer::OpenConnection(const AcceptedConnection& accepted)
{
    CHttpRequest* request = nullptr;
    try
    {
        request = new CHttpRequest;
        request->m_pSocket = new CSocket(accepted.socket);
        request->m_pSocket->SetSendAllowance(m_SendGraceMs, m_SendMinBytesPerSecond);
    }
    catch (...)
    {
        delete request;
        TcpSocket closing(accepted.socket);
        std::lock_guard<Mutex> lock(m_LiveMutex);
        ReleaseClientShare(accepted.address);
        m_LiveCount--;
        m_ConnectionEnded.Set();
        return nullptr;
    }
    request->m_pServer = this;
    request->m_nClientAddress = accepted.address;
    request->m_nClientPort = accepted.port;

    // Counted by the accept thread, listed here: a stop that swept the list
    // before this sets m_Stopping first, and ServeConnection sees it.
    std::lock_guard<Mutex> lock(m_LiveMutex);
    request->m_pLiveNext = m_pLiveHead;
    if (m_pLiveHead)
        m_pLiveHead->m_pLivePrev = request;
    m_pLiveHead = request;
    return request;
}

// True when the request was read to its end: its head to the blank line and
// its body, if it declared one.
bool CHttpServer::ServeConnection(CHttpRequest* request)
{
    if (m_Stopping || ReadRequestHead(request) != HeadResult::Complete || m_Stopping)
        return false;
    if (request->m_nMethod == CHttpRequest::METHOD_NONE)
        return false;   // nothing, or an empty first line: no answer
    if (!CheckBodyFraming(request))
        return false;
    const bool noBody = request->m_nContentLength == 0;

    if (!request->TakeTarget())
    {
        RefuseInvalidPath(request);
        return noBody;
    }
    request->m_pSocket->SetTimeout(BODY_TIMEOUT_SECONDS);

    if (request->m_nMethod == CHttpRequest::METHOD_GET)
    {
        HandleGet(request);
        return noBody;   // a GET's body is never read
    }
    return HandlePost(request);
}

CHttpServer::HeadResult CHttpServer::ReadRequestHead(CHttpRequest* request)
{
    CSocket* socket = request->m_pSocket;
    const uint64_t start = Clock::TickMs();
    char line[LINE_BUFFER];
    for (int lines = 0;; lines++)
    {
        bool hasNul = false;
        LineRead read = ReadLine(socket, line, sizeof(line), start, m_HeadTimeoutMs, hasNul);
        const bool requestLine = request->m_nMethod == CHttpRequest::METHOD_NONE;
        if (read == LineRead::TimedOut)
        {
            LogRequest(request->m_nClientAddress, "Request not complete in time");
            return HeadResult::Dropped;
        }
        if (read == LineRead::Closed)
            return HeadResult::Complete;   // what was read so far is dispatched
        if (read == LineRead::Line && !hasNul && !line[0])
            return HeadResult::Complete;   // the blank line ends the head
        if (read == LineRead::TooLong || hasNul || (!requestLine && lines > MAX_HEADER_LINES))
        {
            if (requestLine || hasNul)
                SendStatus(request, &m_Status[HTTP_STATUS_400], requestLine ? "Request line" : "Header line",
                           StatusFlags::NoCustomPage);
            else
                SendStatusText(request, "431 Request Header Fields Too Large", nullptr);
            return HeadResult::Answered;
        }

        if (requestLine)
        {
            char* p = line;
            char* method = NextWord(p);
            char* target = NextWord(p);
            if (!method || !target)
                return HeadResult::Dropped;
            if (CStr(method).CompareNoCase("GET") == 0)
                request->m_nMethod = CHttpRequest::METHOD_GET;
            else if (CStr(method).CompareNoCase("POST") == 0)
                request->m_nMethod = CHttpRequest::METHOD_POST;
            else
            {
                SendStatus(request, &m_Status[HTTP_STATUS_405], method, StatusFlags::None,
                           {"Allow", ALLOWED_METHODS});
                return HeadResult::Answered;
            }
            request->m_Path = target;
            continue;
        }
        if (ReadHeaderLine(request, line) != HeadResult::Complete)
            return HeadResult::Answered;
    }
}

// One header line; only the headers the server or its handlers use are kept.
CHttpServer::HeadResult CHttpServer::ReadHeaderLine(CHttpRequest* request, char* line)
{
    char* colon = strchr(line, ':');
    if (!colon || colon == line)
        return HeadResult::Complete;
    const char* name = line;
    const size_t length = static_cast<size_t>(colon - line);
    char* value = TrimValue(colon + 1);
    const bool get = request->m_nMethod == CHttpRequest::METHOD_GET;
    const bool post = request->m_nMethod == CHttpRequest::METHOD_POST;

    if (HeaderIs(name, length, "Authorization"))
    {
        char* p = value;
        char* scheme = NextWord(p);
        char* credentials = NextWord(p);
        const bool basic = credentials && HeaderIs(scheme, strlen(scheme), "Basic");
        CStr decoded(credentials);
        if (basic)
            decoded.Base64Decode();
        int separator = decoded.FindChar(':');
        if (!basic || separator < 0 || decoded.HasNul())
        {
            RefuseCredentials(request);
            return HeadResult::Answered;
        }
        request->m_User = decoded.Left(separator);
        request->m_Password = decoded.Mid(separator + 1);
    }
    else if (HeaderIs(name, length, "Host"))
    {
        char* p = value;
        if (char* host = NextWord(p))
            request->m_Host = host;
    }
    else if (HeaderIs(name, length, "Accept"))
        request->m_Accept = value;
    else if (HeaderIs(name, length, "Accept-Language"))
        request->m_AcceptLanguage = value;
    else if (HeaderIs(name, length, "Connection"))
        request->m_Connection = value;
    else if (HeaderIs(name, length, "Cookie"))
        request->m_Cookie = value;
    else if (HeaderIs(name, length, "Referer"))
        request->m_Referer = value;
    else if (HeaderIs(name, length, "Origin"))
        request->m_Origin = value;
    else if (HeaderIs(name, length, "User-Agent"))
        request->m_UserAgent = value;
    else if (get && HeaderIs(name, length, "If-Modified-Since"))
        request->m_IfModifiedSince = CHttpRequest::ParseHttpDate(value);
    else if (HeaderIs(name, length, "Content-Length"))
    {
        // Read for every method: whatever the method, lines that differ make
        // the end of the request unknowable.
        const int contentLength = CHttpRequest::ParseContentLength(value);
        if (request->m_HasContentLength && contentLength != request->m_nContentLength)
            request->m_ContentLengthsDiffer = true;
        request->m_HasContentLength = true;
        request->m_nContentLength = contentLength;
    }
    else if (HeaderIs(name, length, "Transfer-Encoding"))
        request->m_HasTransferEncoding = true;
    else if (post && HeaderIs(name, length, "Content-Type"))
        request->SetContentType(value);
    else if (post && HeaderIs(name, length, "Expect"))
        request->m_ExpectContinue = CStr(value).CompareNoCase("100-continue") == 0;
    return HeadResult::Complete;
}

// The server reads bodies by their length alone (RFC 7230 section 3.3.3): a
// transfer coding, or lengths that disagree, are refused before any body byte
// is read, so no byte of chunk framing ever reaches a handler or a program.
bool CHttpServer::CheckBodyFraming(CHttpRequest* request)
{
    if (request->m_HasTransferEncoding && !request->m_HasContentLength)
        SendStatusText(request, "501 Not Implemented", "Transfer-Encoding");
    else if (request->m_HasTransferEncoding)
        SendStatus(request, &m_Status[HTTP_STATUS_400], "Transfer-Encoding with Content-Length",
                   StatusFlags::NoCustomPage);
    else if (request->m_ContentLengthsDiffer)
        SendStatus(request, &m_Status[HTTP_STATUS_400], "Content-Length lines differ", StatusFlags::NoCustomPage);
    else
        return true;
    return false;
}

// ---------------------------------------------------------------------------
// Answers outside the status table

void CHttpServer::SendStatusText(CHttpRequest* request, const char* status, const char* reason)
{
    HttpStatusEntry entry;
    entry.m_Status = status;
    SendStatus(request, &entry, reason, StatusFlags::NoCustomPage);
}

// ---------------------------------------------------------------------------
// The POST road

// True when the body was read whole.
bool CHttpServer::HandlePost(CHttpRequest* request)
{
    const int length = request->m_nContentLength;
    if (length == 0)
    {
        SendStatus(request, &m_Status[HTTP_STATUS_411], "POST", StatusFlags::None);
        return false;
    }
    if (length < 0 || length > m_nMaxPostSize)
    {
        // Too large (or too large to hold): a bounded part is read and
        // dropped, then the bare 413 line, never the custom page.
        DrainInput(request->m_pSocket, length > 0 && length < POST_DRAIN_BYTES ? length : POST_DRAIN_BYTES,
                   POST_DRAIN_MS);
        SendStatus(request, &m_Status[HTTP_STATUS_413], "POST", StatusFlags::NoCustomPage);
        return false;
    }

    bool bodyRead = false;
    try
    {
        if (request->m_NormalPath.IsEmpty())
        {
            RefuseInvalidPath(request);
            return false;
        }
        // Authentication comes first, so a protected resource is refused
        // before its body is read.
        CHttpResource* resource = FindRequestResource(request, POST_TYPES);
        if (!CheckAuthentication(request, resource, request->m_NormalPath))
            return false;
        if (!resource || !resource->TakesForm())
        {
            RefusePost(request, resource);
            return false;
        }
        if (request->m_ExpectContinue)
            request->m_pSocket->Send("HTTP/1.1 100 Continue\r\n\r\n");

        bodyRead = ReadForm(resource, request);
        if (bodyRead)
            CallResource(resource, request);
    }
    catch (...)
    {
        SendStatus(request, &m_Status[HTTP_STATUS_500], nullptr, StatusFlags::None);
    }
    return bodyRead;
}

// A POST that no page handler or program takes, refused before its body is
// read: 405 where a GET would find a file or a directory, else 404 (with the
// custom page where one is set, as for a disabled page handler's form).
void CHttpServer::RefusePost(CHttpRequest* request, CHttpResource* resource)
{
    LogRequest(request->m_nClientAddress, "POST \"%s\"", request->m_Path.Str());
    if (NamesLocalPath(resource, request->m_NormalPath))
        SendStatus(request, &m_Status[HTTP_STATUS_405], "POST", StatusFlags::None, {"Allow", "GET"});
    else
        SendStatus(request, &m_Status[HTTP_STATUS_404], nullptr, StatusFlags::None);
}

// Whether a GET of the normalised url would find a file or a directory: the
// mapping of the GET road (a plain virtual file, a virtual directory's
// folder, or the home directory), its links resolved under the root.
bool CHttpServer::NamesLocalPath(CHttpResource* resource, const CStr& url)
{
    if (m_HomeDirectory.IsEmpty())
        return false;   // nothing is served
    if (resource && resource->m_nType == CHttpResource::VFILE)
        return true;
    CStr root = m_HomeDirectory;
    CStr local = m_HomeDirectory;
    bool rootIsFull = true;
    CHttpResource* folder = url.GetLength() > 1 ? FindResource(CHttpResource::VDIR, url.Str()) : nullptr;
    if (folder)
    {
        rootIsFull = !folder->m_FullPath.IsEmpty();
        root = rootIsFull ? folder->m_FullPath : folder->m_LocalPath;
        local = root;
        local.Append(url.Mid(folder->m_Name.GetLength()).Str());
    }
    else if (url.GetLength() > 1)
        local = JoinPath(m_HomeDirectory, url.Str());
    std::string resolved;
    FileStatus status;
    return IsPathUnder(root.Str(), local.Str()) && ResolveUnderRoot(root, rootIsFull, local, resolved, &status);
}

int CHttpServer::BodyTimeoutMs(int length) const
{
    const long long ms = m_BodyTimeoutMs + static_cast<long long>(length) * 1000 / BODY_MIN_BYTES_PER_SECOND;
    return ms < BODY_MAX_TIMEOUT_MS ? static_cast<int>(ms) : BODY_MAX_TIMEOUT_MS;
}

// ---------------------------------------------------------------------------
// End of a connection, and stopping

void CHttpServer::EndConnection(CHttpRequest* request, bool inputRead)
{
    CSocket* socket = request->m_pSocket;
    // Lingering close (RFC 7230 section 6.6): input the server has not read
    // would turn the close into a reset that can destroy the answer before
    // the client reads it. Where the client may still be sending (the answer
    // went out before the request's end was read) or input waits, the answer
    // goes out whole first and the input is drained a bounded while; a
    // request read to its end with nothing behind it is closed at once.
    if (m_Stopping)
        socket->Shutdown(TcpSocket::ShutdownSend);
    else if (!inputRead || socket->InputWaiting())
    {
        socket->Shutdown(TcpSocket::ShutdownSend);
        DrainInput(socket, LINGER_BYTES, LINGER_MS);
    }
    {
        // Off the list before its socket closes: a stop never shuts down a
        // descriptor that another connection may have been given since.
        std::lock_guard<Mutex> lock(m_LiveMutex);
        ReleaseClientShare(request->m_nClientAddress);
        if (request->m_pLivePrev)
            request->m_pLivePrev->m_pLiveNext = request->m_pLiveNext;
        else
            m_pLiveHead = request->m_pLiveNext;
        if (request->m_pLiveNext)
            request->m_pLiveNext->m_pLivePrev = request->m_pLivePrev;
    }
    delete request;   // closes the socket, frees the form fields; outside the lock
    std::lock_guard<Mutex> lock(m_LiveMutex);
    m_LiveCount--;
    m_ConnectionEnded.Set();
    // Once the lock is released the server may be freed: nothing follows.
}

void CHttpServer::ShutdownConnections(TcpSocket::ShutdownMode mode)
{
    std::lock_guard<Mutex> lock(m_LiveMutex);
    for (CHttpRequest* r = m_pLiveHead; r; r = r->m_pLiveNext)
        if (r->m_pSocket)
            r->m_pSocket->Shutdown(mode);
}

bool CHttpServer::WaitForConnections(int timeoutMs)
{
    const uint64_t start = Clock::TickMs();
    for (;;)
    {
        {
            std::lock_guard<Mutex> lock(m_LiveMutex);
            if (m_LiveCount == 0)
                return true;
        }
        int remaining = Clock::RemainingMs(start, timeoutMs);
        if (remaining == 0)
            return false;
        m_ConnectionEnded.Wait(remaining < 0 || remaining > 200 ? 200 : remaining);
    }
}
