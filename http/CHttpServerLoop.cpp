// The loop of waiting connections: one thread and one event poll hold every
// connection that waits for its client, so that waiting costs a descriptor and
// a little memory, never a thread. It gathers request heads and POST bodies as
// their bytes come and hands a connection to a connection thread once its
// request (or body) is there; it sends the rest of an answer (bytes held,
// bytes spilled to a temporary file, a file's rest: PendingOutput::SendNow)
// as a slow reader takes it, and holds an answer written whole until the
// kernel has sent its last byte (only then is it whole: a tail left to the
// kernel of a closed socket is lost to a reader that pauses for minutes); and
// it drains a client's input before the close.
// Rules kept here:
//   1. Every deadline of the road holds while the loop waits: the head's
//      (m_HeadTimeoutMs: logged and reset), the body's (answered 408 by a
//      thread), an answer's send (SendGraceMs, never shorter than
//      m_SendIdleMs, plus one second for every m_SendMinBytesPerSecond bytes
//      sent, over all its waits, and nothing taken for m_SendIdleMs: logged
//      and reset), the wait for the kernel's last bytes included, and the
//      lingering close's. A pause shorter than m_SendIdleMs never cuts an
//      answer, wherever its rest is.
//   2. A reader that takes its answer slowly but steadily is not cut: what it
//      takes is seen in the kernel's queue of unacknowledged bytes even while
//      the socket reports no room.
//   3. Memory grows with the bytes that came, never with what a head
//      declares; an answer's rest is held within PendingOutput's budgets
//      (memory, then a temporary file). Past m_MaxWaitingBytes gathered, or
//      past m_MaxConnections held, the connections that went longest without
//      progress are closed first.
//   4. A connection given up (too slow, room needed, its client gone) is
//      reset, never closed in order, and logged with the bytes that left (not
//      those the kernel still held): the client learns its answer is cut, and
//      the kernel drops what it still held for it.
//   5. Complete requests wait for a thread first come, first served.
//   6. A stop closes every connection the loop holds, resetting those whose
//      answer is not whole (its rest still here, or its last bytes not yet
//      sent by the kernel: the stop does not wait for slow readers); a
//      connection handed to it afterwards is closed the same way by the one
//      handing it.
#include "CHttpServer.h"

#include "CHttpRequest.h"
#include "CLogFile.h"
#include "Clock.h"
#include "EventPoll.h"
#include "HttpConnection.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace
{

// How often deadlines are looked at; they are whole seconds, so this is plenty.
const int SWEEP_MS = 250;
// One receive or file send takes at most this much at a time.
const size_t SCRATCH_BYTES = 64 * 1024;
const int EVENTS_PER_WAIT = 256;
// How often a sender's queue is looked at while it makes no other progress.
const uint64_t PROGRESS_SAMPLE_MS = 1000;
// What a request record with its socket costs besides the bytes gathered.
const size_t REQUEST_FOOTPRINT = 6 * 1024;

// Milliseconds from then to now; 0 for a time stamped after now was read.
uint64_t Since(uint64_t now, uint64_t then)
{
    return now > then ? now - then : 0;
}

}   // namespace

struct CHttpServer::WaitLoop
{
    EventPoll poll;
    std::atomic<bool> stop{false};
    // Every connection the loop holds, the one that went longest without
    // progress first; and, threaded through the same records, the complete
    // requests waiting for a thread, oldest first.
    HttpConnection* oldest = nullptr;
    HttpConnection* newest = nullptr;
    HttpConnection* readyFirst = nullptr;
    HttpConnection* readyLast = nullptr;
    long long bytes = 0;
    int count = 0;
    int shedSinceLog = 0;
    uint64_t nextSweep = 0;
    std::vector<char> scratch = std::vector<char>(SCRATCH_BYTES);
};

// ---------------------------------------------------------------------------
// Start, stop and the hand-over

