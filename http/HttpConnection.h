// One accepted connection from its accept to its close, as it passes between
// the accept thread, the server's loop (while it waits for its client) and a
// connection thread (while its request is served). Exactly one of them holds
// it at a time; the hand-overs go through the server's lock.
#pragma once

#include "CSocket.h"
#include "PendingOutput.h"
#include "RequestHeadScanner.h"
#include "TcpSocket.h"

#include <cstdint>
#include <functional>
#include <string>

class CHttpRequest;
class CHttpResource;

struct HttpConnection
{
    enum class Stage
    {
        Fresh,       // just accepted: a thread tries its head before the loop does
        Head,        // the loop gathers the head
        HeadReady,   // the head is there (or bad, or the client closed): a thread serves it
        Body,        // the loop gathers a POST body for the request begun
        BodyReady,   // the body is there, or its time ran out: a thread finishes the request
        Sending,     // the loop sends the rest of an answer as the client takes it, and
                     // holds one written whole until the kernel has sent it all
        Lingering,   // the loop drains the client's input before the close
    };

    SocketHandle handle;      // the descriptor, the same for the connection's whole life
    uint32_t address;         // the client's, IPv4 in network order
    uint16_t port;
    Stage stage = Stage::Fresh;
    TcpSocket socket;         // owned here whenever no request holds it

    // Gathering. The bytes that came and no request has taken yet.
    std::string input;
    RequestHeadScanner scanner;
    CSocket::InputEnd inputEnd = CSocket::InputEnd::Held;
    // A POST whose body is gathered: the request begun (it keeps its socket
    // object, without the descriptor), the resource it goes to, the bytes
    // still to come, and the body's whole length.
    CHttpRequest* request = nullptr;
    CHttpResource* resource = nullptr;
    long long wanted = 0;
    long long bodyLength = 0;

    // Sending: the rest of the answer (bytes, then a file's rest), the send
    // allowance used so far, and what the kernel still held unacknowledged
    // when progress was last seen.
    PendingOutput output;
    uint64_t sentBytes = 0;
    int64_t sendWaitedMs = 0;
    long long unsentSeen = -1;
    bool lingerAfterSend = false;
    // The answer is all written and the kernel's last bytes are awaited: the
    // socket reports room only once nothing is left unsent.
    bool awaitingSent = false;

    // Lingering: bytes that may still be drained.
    long long lingerLeft = 0;

    // The request's undo of its work (CHttpRequest::WhenAnswerCut), taken
    // over at the end of the request: cleared once the answer has gone out
    // whole, run by the destructor otherwise.
    std::function<void()> undoIfCut;

    // The loop's bookkeeping: when the current stage began, when the client
    // last made progress, and its place in the loop's list (oldest progress
    // first) or the ready queue.
    uint64_t stageStart = 0;
    uint64_t lastProgress = 0;
    size_t footprint = 0;     // bytes counted against the loop's memory bound
    bool watched = false;
    bool ready = false;       // in the ready queue, waiting for a thread
    HttpConnection* prev = nullptr;
    HttpConnection* next = nullptr;
    HttpConnection* readyPrev = nullptr;
    HttpConnection* readyNext = nullptr;
    // The server's list of connections on connection threads, for the stop.
    HttpConnection* livePrev = nullptr;
    HttpConnection* liveNext = nullptr;

    // Closed by a stop: unless its answer has gone whole (it lingers), the
    // close resets the connection, so that its client cannot take what came,
    // or nothing, for a whole answer.
    void ResetUnlessAnswered()
    {
        if (stage != Stage::Lingering)
            socket.SetResetOnClose();
    }

    // The answer has gone out whole: nothing of the request is undone.
    void AnswerWhole() { undoIfCut = nullptr; }

    // Of the bytes sent, those that have left (what a log of a cut counts):
    // less what the kernel still holds unsent.
    uint64_t SentOut() const { return socket.SentOutOf(sentBytes); }

    HttpConnection(SocketHandle h, uint32_t a, uint16_t p) : handle(h), address(a), port(p), socket(h) {}
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;
};
