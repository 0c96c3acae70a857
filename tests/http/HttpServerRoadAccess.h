// Reaches the steps of the connection road that only connection threads take,
// for the tests that must place a request at one exact moment (a head read
// whole as the stop begins), which a live server gives only by chance.
#pragma once

#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CSocket.h"
#include "HttpTestSupport.h"
#include "LiveServer.h"

#include <string>

struct HttpServerRoadAccess
{
    // Whether the road reads a head that it calls complete to its blank line
    // without waiting for more; answered: it answered the head as bad.
    static bool ReadsToTheBlankLine(CHttpServer& server, const std::string& head, bool& answered)
    {
        CHttpRequest request;
        request.m_pServer = &server;
        request.m_pSocket = new CSocket(TcpSocket::NO_SOCKET);
        request.m_pSocket->HoldInput(head.data(), head.size(), CSocket::InputEnd::Held);
        const CHttpServer::HeadResult result = server.ReadRequestHead(&request);
        answered = result == CHttpServer::HeadResult::Answered;
        // Complete without having run into the end of what it was given.
        return result == CHttpServer::HeadResult::Complete && !request.m_pSocket->IsClosed() &&
               request.m_pSocket->GetUnreadCount() == 0;
    }

    // Sets the send buffer of the connections the server accepts from now on
    // (see httptest::SetSendBuffer).
    static bool SetAcceptedSendBuffer(CHttpServer& server, int bytes)
    {
        return httptest::SetSendBuffer(server.m_Listener.GetHandle(), bytes);
    }

    // Whether the server's loop has been asked to stop; only on the loop's
    // thread (from its round hook).
    static bool LoopStopAsked(const CHttpServer& server) { return server.LoopStopAsked(); }

    // Whether the server's stop has begun (it is among the first steps of Stop).
    static bool IsStopping(const CHttpServer& server) { return server.m_Stopping; }

    // A connection thread takes up a request whose head came whole, and
    // finds the server's stop begun: what its client receives.
    static std::string ServedAsTheStopBegins(CHttpServer& server, const std::string& head)
    {
        CHttpRequest request;
        request.m_pServer = &server;
        httptest::Connection connection(request);
        request.m_pSocket->HoldInput(head.data(), head.size(), CSocket::InputEnd::Held);
        server.m_Stopping = true;
        const std::string received = connection.ReceivedWhile([&] { server.ServeConnection(&request); });
        server.m_Stopping = false;
        return received;
    }
};