bool CHttpServer::StartLoop()
{
    WaitLoop* loop = new WaitLoop;
    if (!loop->poll.Open())
    {
        delete loop;
        m_pLog->Write("ERROR: Unable to create the connection loop");
        return false;
    }
    m_pLoop = loop;
    {
        std::lock_guard<Mutex> lock(m_LiveMutex);
        m_bLoopOpen = true;
    }
    if (m_LoopThread.Start(LoopThread, this))
        return true;
    {
        std::lock_guard<Mutex> lock(m_LiveMutex);
        m_bLoopOpen = false;
    }
    m_pLoop = nullptr;
    delete loop;
    m_pLog->Write("ERROR: Unable to start the connection loop");
    return false;
}

void CHttpServer::StopLoop()
{
    if (!m_pLoop)
        return;
    m_pLoop->stop = true;
    m_pLoop->poll.Wake();
    m_LoopThread.Join();
    delete m_pLoop;
    m_pLoop = nullptr;
}

void CHttpServer::LoopThread(void* server)
{
    static_cast<CHttpServer*>(server)->RunLoop();
}

// Called with m_LiveMutex held.
bool CHttpServer::GiveToLoop(HttpConnection* connection)
{
    if (!m_bLoopOpen)
        return false;
    m_Inbox.push_back(connection);
    WakeLoop();
    return true;
}

// Called with m_LiveMutex held: once the loop has closed, m_pLoop may go.
void CHttpServer::WakeLoop()
{
    if (m_bLoopOpen)
        m_pLoop->poll.Wake();
}

void CHttpServer::RunLoop()
{
    WaitLoop& loop = *m_pLoop;
    EventPoll::Ready events[EVENTS_PER_WAIT];
    loop.nextSweep = Clock::TickMs() + SWEEP_MS;
    while (!loop.stop)
    {
        const int untilSweep = Clock::RemainingMs(loop.nextSweep - SWEEP_MS, SWEEP_MS);
        const int n = loop.poll.Wait(events, EVENTS_PER_WAIT, untilSweep);
        TakeInbox();
        for (int i = 0; i < n; i++)
            OnReady(static_cast<HttpConnection*>(events[i].data), events[i].readable, events[i].writable,
                    events[i].failed);
        if (Clock::TickMs() >= loop.nextSweep)
        {
            CheckDeadlines();
            loop.nextSweep = Clock::TickMs() + SWEEP_MS;
        }
        Shed();
        DispatchReady();
        if (m_LoopRoundHook)
            m_LoopRoundHook();
    }

    // Stopped: nothing is taken any more, and everything held is closed. A
    // connection whose answer is not whole, or that has none yet, is reset:
    // its client must not take what came, or nothing, for a whole answer.
    std::vector<HttpConnection*> inbox;
    {
        std::lock_guard<Mutex> lock(m_LiveMutex);
        m_bLoopOpen = false;
        inbox.swap(m_Inbox);
    }
    for (HttpConnection* c : inbox)
    {
        c->ResetUnlessAnswered();
        CloseConnection(c);
    }
    while (HttpConnection* c = loop.oldest)
    {
        c->ResetUnlessAnswered();
        CloseInLoop(c);
    }
}

bool CHttpServer::LoopStopAsked() const
{
    return m_pLoop && m_pLoop->stop;
}

void CHttpServer::TakeInbox()
{
    std::vector<HttpConnection*> inbox;
    {
        std::lock_guard<Mutex> lock(m_LiveMutex);
        inbox.swap(m_Inbox);
    }
    for (HttpConnection* c : inbox)
        Adopt(c);
}

