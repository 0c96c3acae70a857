// Fuzzes the road of one connection with whatever a client may send: the
// request line, the header lines, the path decoding and the dispatch that
// follows, on a server that has no home directory and no resources. The bytes
// arrive through a socket pair whose sending side is then closed; the answer
// is dropped with the pair.
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CSocket.h"
#include "TcpSocket.h"

#include <cstddef>
#include <cstdint>

// Reaches the connection road, which only connection threads may call.
struct HttpServerRoadAccess
{
    static void Serve(CHttpServer& server, CHttpRequest* request) { server.ServeConnection(request, nullptr); }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CHttpServer* server = [] {
        CHttpServer* s = new CHttpServer;
        s->SetMaxPostSize(1 << 16);
        return s;
    }();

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
