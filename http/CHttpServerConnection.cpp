// The road of one connection, top to bottom: listening, the accept thread, the
// hand-over of a connection to a connection thread once its request is there,
// the request's head (read in CHttpServerHead.cpp), the POST road, the
// hand-over to HandleGet, and the end of the connection. Waiting for a client
// is the loop's (CHttpServerLoop.cpp), never a connection thread's.
// Safety rules kept here:
//   1. Every request taken up by a connection thread, answered or not, thrown
//      or timed out, ends in EndConnection: the connection closes or goes back
//      to the loop, and the request is freed.
//   2. A connection thread is taken only once a request's head is there (or
//      plainly bad, or its client closed), and for a POST again only once its
//      body is there or its time ran out: the loop gathers both as the bytes
//      come, the head within m_HeadTimeoutMs in total. A POST body must be
//      complete within m_BodyTimeoutMs plus one second for every
//      BODY_MIN_BYTES_PER_SECOND bytes of its length (BODY_MAX_TIMEOUT_MS at
//      most), however slowly it trickles in; past that it is answered 408.
//   3. The request path is percent-decoded exactly once, here, and normalised
//      once, and both forms are kept on the request for every later step; a
//      decoded path holding a NUL, a control byte or '\' is refused with 403.
//   4. No body is read or allocated beyond the POST limit; an oversized body
//      is answered 413 at once (the page names the limit) and drained by the
//      loop before the close. A body framed in a way the server does not read
//      is refused before any of it is read: "Transfer-Encoding" (501; 400
//      beside a "Content-Length"), "Content-Length" lines that differ or a
//      value that is no number (400).
//   5. The head is read as RFC 9112 asks (CHttpServerHead.cpp); what it
//      refuses never reaches a handler or a program.
//   6. At most m_MaxThreads connection threads serve requests at once; a
//      complete request beyond waits in the loop for one. Every connection
//      counts from its accept to its close, in every stage; at most
//      m_MaxConnections are held (the loop closes those that went longest
//      without progress to make room; past a small slack, the accept thread
//      refuses at once), so the accept thread never stops accepting.
//   7. One client address holds at most m_MaxClientConnections connections
//      (0: no limit), counted over every stage. The accept thread refuses a
//      connection over its address's share at once: a short 503 (with Date
//      and Retry-After) sent without waiting and without reading the request,
//      then the close. Behind a reverse proxy every client has the proxy's
//      address, so there the share must be 0 and the proxy must limit its
//      clients.
//   8. Every request that names a method gets an answer: methods compare with
//      case; another standard method than GET or POST is answered 405 with
//      "Allow: GET, POST" (a HEAD gets that answer's head alone), any other
//      name 501; a POST without a length is answered 411 ("Content-Length: 0"
//      is an empty body); a POST that nothing takes is answered 404, or 405
//      with "Allow: GET" where a GET would find a file or directory; a form of
//      another content type for a page handler is answered 415.
//   9. No answer is lost to a reset at the close: where the request was not
//      read to its end (the answer went out before its body, or its head was
//      refused) or input waits behind it, the connection goes to the loop,
//      which shuts the sending side once the answer is out and drains the
//      input (LINGER_BYTES, or a refused body's declared rest up to
//      LINGER_BODY_BYTES; m_LingerMs at most). A connection whose answer was
//      cut on purpose (CSocket::Abort) is reset at once.
//  10. Stop shuts the live connections down and the server waits for their
//      threads before it is freed, so no thread ever uses a deleted server.
//  11. An answer counts as whole (its request's undo is dropped) only once
//      the kernel has sent all of it. Where it still holds part after the
//      last write (one look: CSocket::AllSent), the loop holds the
//      connection under the send rules until the last byte has left; during
//      the stop the thread waits for it, within the stop's grace.
#include "CHttpServer.h"