// A connection comes to the loop: it joins the list as the newest and is
// watched for what its stage waits for.
void CHttpServer::Adopt(HttpConnection* c)
{
    WaitLoop& loop = *m_pLoop;
    const uint64_t now = Clock::TickMs();
    c->prev = loop.newest;
    c->next = nullptr;
    if (loop.newest)
        loop.newest->next = c;
    else
        loop.oldest = c;
    loop.newest = c;
    loop.count++;
    c->footprint = 0;
    c->stageStart = now;
    c->lastProgress = now;
    Account(c);

    unsigned events = EventPoll::READABLE;
    switch (c->stage)
    {
    case HttpConnection::Stage::Fresh:
        c->stage = HttpConnection::Stage::Head;
        break;
    case HttpConnection::Stage::Body:
        if (c->wanted <= 0)
        {
            MakeReady(c);
            return;
        }
        break;
    case HttpConnection::Stage::Sending:
        // A file's rest goes out with sendfile, which must not wait.
        c->socket.SetNonBlocking(true);
        c->unsentSeen = c->socket.UnsentBytes();
        events = EventPoll::WRITABLE;
        break;
    default:
        break;
    }
    // Receives here never wait (TcpSocket::ReceiveNow); a file's rest comes
    // with its socket made non-blocking by the send that left it.
    if (!loop.poll.Watch(c->socket.GetHandle(), events, c))
    {
        CloseInLoop(c);
        return;
    }
    c->watched = true;
}

// ---------------------------------------------------------------------------
// Readiness

void CHttpServer::OnReady(HttpConnection* c, bool readable, bool writable, bool failed)
{
    switch (c->stage)
    {
    case HttpConnection::Stage::Head:
        if (readable || failed)
            GatherHead(c);
        break;
    case HttpConnection::Stage::Body:
        if (readable || failed)
            GatherBody(c);
        break;
    case HttpConnection::Stage::Sending:
        if (writable || failed)
            SendRest(c, failed);
        break;
    case HttpConnection::Stage::Lingering:
        if (readable || failed)
            Drain(c);
        break;
    default:
        break;
    }
}

CHttpServer::HeadGathered CHttpServer::ReceiveHead(HttpConnection* c, char* scratch, size_t size)
{
    for (;;)
    {
        const int n = c->socket.ReceiveNow(scratch, static_cast<int>(size));
        if (n == TcpSocket::RECEIVE_EMPTY)
            return HeadGathered::Waiting;
        if (n < 0)
            return HeadGathered::Closed;
        if (n == 0)
        {
            // A head cut short by the close is the road's to answer; nothing
            // but empty lines is no request at all.
            c->inputEnd = CSocket::InputEnd::Closed;
            return c->scanner.HasRequest() ? HeadGathered::Ready : HeadGathered::Closed;
        }
        c->input.append(scratch, static_cast<size_t>(n));
        if (c->scanner.Scan(c->input.data(), c->input.size()) != RequestHeadScanner::State::NeedMore)
            return HeadGathered::Ready;
        if (static_cast<size_t>(n) < size)
            return HeadGathered::Waiting;   // all there was, most likely
    }
}

void CHttpServer::GatherHead(HttpConnection* c)
{
    WaitLoop& loop = *m_pLoop;
    const size_t before = c->input.size();
    switch (ReceiveHead(c, loop.scratch.data(), loop.scratch.size()))
    {
    case HeadGathered::Waiting:
        if (c->input.size() > before)
            Progress(c);
        Account(c);
        break;
    case HeadGathered::Ready:
        MakeReady(c);
        break;
    case HeadGathered::Closed:
        CloseInLoop(c);
        break;
    }
}

