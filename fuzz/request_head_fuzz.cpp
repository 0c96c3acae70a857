// Fuzzes the road of one connection with whatever a client may send: the
// request line, the header lines, the path decoding and the dispatch that
// follows, on a server that has no home directory and no resources. The bytes
// arrive through a socket pair whose sending side is then closed; the answer
// is dropped with the pair.
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CSocket.h"

#include <cstddef>
#include <cstdint>

#include <sys/socket.h>
#include <unistd.h>

// Reaches the connection road, which only connection threads may call.
struct HttpServerFuzzAccess
{
    static void Serve(CHttpServer& server, CHttpRequest* request) { server.ServeConnection(request); }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CHttpServer* server = [] {
        CHttpServer* s = new CHttpServer;
        s->SetMaxPostSize(1 << 16);
        return s;
    }();

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    // The whole input waits in the socket before the server reads (a pair's
    // buffer holds far more than the longest input), and the short answers
    // fit in the other direction: no client thread is needed.
    size_t sent = 0;
    while (sent < size)
    {
        ssize_t n = send(pair[1], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    shutdown(pair[1], SHUT_WR);

    CHttpRequest* request = new CHttpRequest;
    request->m_pServer = server;
    request->m_pSocket = new CSocket(pair[0]);
    request->m_pSocket->SetTimeout(5);
    try
    {
        HttpServerFuzzAccess::Serve(*server, request);
    }
    catch (...)
    {
        // As on a connection thread.
    }
    request->m_pSocket->Shutdown(TcpSocket::ShutdownBoth);
    delete request;   // closes the server's end
    close(pair[1]);
    return 0;
}
