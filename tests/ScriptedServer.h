// A loopback HTTP server that plays a script, for tests of code that fetches:
// each connection's request head is recorded and answered with the next
// scripted bytes (the last answer repeats). "%PORT%" in an answer becomes the
// server's port. A stalling answer keeps its connection open until the server
// is destroyed; a dripping one also sends one more byte every DRIP_MS until
// then, as a slow server does that never lets a receive wait out its time-out.
#pragma once

#include "Event.h"
#include "TcpListener.h"
#include "TcpSocket.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

class ScriptedServer
{
public:
    struct Answer
    {
        std::string bytes;
        bool stall = false;
        bool drip = false;
    };

    static constexpr int DRIP_MS = 100;

    explicit ScriptedServer(std::vector<Answer> script) : m_Script(std::move(script))
    {
        EXPECT_TRUE(m_Listener.Listen(TcpSocket::LoopbackAddress(), 0));
        m_Thread.Start([this] { Run(); });
    }

    ~ScriptedServer()
    {
        m_Stop.Set();
        m_Listener.Stop();
        m_Thread.Join();
    }

    uint16_t Port() const { return m_Listener.GetPort(); }
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(Port()) + path;
    }

    // The request heads received so far, one per connection.
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests;
    }

    // Reads one request head (up to its blank line, 5 s at most between receives).
    static std::string ReadHead(TcpSocket& client)
    {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && client.WaitReadable(5000) == TcpSocket::WaitReady)
        {
            int n = client.Receive(buffer, sizeof(buffer));
            if (n <= 0)
                break;
            head.append(buffer, static_cast<size_t>(n));
        }
        return head;
    }

    // Waits until a request head has come; false after timeoutMs without one.
    bool WaitForRequest(int timeoutMs) { return m_Requested.Wait(timeoutMs); }

private:
    void Run()
    {
        for (size_t i = 0;; i++)
        {
            TcpSocket client;
            if (m_Listener.Accept(client, -1) != TcpListener::Accepted)
                return;
            std::string request = ReadHead(client);
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Requests.push_back(request);
            }
            m_Requested.Set();
            const Answer& answer = m_Script[i < m_Script.size() ? i : m_Script.size() - 1];
            std::string bytes = answer.bytes;
            for (size_t at; (at = bytes.find("%PORT%")) != std::string::npos;)
                bytes.replace(at, 6, std::to_string(Port()));
            client.SendAll(bytes.data(), static_cast<int>(bytes.size()), 10000);
            if (answer.drip)
            {
                while (!m_Stop.Wait(DRIP_MS) && client.SendAll(" ", 1, 10000) == 1)
                {
                }
            }
            if (answer.stall)
                m_Stop.Wait();
            client.Shutdown(TcpSocket::ShutdownSend);
        }
    }

    std::vector<Answer> m_Script;
    TcpListener m_Listener;
    Event m_Stop{true};
    Event m_Requested{true};
    std::mutex m_Mutex;
    std::vector<std::string> m_Requests;
    Thread m_Thread;
};