void CHttpServer::GatherBody(HttpConnection* c)
{
    WaitLoop& loop = *m_pLoop;
    while (c->wanted > 0)
    {
        const size_t want = c->wanted < static_cast<long long>(loop.scratch.size()) ? static_cast<size_t>(c->wanted)
                                                                                    : loop.scratch.size();
        const int n = c->socket.ReceiveNow(loop.scratch.data(), static_cast<int>(want));
        if (n == TcpSocket::RECEIVE_EMPTY)
            break;
        if (n <= 0)
        {
            // Cut short: the road answers 400 for what came.
            c->inputEnd = CSocket::InputEnd::Closed;
            MakeReady(c);
            return;
        }
        // The buffer grows with what came, doubling, but never past the body.
        const size_t needed = c->input.size() + static_cast<size_t>(n);
        if (needed > c->input.capacity())
        {
            size_t grown = c->input.capacity() * 2;
            if (grown < needed)
                grown = needed;
            if (grown > static_cast<size_t>(c->bodyLength))
                grown = static_cast<size_t>(c->bodyLength);
            c->input.reserve(grown);
        }
        c->input.append(loop.scratch.data(), static_cast<size_t>(n));
        c->wanted -= n;
        Progress(c);
    }
    if (c->wanted <= 0)
    {
        c->inputEnd = CSocket::InputEnd::Held;
        MakeReady(c);
        return;
    }
    Account(c);
}

void CHttpServer::SendRest(HttpConnection* c, bool failed)
{
    if (!c->output.IsEmpty())
    {
        const uint64_t before = c->sentBytes;
        const PendingOutput::SendResult result = c->output.SendNow(c->socket, c->sentBytes);
        const CSocket::SendFailure failure = CSocket::FailureOf(result);
        if (failure != CSocket::SendFailure::None)
        {
            // The client is gone, or the file shrank: the answer cannot be whole.
            LogSendFailure(c->address, failure, c->SentOut());
            ResetInLoop(c);
            return;
        }
        if (c->sentBytes > before)
        {
            c->unsentSeen = c->socket.UnsentBytes();
            Progress(c);
        }
        if (result == PendingOutput::SendResult::Full)
        {
            Account(c);
            return;
        }
        c->output.Clear();
    }
    if (!KernelSentAll(c, failed))
        return;
    c->AnswerWhole();
    if (c->lingerAfterSend || c->socket.HasInput())
        BeginLingering(c);
    else
        CloseInLoop(c);
}

// Whether the kernel has sent every byte of an answer written whole. Until it
// has, the connection stays here under the send rules (rule 1): the socket
// then reports room only once nothing is left unsent, and a reset or failure
// before that cuts the answer.
bool CHttpServer::KernelSentAll(HttpConnection* c, bool failed)
{
    if (c->socket.NotSentBytes() <= 0)
        return true;
    if (failed)
    {
        LogSendFailure(c->address, CSocket::SendFailure::Gone, c->SentOut());
        ResetInLoop(c);
        return false;
    }
    if (!c->awaitingSent)
    {
        c->awaitingSent = true;
        // Without the mark the socket would report room at once, again and
        // again; it also sends what waited to be joined, perhaps the rest.
        if (!c->socket.ReportWritableOnceSent() || c->socket.NotSentBytes() <= 0)
            return true;
    }
    Account(c);
    return false;
}

void CHttpServer::BeginLingering(HttpConnection* c)
{
    c->socket.Shutdown(TcpSocket::ShutdownSend);
    c->stage = HttpConnection::Stage::Lingering;
    c->stageStart = Clock::TickMs();
    Progress(c);
    if (!m_pLoop->poll.Change(c->socket.GetHandle(), EventPoll::READABLE, c))
        CloseInLoop(c);
}

void CHttpServer::Drain(HttpConnection* c)
{
    WaitLoop& loop = *m_pLoop;
    for (;;)
    {
        const size_t want =
            c->lingerLeft < static_cast<long long>(loop.scratch.size()) ? static_cast<size_t>(c->lingerLeft)
                                                                        : loop.scratch.size();
        const int n = want > 0 ? c->socket.ReceiveNow(loop.scratch.data(), static_cast<int>(want)) : 0;
        if (n == TcpSocket::RECEIVE_EMPTY)
            return;
        if (n <= 0)
            break;   // the client closed, failed, or sent all it may
        c->lingerLeft -= n;
        Progress(c);
    }
    CloseInLoop(c);
}

// ---------------------------------------------------------------------------
// Threads for complete requests

