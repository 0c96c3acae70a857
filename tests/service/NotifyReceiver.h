// A stand-in for systemd's notify socket, and environment variables set for
// one test. Plain POSIX calls: used by platform and service tests alike.
#pragma once

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace servicetest
{

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::string& value) : m_Name(name)
    {
        const char* old = std::getenv(name);
        m_bHad = old != nullptr;
        if (old)
            m_Old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_bHad)
            ::setenv(m_Name.c_str(), m_Old.c_str(), 1);
        else
            ::unsetenv(m_Name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_Name;
    std::string m_Old;
    bool m_bHad = false;
};

// What systemd listens on: a datagram socket in a temporary folder, named to
// the program through NOTIFY_SOCKET (inherited by child processes too).
class NotifyReceiver
{
public:
    NotifyReceiver()
    {
        m_Path = m_Dir / "notify";
        m_Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        m_Path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << m_Path;
        m_pEnv = new ScopedEnv("NOTIFY_SOCKET", m_Path);
    }
    ~NotifyReceiver()
    {
        delete m_pEnv;
        ::close(m_Fd);
    }
    NotifyReceiver(const NotifyReceiver&) = delete;
    NotifyReceiver& operator=(const NotifyReceiver&) = delete;

    // The next datagram; empty when none came within the time-out (a hang
    // guard, not a measure).
    std::string Next(int timeoutMs = 30000)
    {
        pollfd p{m_Fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return "";
        char buffer[4096];
        ssize_t n = ::recv(m_Fd, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }

    // Reads datagrams until one holds the text; false when none did in time.
    bool WaitFor(const std::string& text, int timeoutMs = 30000)
    {
        for (;;)
        {
            std::string message = Next(timeoutMs);
            if (message.empty())
                return false;
            if (message.find(text) != std::string::npos)
                return true;
        }
    }

private:
    TempDir m_Dir;
    std::string m_Path;
    int m_Fd = -1;
    ScopedEnv* m_pEnv = nullptr;
};

}   // namespace servicetest
