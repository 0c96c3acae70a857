// A real server object listening on an ephemeral loopback port with its home
// directory and log in a temporary folder, and a raw client that sends bytes and
// reads the answer to the end, for the end-to-end tests of the request road.
#pragma once

#include "CHttpServer.h"
#include "CLogFile.h"
#include "HttpTestSupport.h"
#include "TcpListener.h"
#include "TcpSocket.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

namespace httptest
{

// One answer split into its status code, header block and body.
struct Answer
{
    int status = 0;   // 0: nothing, or no status line
    std::string head;
    std::string body;
    std::string raw;

    explicit Answer(const std::string& bytes) : raw(bytes)
    {
        if (bytes.compare(0, 9, "HTTP/1.1 ") == 0 && bytes.size() >= 12)
            status = std::stoi(bytes.substr(9, 3));
        size_t end = bytes.find("\r\n\r\n");
        head = bytes.substr(0, end);
        if (end != std::string::npos)
            body = bytes.substr(end + 4);
    }
    // The value of a header line of the answer, "" when there is none.
    std::string Header(const std::string& name) const
    {
        size_t p = head.find("\r\n" + name + ": ");
        if (p == std::string::npos)
            return "";
        p += name.size() + 4;
        return head.substr(p, head.find("\r\n", p) - p);
    }
};

// A connection to port on 127.0.0.1 from another local address (127.0.0.2
// and up are the same machine), as a client of another host; with
// receiveBuffer, the client's receive buffer is that small, so the server
// cannot hand it much at once.
inline bool ConnectFrom(const char* from, uint16_t port, TcpSocket& client, int receiveBuffer = 0)
{
    uint32_t address = 0;
    if (!TcpSocket::ParseAddress(from, &address) || !client.Create())
        return false;
    if (receiveBuffer > 0 &&
        setsockopt(client.GetHandle(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer)) != 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    return ::bind(client.GetHandle(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
           client.Connect(TcpSocket::LoopbackAddress(), port, 5000);
}

// Waits until count() settles where wanted, polling every 10 ms for 20 s at
// most (a hang guard, not a measure: a slow machine or a race detector takes
// connections up slowly).
template <class Count>
bool Reaches(Count count, int wanted)
{
    for (int i = 0; i < 2000 && count() != wanted; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return count() == wanted;
}

// The send buffer of a socket (SO_SNDBUF), which the connections that a
// listening socket accepts take from it. Set, it no longer grows with the
// connection's traffic, so that what the kernel holds for a connection is what
// the test asked, whatever the machine's settings (net.ipv4.tcp_wmem).
inline bool SetSendBuffer(SocketHandle socket, int bytes)
{
    return setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)) == 0;
}

// The send buffer that the tests of a tail the kernel holds set on the
// server's side (HttpServerRoadAccess::SetAcceptedSendBuffer): a quarter of
// what it holds, the most such a test leaves unread, is several times a slow
// reader's window (its 4 KiB buffer), so that part of it stays unsent. It is
// below the system's ceiling for a set buffer (net.core.wmem_max, 208 KiB by
// default), and the kernel then holds at least this much (it doubles the size
// for its bookkeeping).
const int TAIL_SEND_BUFFER = 128 * 1024;

// What the kernel holds of an answer for a connection like a slow reader's (a
// small receive buffer, nothing read), measured on a connection of our own
// whose sender's buffer is sendBuffer (0: left to grow by itself, only as far
// as the connection's traffic asks, far below what the system's settings would
// allow it, so those settings say little of it). -1 when no connection is made.
inline long long KernelHoldsForASlowReader(int sendBuffer = 0)
{
    TcpListener listener;
    TcpSocket reader;
    TcpSocket sender;
    if (!listener.Listen(TcpSocket::LoopbackAddress(), 0) ||
        (sendBuffer > 0 && !SetSendBuffer(listener.GetHandle(), sendBuffer)) ||
        !ConnectFrom("127.0.0.1", listener.GetPort(), reader, 4096) ||
        listener.Accept(sender, 5000) != TcpListener::Accepted)
        return -1;
    const std::string block(65536, 'k');
    long long held = 0;
    // Until the connection has had no room for a second.
    for (int refused = 0; refused < 10;)
    {
        const int n = sender.SendNow(block.data(), static_cast<int>(block.size()));
        if (n > 0)
        {
            held += n;
            refused = 0;
            continue;
        }
        if (n < 0 || sender.WaitWritable(1000) != TcpSocket::WaitReady)
            break;
        refused++;
    }
    return held;
}

// Reads until the connection ends: the result of the last receive, 0 for an
// end in order, -1 for a reset (or nothing for 30 s, a hang guard).
inline int ReadUntilItEnds(TcpSocket& client, std::string& got)
{
    char buffer[65536];
    int last = -1;
    while (client.WaitReadable(30000) == TcpSocket::WaitReady &&
           (last = client.Receive(buffer, sizeof(buffer))) > 0)
        got.append(buffer, static_cast<size_t>(last));
    return last;
}

// How often part occurs in text.
inline size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

class LiveServer
{
public:
    LiveServer()
    {
        std::filesystem::create_directories(m_Dir.Path() / "www");
        std::filesystem::create_directories(m_Dir.Path() / "logs");
        m_Home = m_Dir / "www";
        EXPECT_TRUE(m_Server.SetHomeDirectory(m_Server.m_HomeDirectory, CStr(m_Home.c_str())));
        m_Server.m_nPort = 0;
        m_Server.m_HostName = "zarn.test";
        m_Server.m_pLog->m_Directory = (m_Dir / "logs/").c_str();
        m_Server.m_pLog->m_Prefix = "t";
        m_Server.m_pLog->m_Extension = ".log";
        m_Server.m_pLog->Open();
    }
    ~LiveServer() { m_Server.Stop(); }

    bool Start() { return m_Server.Listen() && m_Server.StartThread(); }
    uint16_t Port() const { return m_Server.GetListeningPort(); }

    // A file under the home directory (or anywhere under the temporary folder
    // with a path that leaves it); returns its full path.
    std::string File(const std::string& name, const std::string& content)
    {
        std::filesystem::path path = std::filesystem::path(m_Home) / name;
        std::filesystem::create_directories(path.parent_path());
        TempDir::WriteFile(path.string(), content);
        return path.string();
    }
    std::string Dir(const std::string& name)
    {
        std::filesystem::create_directories(std::filesystem::path(m_Home) / name);
        return (std::filesystem::path(m_Home) / name).string();
    }

    // Connects, sends every byte, ends its sending side and reads until the
    // server closes.
    std::string Ask(const std::string& request)
    {
        TcpSocket client;
        if (!client.Connect(TcpSocket::LoopbackAddress(), Port(), 5000))
            return "(no connection)";
        client.SendAll(request.data(), static_cast<int>(request.size()), 5000);
        client.Shutdown(TcpSocket::ShutdownSend);
        return ReadToEnd(client);
    }

    // Every line the server has logged so far.
    std::string Log()
    {
        m_Server.m_pLog->Flush();
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(m_Dir.Path() / "logs"))
            all += TempDir::ReadFile(entry.path().string());
        return all;
    }

    TempDir m_Dir;
    std::string m_Home;
    CHttpServer m_Server;
};

}   // namespace httptest