#include "CHttpRequest.h"
#include "CLogFile.h"
#include "CSocket.h"
#include "Clock.h"
#include "FileSystem.h"
#include "HttpConnection.h"
#include "JoinPath.h"
#include "PathUnder.h"
#include "SystemInfo.h"
#include "ThreadCache.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace
{

// Connection threads are many and do little: small stacks, larger under the
// sanitizers, whose frames are much bigger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const size_t CONNECTION_STACK = 1024 * 1024;
#else
const size_t CONNECTION_STACK = 256 * 1024;
#endif
// Starting a thread costs more than serving a small file: a thread whose
// request has ended waits this long for the next one, up to this many.
const int IDLE_CONNECTION_THREADS = 256;
const int IDLE_THREAD_MS = 2000;

// A connection silent this long after its handshake is accepted all the same.
const int FIRST_BYTES_SECONDS = 1;
// Pause before accepting again after a failure that can pass (out of descriptors).
const int ACCEPT_RETRY_MS = 100;
// The socket's receive time-out once the head is read.
const int BODY_TIMEOUT_SECONDS = CSocket::DEFAULT_TIMEOUT;
// Connections past m_MaxConnections that the accept thread still takes while
// the loop makes room; beyond them it refuses.
const int CONNECTION_SLACK = 64;
// Descriptors kept free of connections for files, pipes and the database.
const long long RESERVED_DESCRIPTORS = 256;
// What a client refused at the accept is told to wait, in seconds.
const char RETRY_AFTER_SECONDS[] = "5";
// Input already waiting on a refused connection is read and dropped up to
// this much, so the close is less likely to reset the answer away.
const int REFUSAL_DRAIN_BYTES = 16 * 1024;

// What a connection thread is handed: the server and the connection.
struct Job
{
    CHttpServer* server;
    HttpConnection* connection;
};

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
    // Clients speak first: a connection comes to the accept thread with its
    // request on the way, so the thread that takes it up seldom finds nothing
    // yet and has to pass it to the loop.
    if (m_bListening)
        m_Listener.AcceptAfterFirstBytes(FIRST_BYTES_SECONDS);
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
    // Every waiting connection holds a descriptor: take what the bound needs,
    // as far as the system allows.
    const long long descriptors =
        SystemInfo::RaiseOpenFileLimit(static_cast<long long>(m_MaxConnections) + CONNECTION_SLACK + RESERVED_DESCRIPTORS);
    if (descriptors > 0 && descriptors - RESERVED_DESCRIPTORS < m_MaxConnections + CONNECTION_SLACK)
    {
        const long long room = descriptors - RESERVED_DESCRIPTORS - CONNECTION_SLACK;
        m_MaxConnections = room > m_MaxThreads ? static_cast<int>(room) : m_MaxThreads;
    }
    if (!StartLoop())
        return false;
    m_bThreadStarted = m_AcceptThread.Start(AcceptThread, this);
    if (!m_bThreadStarted)
        StopLoop();
    return m_bThreadStarted;
}

void CHttpServer::AcceptThread(void* server)
{
    static_cast<CHttpServer*>(server)->AcceptConnections();
}

