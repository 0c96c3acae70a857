// Helpers of the HTTP tests: files in a temporary folder and a real loopback connection
// whose server end goes into a request, as an accepted connection would.
#pragma once

#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CLogFile.h"
#include "CSocket.h"
#include "TcpListener.h"
#include "TcpSocket.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// Every message a log has written into its folder so far, without the time
// stamps, in order.
inline std::vector<std::string> LogMessages(CLogFile& log, const std::filesystem::path& folder)
{
    log.Flush();
    std::vector<std::string> messages;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        std::string text = TempDir::ReadFile(entry.path().string());
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            messages.push_back(text.substr(start + 9, end - start - 9));
    }
    return messages;
}

// Every byte a client receives until the other side ends (or quietMs pass
// without a byte: a guard against a hang, not a measure of speed).
inline std::string ReadToEnd(TcpSocket& client, int quietMs = 5000)
{
    std::string out;
    char buffer[65536];
    while (client.WaitReadable(quietMs) == TcpSocket::WaitReady)
    {
        int n = client.Receive(buffer, sizeof(buffer));
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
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
        EXPECT_EQ(m_Client.SendAll(bytes.data(), static_cast<int>(bytes.size()), 5000), static_cast<int>(bytes.size()));
        if (thenClose)
            m_Client.Shutdown(TcpSocket::ShutdownSend);
    }

    // Ends the server's side as the connection thread does and returns every
    // byte the client received.
    std::string Received()
    {
        m_Request.m_pSocket->Shutdown(TcpSocket::ShutdownSend);
        return ClientReadsToEnd();
    }

    // Runs serve, the server's side (a handler, a sender), on a thread of its
    // own while the client reads, as a real client does, then ends the
    // server's side as Received does: an answer need not fit the loopback
    // buffers. The client waits for serve however long it takes; its guard
    // against a hang counts only silence. Every byte the client received; what
    // serve throws is thrown here.
    template <class Serve>
    std::string ReceivedWhile(Serve serve)
    {
        std::exception_ptr thrown;
        std::thread server([&] {
            try
            {
                serve();
            }
            catch (...)
            {
                thrown = std::current_exception();
            }
            m_Request.m_pSocket->Shutdown(TcpSocket::ShutdownSend);
        });
        std::string received = ReadToEnd(m_Client, SERVE_GUARD_MS);
        server.join();
        if (thrown)
            std::rethrow_exception(thrown);
        return received;
    }

    // The client goes away without reading.
    void CloseClient() { m_Client.Close(); }

    // The client's end, for tests that read while the server still sends.
    TcpSocket& Client() { return m_Client; }

    // Every byte until the server's side ends (or 5 s pass without a byte);
    // unlike Received, it leaves the server's socket alone.
    std::string ClientReadsToEnd() { return ReadToEnd(m_Client); }

private:
    // Far beyond any bounded run of a handler or program in the tests.
    static constexpr int SERVE_GUARD_MS = 90000;

    CHttpRequest& m_Request;
    TcpListener m_Listener;
    TcpSocket m_Client;
};

// The body of a status answer without a custom page, as a server of its own
// sends it: for tests that check the framing of such answers elsewhere.
inline std::string StatusPage(const char* status)
{
    CHttpServer server;
    HttpStatusEntry entry{CStr(status), CStr()};
    CHttpRequest request;
    request.m_pServer = &server;
    std::string raw;
    {
        Connection connection(request);
        server.SendStatus(&request, &entry, nullptr, StatusFlags::NoCustomPage);
        raw = connection.Received();
    }
    const size_t end = raw.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

}   // namespace httptest
