// Fuzzes the road of one connection with whatever a client may send: the
// request line, the header lines, the path decoding and the dispatch that
// follows, on a server that has no home directory and no resources. The bytes
// arrive through a socket pair whose sending side is then closed; the answer
// is dropped with the pair. It also holds the loop's head scanner to the road:
// a head the scanner calls complete is read to its blank line without running
// out of input, and one it calls bad is answered.
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CSocket.h"
#include "RequestHeadScanner.h"
#include "TcpSocket.h"

#include <cstdlib>

#include <cstddef>
#include <cstdint>

// Reaches the connection road, which only connection threads may call.
struct HttpServerRoadAccess
{
    static void Serve(CHttpServer& server, CHttpRequest* request) { server.ServeConnection(request, nullptr); }

    // The road's reading of bytes the loop gathered (held input, as a
    // connection thread gets them). Complete: read to the blank line, with
    // nothing left over and the input not run out.
    static CHttpServer::HeadResult ReadHeld(CHttpServer& server, const uint8_t* data, size_t size, bool& whole)
    {
        CHttpRequest request;
        request.m_pServer = &server;
        request.m_pSocket = new CSocket(TcpSocket::NO_SOCKET);
        request.m_pSocket->HoldInput(data, size, CSocket::InputEnd::Held);
        const CHttpServer::HeadResult result = server.ReadRequestHead(&request);
        whole = !request.m_pSocket->IsClosed() && request.m_pSocket->GetUnreadCount() == 0;
        return result;
    }

    static void CheckScanner(CHttpServer& server, const uint8_t* data, size_t size)
    {
        RequestHeadScanner scanner;
        const RequestHeadScanner::State state = scanner.Scan(reinterpret_cast<const char*>(data), size);
        bool whole = false;
        if (state == RequestHeadScanner::State::Complete)
        {
            const CHttpServer::HeadResult r = ReadHeld(server, data, scanner.End(), whole);
            if (r == CHttpServer::HeadResult::Dropped || (r == CHttpServer::HeadResult::Complete && !whole))
                abort();
        }
        else if (state == RequestHeadScanner::State::Bad &&
                 ReadHeld(server, data, size, whole) != CHttpServer::HeadResult::Answered)
            abort();
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CHttpServer* server = [] {
        CHttpServer* s = new CHttpServer;
        s->SetMaxPostSize(1 << 16);
        return s;
    }();

    HttpServerRoadAccess::CheckScanner(*server, data, size);

    TcpSocket serverEnd;
    TcpSocket clientEnd;
    if (!TcpSocket::CreateLocalPair(serverEnd, clientEnd))
        return 0;
    // The whole input waits in the socket before the server reads (a pair's
    // buffer holds far more than the longest input), and the short answers
    // fit in the other direction: no client thread is needed.
    size_t sent = 0;
    while (sent < size && clientEnd.WaitWritable(0) == TcpSocket::WaitReady)
    {
        int n = clientEnd.Send(data + sent, static_cast<int>(size - sent));
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    clientEnd.Shutdown(TcpSocket::ShutdownSend);

    CHttpRequest* request = new CHttpRequest;
    request->m_pServer = server;
    request->m_pSocket = new CSocket(serverEnd.Release());
    request->m_pSocket->SetTimeout(5);
    try
    {
        HttpServerRoadAccess::Serve(*server, request);
    }
    catch (...)
    {
        // As on a connection thread.
    }
    request->m_pSocket->Shutdown(TcpSocket::ShutdownBoth);
    delete request;   // closes the server's end; clientEnd closes on return
    return 0;
}