void CHttpServer::MakeReady(HttpConnection* c)
{
    WaitLoop& loop = *m_pLoop;
    Unwatch(c);
    c->stage = c->stage == HttpConnection::Stage::Body ? HttpConnection::Stage::BodyReady
                                                       : HttpConnection::Stage::HeadReady;
    c->ready = true;
    c->readyPrev = loop.readyLast;
    c->readyNext = nullptr;
    if (loop.readyLast)
        loop.readyLast->readyNext = c;
    else
        loop.readyFirst = c;
    loop.readyLast = c;
    Account(c);
    std::lock_guard<Mutex> lock(m_LiveMutex);
    m_ReadyWaiting++;
}

void CHttpServer::DispatchReady()
{
    WaitLoop& loop = *m_pLoop;
    while (loop.readyFirst)
    {
        HttpConnection* c = loop.readyFirst;
        {
            std::lock_guard<Mutex> lock(m_LiveMutex);
            if (m_WorkingCount >= m_MaxThreads || m_Stopping)
                return;
            m_ReadyWaiting--;
            Release(c);
            ListWorking(c);
        }
        RunOnThread(c);
    }
}

// ---------------------------------------------------------------------------
// Deadlines and bounds

void CHttpServer::CheckDeadlines()
{
    WaitLoop& loop = *m_pLoop;
    const uint64_t now = Clock::TickMs();
    HttpConnection* next = nullptr;
    for (HttpConnection* c = loop.oldest; c; c = next)
    {
        next = c->next;
        const uint64_t inStage = Since(now, c->stageStart);
        switch (c->stage)
        {
        case HttpConnection::Stage::Head:
            if (inStage >= static_cast<uint64_t>(m_HeadTimeoutMs))
            {
                // Given up, as every connection too slow is: reset, never an
                // empty answer ended in order.
                LogRequest(c->address, "Request not complete in time");
                ResetInLoop(c);
            }
            break;
        case HttpConnection::Stage::Body:
            if (inStage >= static_cast<uint64_t>(BodyTimeoutMs(c->bodyLength)))
            {
                c->inputEnd = CSocket::InputEnd::TimedOut;
                MakeReady(c);
            }
            break;
        case HttpConnection::Stage::Sending:
        {
            // Every moment here is a wait for the client, counted with the
            // waits its answer had before.
            const long long waited = c->sendWaitedMs + static_cast<long long>(inStage);
            const long long allowance =
                SendGraceMs() + static_cast<long long>(c->sentBytes * 1000 / static_cast<uint64_t>(m_SendMinBytesPerSecond));
            if (waited > allowance)
            {
                LogSendFailure(c->address, CSocket::SendFailure::TooSlow, c->SentOut());
                ResetInLoop(c);
            }
            // What the client takes is sampled once a second while the socket
            // reports no room, so its last progress is known to that second.
            else if (Since(now, c->lastProgress) >= PROGRESS_SAMPLE_MS && !SendingProgressed(c) &&
                     Since(now, c->lastProgress) >= static_cast<uint64_t>(m_SendIdleMs))
            {
                LogRequest(c->address, "SEND: Client took nothing for %d s, %llu bytes sent", m_SendIdleMs / 1000,
                           static_cast<unsigned long long>(c->SentOut()));
                ResetInLoop(c);
            }
            break;
        }
        case HttpConnection::Stage::Lingering:
            if (inStage >= static_cast<uint64_t>(m_LingerMs) ||
                Since(now, c->lastProgress) >= static_cast<uint64_t>(m_LingerIdleMs))
                CloseInLoop(c);
            break;
        default:
            break;
        }
    }
    if (loop.shedSinceLog > 0)
    {
        m_pLog->Write("HTTP: %d waiting connections closed to make room (%d connections, %lld bytes at most)",
                      loop.shedSinceLog, m_MaxConnections, m_MaxWaitingBytes);
        loop.shedSinceLog = 0;
    }
}