// The one serial stage of the road: it only accepts, counts and hands over.
// It never waits for a thread or for a client.
void CHttpServer::AcceptConnections()
{
    while (!m_Stopping)
    {
        TcpSocket client;
        uint32_t address = 0;
        uint16_t port = 0;
        switch (m_Listener.Accept(client, -1, &address, &port))
        {
        case TcpListener::Accepted:
            StartConnection(client, address, port);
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

// Counts the connection (one lock: its address's share, the count of all
// connections) and hands it to a free connection thread, which tries its head
// at once, or to the loop when no thread is left for it.
void CHttpServer::StartConnection(TcpSocket& client, uint32_t address, uint16_t port)
{
    HttpConnection* connection = new (std::nothrow) HttpConnection(client.GetHandle(), address, port);
    if (!connection)
    {
        RefuseConnection(client, address, false, "out of memory");
        return;
    }
    client.Release();   // the connection owns it now
    bool logRefusal = false;
    const char* refusal = nullptr;
    bool onThread = false;
    {
        std::lock_guard<Mutex> lock(m_LiveMutex);
        if (m_LiveCount >= m_MaxConnections + CONNECTION_SLACK)
            refusal = "too many connections";
        else if (!TakeClientShare(address, logRefusal))
            refusal = "share";
        else
        {
            m_LiveCount++;
            if (m_LiveCount > m_MaxConnections)
            {
                m_ShedWanted++;
                WakeLoop();
            }
            // A thread is free for it besides those the complete requests
            // waiting in the loop are about to take: first come, first served.
            if (m_WorkingCount + m_ReadyWaiting < m_MaxThreads)
            {
                ListWorking(connection);
                onThread = true;
            }
            else if (!GiveToLoop(connection))
            {
                ReleaseClientShare(address);
                m_LiveCount--;
                refusal = "stopping";
            }
        }
    }
    if (refusal)
    {
        TcpSocket refused = std::move(connection->socket);
        delete connection;
        if (strcmp(refusal, "share") == 0)
            RefuseConnection(refused, address, logRefusal, nullptr);
        else
            RefuseConnection(refused, address, false, refusal);
        return;
    }
    if (onThread)
        RunOnThread(connection);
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
// why: null for an address over its share.
void CHttpServer::RefuseConnection(TcpSocket& client, uint32_t address, bool log, const char* why)
{
    if (log)
        LogRequest(address, "503 Service Unavailable (%d connections from this address)", m_MaxClientConnections);
    AnswerHead head("503 Service Unavailable");
    const std::string page =
        StatusPage(head.status, why ? "The server is too busy; please try again shortly."
                                    : "Too many connections from this address; please try again shortly.");
    head.contentLength = static_cast<long long>(page.size());
    head.extra[0] = {"Retry-After", RETRY_AFTER_SECONDS};
    std::string answer;
    if (FormatAnswerHead(head, answer))
    {
        answer += page;
        client.SendAll(answer.data(), static_cast<int>(answer.size()), 0);
    }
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

int CHttpServer::GetWorkingConnections()
{
    std::lock_guard<Mutex> lock(m_LiveMutex);
    return m_WorkingCount;
}

// ---------------------------------------------------------------------------
// Connections on connection threads

// Called with m_LiveMutex held.
void CHttpServer::ListWorking(HttpConnection* connection)
{
    connection->livePrev = nullptr;
    connection->liveNext = m_pWorkingHead;
    if (m_pWorkingHead)
        m_pWorkingHead->livePrev = connection;
    m_pWorkingHead = connection;
    m_WorkingCount++;
}

// Called with m_LiveMutex held. A thread has come free: complete requests
// waiting in the loop may take it.
void CHttpServer::UnlistWorking(HttpConnection* connection)
{
    if (connection->livePrev)
        connection->livePrev->liveNext = connection->liveNext;
    else
        m_pWorkingHead = connection->liveNext;
    if (connection->liveNext)
        connection->liveNext->livePrev = connection->livePrev;
    connection->livePrev = connection->liveNext = nullptr;
    m_WorkingCount--;
    if (m_ReadyWaiting > 0)
        WakeLoop();
}

// The connection is listed as working; m_LiveMutex not held.
void CHttpServer::RunOnThread(HttpConnection* connection)
{
    static_assert(sizeof(Job) <= ThreadCache::JOB_DATA_BYTES, "a job fits in a thread's record");
    const Job job{this, connection};
    if (m_pConnectionThreads->RunCopy(ConnectionThread, &job, sizeof(job)))
        return;
    m_pLog->Write("ERROR: Unable to start a connection thread");
    {
        std::lock_guard<Mutex> lock(m_LiveMutex);
        UnlistWorking(connection);
    }
    CloseConnection(connection);
}

void CHttpServer::ConnectionThread(void* argument)
{
    const Job job = *static_cast<const Job*>(argument);
    job.server->Work(job.connection);
}

// One stage of a connection on its thread: the head (tried at once when
// fresh; the loop gathers the rest when it is not all there), the request up
// to its answer or to its body, or the request's end once the body is there.
void CHttpServer::Work(HttpConnection* connection)
{
    CHttpRequest* request = nullptr;
    bool inputRead = false;
    try
    {
        if (connection->stage == HttpConnection::Stage::Fresh)
        {
            char scratch[8192];
            const HeadGathered gathered =
                m_Stopping ? HeadGathered::Closed : ReceiveHead(connection, scratch, sizeof(scratch));
            if (gathered == HeadGathered::Waiting)
            {
                connection->stage = HttpConnection::Stage::Head;
                HandToLoop(connection);
                return;
            }
            if (gathered == HeadGathered::Closed)
            {
                EndConnection(connection, nullptr, true);
                return;
            }
            connection->stage = HttpConnection::Stage::HeadReady;
        }
        if (connection->stage == HttpConnection::Stage::HeadReady)
        {
            request = OpenRequest(connection);
            CHttpResource* bodyFor = nullptr;
            inputRead = ServeConnection(request, &bodyFor);
            if (bodyFor)
            {
                // The body has not all come: the loop gathers it, without a thread.
                CSocket* socket = request->m_pSocket;
                connection->input = socket->TakeUnread();
                connection->bodyLength = request->m_nContentLength;
                connection->wanted = connection->bodyLength - static_cast<long long>(connection->input.size());
                connection->socket = socket->ReleaseSocket();
                connection->request = request;
                connection->resource = bodyFor;
                connection->stage = HttpConnection::Stage::Body;
                HandToLoop(connection);
                return;
            }
        }
        else if (connection->stage == HttpConnection::Stage::BodyReady)
        {
            request = connection->request;
            connection->request = nullptr;
            CSocket* socket = request->m_pSocket;
            socket->AttachSocket(std::move(connection->socket));
            std::string body;
            body.swap(connection->input);
            socket->HoldInput(body.data(), body.size(), connection->inputEnd);
            body = std::string();
            inputRead = FinishPost(request, connection->resource);
        }
    }
    catch (...)
    {
        // Handlers and the POST road catch their own; nothing else may end
        // the thread without its clean-up.
    }
    EndConnection(connection, request, inputRead);
}

// The request record of a connection whose head is there, its socket holding
// the bytes gathered: its reads never wait, and end where those bytes end.
CHttpRequest* CHttpServer::OpenRequest(HttpConnection* connection)
{
    // Made whole before the connection is moved in: a failed allocation
    // leaves the connection where it was, for EndConnection to close.
    std::unique_ptr<CHttpRequest> made(new CHttpRequest);
    made->m_pSocket = new CSocket(TcpSocket::NO_SOCKET);
    CHttpRequest* request = made.release();
    request->m_pServer = this;
    request->m_nClientAddress = connection->address;
    request->m_nClientPort = connection->port;
    request->m_pSocket->AttachSocket(std::move(connection->socket));
    request->m_pSocket->SetSendAllowance(SendGraceMs(), m_SendMinBytesPerSecond);
    request->m_pSocket->SetDeferOutput(true);
    std::string head;
    head.swap(connection->input);
    request->m_pSocket->HoldInput(head.data(), head.size(), connection->inputEnd);
    return request;
}

// Gives a connection from its thread back to the loop; closed when the loop
// has stopped.
void CHttpServer::HandToLoop(HttpConnection* connection)
{
    bool given = false;
    {
        std::lock_guard<Mutex> lock(m_LiveMutex);
        UnlistWorking(connection);
        given = GiveToLoop(connection);
    }
    if (!given)
    {
        connection->ResetUnlessAnswered();
        CloseConnection(connection);
    }
}

// True when the request was read to its end: its head to the blank line and
// its body, if it declared one.
bool CHttpServer::ServeConnection(CHttpRequest* request, CHttpResource** bodyFor)
{
    if (bodyFor)
        *bodyFor = nullptr;
    if (ReadRequestHead(request) != HeadResult::Complete)
        return false;
    if (request->m_nMethod == CHttpRequest::METHOD_NONE)
        return false;   // nothing but empty lines before the close: no answer
    if (m_Stopping)
    {
        // Read whole as the stop began: told so, never left without an answer.
        SendStopping(request, "Request read as the service stops");
        return false;
    }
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
    return HandlePost(request, bodyFor);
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

// True when the body was read whole. With bodyFor, a body that has not all
// come is left to the loop (see ServeConnection).
bool CHttpServer::HandlePost(CHttpRequest* request, CHttpResource** bodyFor)
{
    const int length = request->m_nContentLength;
    if (!request->m_HasContentLength)
    {
        SendStatus(request, &m_Status[HTTP_STATUS_411], "POST", StatusFlags::None);
        return false;
    }
    if (length < 0 || length > m_nMaxPostSize)
    {
        // Too large (or too large to hold): answered at once, with the short
        // page that names the limit, never the custom page; the loop drains
        // the body before the close.
        SendStatus(request, &m_Status[HTTP_STATUS_413], "POST", StatusFlags::NoCustomPage);
        return false;
    }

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
        if (!BeginPostBody(resource, request))
            return false;
        CSocket* socket = request->m_pSocket;
        if (bodyFor && socket->IsInputHeld() && socket->GetUnreadCount() < static_cast<uint32_t>(length))
        {
            *bodyFor = resource;
            return false;
        }
        return FinishPost(request, resource);
    }
    catch (...)
    {
        SendStatus(request, &m_Status[HTTP_STATUS_500], nullptr, StatusFlags::None);
    }
    return false;
}

// The rest of a POST once its body is there: the form, then the call.
bool CHttpServer::FinishPost(CHttpRequest* request, CHttpResource* resource)
{
    bool bodyRead = false;
    try
    {
        bodyRead = TakeForm(resource, request);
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

int CHttpServer::BodyTimeoutMs(long long length) const
{
    const long long ms = m_BodyTimeoutMs + length * 1000 / BODY_MIN_BYTES_PER_SECOND;
    return ms < BODY_MAX_TIMEOUT_MS ? static_cast<int>(ms) : BODY_MAX_TIMEOUT_MS;
}

// ---------------------------------------------------------------------------
// End of a connection, and stopping

void CHttpServer::EndConnection(HttpConnection* connection, CHttpRequest* request, bool inputRead)
{
    CSocket* socket = request ? request->m_pSocket : nullptr;
    if (request)
        connection->undoIfCut = std::move(request->m_UndoIfCut);
    // A request that nothing answered, whatever the road (a failure, the
    // stop): the reset tells its client so, where an end in order would
    // read as an empty answer. A client that sent nothing but empty lines
    // asked nothing.
    if (socket && !socket->IsAborted() && !socket->HasPendingOutput() && socket->GetSentBytes() == 0 &&
        (request->m_nMethod != CHttpRequest::METHOD_NONE || m_Stopping))
    {
        if (request->m_nMethod != CHttpRequest::METHOD_NONE)
            LogRequest(connection->address, "No answer was made; connection reset");
        socket->Abort();
    }
    bool toLoop = false;
    if (socket && socket->IsAborted())
    {
        // The answer was cut, on purpose or by a failed send: the close
        // resets the connection at once, with no end of input that could pass
        // for a whole answer.
        if (socket->GetSendFailure() != CSocket::SendFailure::None)
            LogSendFailure(connection->address, socket->GetSendFailure(), socket->GetSentOutBytes());
    }
    else if (socket && m_Stopping)
    {
        // No loop sends the rest now: an answer whose rest is pending is cut
        // with a reset. One written whole waits here, within the stop's
        // grace (whose end resets it), until the kernel has sent it, and then
        // ends in order.
        if (socket->HasPendingOutput())
            socket->Abort();
        else if (socket->WaitAllSent())
        {
            connection->AnswerWhole();
            socket->Shutdown(TcpSocket::ShutdownSend);
        }
        else
            LogSendFailure(connection->address, socket->GetSendFailure(), socket->GetSentOutBytes());
    }
    else if (socket)
    {
        // Lingering close (RFC 9112 section 9.6): input the server has not
        // read would turn the close into a reset that can destroy the answer
        // before the client reads it. Where the client may still be sending
        // (the answer went out before the request's end was read) or input
        // waits, the loop sends the answer whole first and then drains the
        // input a bounded while; a request read to its end with nothing
        // behind it is closed at once.
        const bool linger = !inputRead || socket->InputWaiting();
        long long drain = LINGER_BYTES;
        if (!inputRead && request->m_nContentLength != 0)
            drain = request->m_nContentLength < 0 || request->m_nContentLength > LINGER_BODY_BYTES - LINGER_BYTES
                        ? LINGER_BODY_BYTES
                        : request->m_nContentLength + LINGER_BYTES;
        connection->lingerLeft = drain;
        // The rest of the answer goes out from the loop, as the client takes
        // it; an answer written whole waits there too while the kernel still
        // holds part of it, so that it is counted whole only once all has
        // left and its reader stays under the send rules until then.
        const bool pending = socket->HasPendingOutput();
        if (pending || !socket->AllSent())
        {
            if (pending)
                socket->TakePendingOutput(connection->output);
            connection->sentBytes = socket->GetSentBytes();
            connection->sendWaitedMs = socket->GetSendWaitedMs();
            connection->lingerAfterSend = linger;
            connection->stage = HttpConnection::Stage::Sending;
            toLoop = true;
        }
        else
        {
            connection->AnswerWhole();
            if (linger)
            {
                socket->Shutdown(TcpSocket::ShutdownSend);
                connection->stage = HttpConnection::Stage::Lingering;
                toLoop = true;
            }
        }
        if (toLoop)
            connection->socket = socket->ReleaseSocket();
    }
    {
        // Off the list before its socket closes: a stop never shuts down a
        // descriptor that another connection may have been given since.
        std::lock_guard<Mutex> lock(m_LiveMutex);
        UnlistWorking(connection);
        if (toLoop && !GiveToLoop(connection))
        {
            connection->ResetUnlessAnswered();
            toLoop = false;
        }
    }
    // A connection the stop found before its request was read has no answer.
    if (!request && m_Stopping)
        connection->ResetUnlessAnswered();
    delete request;   // closes its socket where it still holds one, frees the form fields
    if (!toLoop)
        CloseConnection(connection);
}

void CHttpServer::LogSendFailure(uint32_t address, CSocket::SendFailure failure, uint64_t sent)
{
    switch (failure)
    {
    case CSocket::SendFailure::Gone:
        LogRequest(address, "SEND: Client gone, %llu bytes sent", static_cast<unsigned long long>(sent));
        break;
    case CSocket::SendFailure::TooSlow:
        LogRequest(address, "SEND: Client too slow, %llu bytes sent", static_cast<unsigned long long>(sent));
        break;
    case CSocket::SendFailure::FileShrank:
        LogRequest(address, "SEND FILE: File shrank while being sent");
        break;
    case CSocket::SendFailure::None:
        break;
    }
}

void CHttpServer::CloseConnection(HttpConnection* connection)
{
    const uint32_t address = connection->address;
    delete connection;   // closes the socket it holds; outside the lock
    std::lock_guard<Mutex> lock(m_LiveMutex);
    ReleaseClientShare(address);
    m_LiveCount--;
    m_ConnectionEnded.Set();
    // Once the lock is released the server may be freed: nothing follows.
}

void CHttpServer::ShutdownConnections(TcpSocket::ShutdownMode mode)
{
    std::lock_guard<Mutex> lock(m_LiveMutex);
    for (HttpConnection* c = m_pWorkingHead; c; c = c->liveNext)
        TcpSocket::Shutdown(c->handle, mode);
}

void CHttpServer::AbortConnections()
{
    std::lock_guard<Mutex> lock(m_LiveMutex);
    for (HttpConnection* c = m_pWorkingHead; c; c = c->liveNext)
        TcpSocket::Abort(c->handle);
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
