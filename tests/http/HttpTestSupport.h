// Helpers of the HTTP tests: files in a temporary folder and a real loopback connection
// whose server end goes into a request, as an accepted connection would.
#pragma once

#include "CHttpRequest.h"
#include "CSocket.h"
#include "TcpListener.h"
#include "TcpSocket.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace httptest
{

// A folder or file made inside a temporary directory; returns its path.
inline std::string MakeDir(const TempDir& dir, const std::string& name)
{
    std::filesystem::create_directories(dir.Path() / name);
    return dir / name;
}

inline std::string MakeFile(const TempDir& dir, const std::string& name, const std::string& content = "x")
{
    TempDir::WriteFile(dir / name, content);
    return dir / name;
}

// A connected pair on 127.0.0.1; the request owns the server end.
class Connection
{
public:
    explicit Connection(CHttpRequest& request) : m_Request(request)
    {
        EXPECT_TRUE(m_Listener.Listen(TcpSocket::LoopbackAddress(), 0));
        EXPECT_TRUE(m_Client.Connect(TcpSocket::LoopbackAddress(), m_Listener.GetPort(), 5000));
        TcpSocket accepted;
        EXPECT_EQ(m_Listener.Accept(accepted, 5000), TcpListener::Accepted);
        uint16_t port = 0;
        accepted.GetPeerAddress(&request.m_nClientAddress, &port);
        request.m_nClientPort = port;
        accepted.GetLocalAddress(&request.m_nServerAddress, &port);
        request.m_pSocket = new CSocket(accepted.Release());
        request.m_pSocket->SetTimeout(5);
    }

    // What a client sends: request body bytes, then optionally the end of its input.
    void ClientSends(const std::string& bytes, bool thenClose)
    {
        EXPECT_EQ(m_Client.SendAll(bytes.data(), (int)bytes.size(), 5000), (int)bytes.size());
        if (thenClose)
            m_Client.Shutdown(TcpSocket::ShutdownSend);
    }

    // Ends the server's side as the connection thread does and returns every
    // byte the client received.
    std::string Received()
    {
        m_Request.m_pSocket->Shutdown(TcpSocket::ShutdownSend);
        std::string out;
        char buffer[4096];
        while (m_Client.WaitReadable(5000) == TcpSocket::WaitReady)
        {
            int n = m_Client.Receive(buffer, sizeof(buffer));
            if (n <= 0)
                break;
            out.append(buffer, (size_t)n);
        }
        return out;
    }

    // The client goes away without reading.
    void CloseClient() { m_Client.Close(); }

    // The client's end, for tests that read while the server still sends.
    TcpSocket& Client() { return m_Client; }

    // Every byte until the server's side ends (or 5 s pass without a byte);
    // unlike Received, it leaves the server's socket alone.
    std::string ClientReadsToEnd()
    {
        std::string out;
        char buffer[65536];
        while (m_Client.WaitReadable(5000) == TcpSocket::WaitReady)
        {
            int n = m_Client.Receive(buffer, sizeof(buffer));
            if (n <= 0)
                break;
            out.append(buffer, (size_t)n);
        }
        return out;
    }

private:
    CHttpRequest& m_Request;
    TcpListener m_Listener;
    TcpSocket m_Client;
};

}   // namespace httptest