// Whether the client took bytes since progress was last seen: the kernel's
// queue of bytes it has not acknowledged shrank.
bool CHttpServer::SendingProgressed(HttpConnection* c)
{
    const long long unsent = c->socket.UnsentBytes();
    if (unsent < 0 || (c->unsentSeen >= 0 && unsent >= c->unsentSeen))
        return false;
    c->unsentSeen = unsent;
    Progress(c);
    return true;
}

// Closes the connections that went longest without progress while more are
// held than the bounds allow.
void CHttpServer::Shed()
{
    WaitLoop& loop = *m_pLoop;
    int over = 0;
    {
        std::lock_guard<Mutex> lock(m_LiveMutex);
        over = m_LiveCount - m_MaxConnections;
        m_ShedWanted = 0;
    }
    // A sender seen to progress moves to the end: each is looked at once (the
    // count is taken before the pass, as every close lowers it).
    const int held = loop.count;
    for (int looked = 0; (over > 0 || loop.bytes > m_MaxWaitingBytes) && loop.oldest && looked < held; looked++)
    {
        HttpConnection* c = loop.oldest;
        if (c->stage == HttpConnection::Stage::Sending && SendingProgressed(c))
            continue;
        ResetInLoop(c);
        over--;
        loop.shedSinceLog++;
    }
}

void CHttpServer::Progress(HttpConnection* c)
{
    WaitLoop& loop = *m_pLoop;
    c->lastProgress = Clock::TickMs();
    if (loop.newest == c)
        return;
    // To the end of the list.
    if (c->prev)
        c->prev->next = c->next;
    else
        loop.oldest = c->next;
    c->next->prev = c->prev;
    c->prev = loop.newest;
    c->next = nullptr;
    loop.newest->next = c;
    loop.newest = c;
}

void CHttpServer::Account(HttpConnection* c)
{
    size_t footprint = sizeof(HttpConnection) + c->input.capacity() + c->output.BytesLeft();
    if (c->request)
        footprint += REQUEST_FOOTPRINT;
    m_pLoop->bytes += static_cast<long long>(footprint) - static_cast<long long>(c->footprint);
    c->footprint = footprint;
}

void CHttpServer::Unwatch(HttpConnection* c)
{
    if (c->watched)
        m_pLoop->poll.Forget(c->socket.GetHandle());
    c->watched = false;
}

// Takes a connection out of the loop's lists and counts (it goes to a thread
// or is closed).
void CHttpServer::Release(HttpConnection* c)
{
    WaitLoop& loop = *m_pLoop;
    Unwatch(c);
    if (c->ready)
    {
        if (c->readyPrev)
            c->readyPrev->readyNext = c->readyNext;
        else
            loop.readyFirst = c->readyNext;
        if (c->readyNext)
            c->readyNext->readyPrev = c->readyPrev;
        else
            loop.readyLast = c->readyPrev;
        c->readyPrev = c->readyNext = nullptr;
        c->ready = false;
    }
    if (c->prev)
        c->prev->next = c->next;
    else
        loop.oldest = c->next;
    if (c->next)
        c->next->prev = c->prev;
    else
        loop.newest = c->prev;
    c->prev = c->next = nullptr;
    loop.bytes -= static_cast<long long>(c->footprint);
    c->footprint = 0;
    loop.count--;
}

// A connection given up (its client too slow, or room needed): the close
// resets it, so neither a cut answer passes for a whole one nor the kernel
// keeps trying to deliver what the client does not take.
void CHttpServer::ResetInLoop(HttpConnection* c)
{
    c->socket.SetResetOnClose();
    CloseInLoop(c);
}

void CHttpServer::CloseInLoop(HttpConnection* c)
{
    if (c->ready)
    {
        std::lock_guard<Mutex> lock(m_LiveMutex);
        m_ReadyWaiting--;
    }
    Release(c);
    CloseConnection(c);
}
