// A real server object listening on an ephemeral loopback port with its home
// directory and log in a temporary folder, and a raw client that sends bytes and
// reads the answer to the end, for the end-to-end tests of the request road.
#pragma once

#include "CHttpServer.h"
#include "CLogFile.h"
#include "HttpTestSupport.h"
#include "TcpSocket.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
