// Helpers of the page tests: a suite tree in a temporary folder whose path
// holds a blank (home directory, out directory, the stand-in of the suite's
// program under the name the services run), the configuration pointing at it,
// a temporary directory of its own, handler calls over a real loopback
// connection with the reply split into header and body, the gate that
// holds stand-in runs in the middle of writing their results, and the wait
// for a process's end.
#pragma once

#include "CConfig.h"
#include "CHttpRequest.h"
#include "CHttpResource.h"
#include "CHttpServer.h"
#include "CLogFile.h"
#include "FormFieldList.h"
#include "Sanitizer.h"
#include "http/HttpTestSupport.h"
#include "TempDir.h"
#include "tools/ChildHelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pagestest
{

typedef std::vector<std::pair<std::string, std::string>> Fields;

// A reply as the client saw it.
struct Reply
{
    std::string raw;
    std::string header;   // up to and without the blank line; empty when there is none
    std::string body;

    bool IsOk() const { return header.compare(0, 17, "HTTP/1.1 200 OK\r\n") == 0; }
    std::string StatusLine() const { return header.substr(0, header.find("\r\n")); }
    bool HasHeaderLine(const std::string& line) const
    {
        return ("\r\n" + header + "\r\n").find("\r\n" + line + "\r\n") != std::string::npos;
    }
};

inline Reply SplitReply(const std::string& raw)
{
    Reply reply;
    reply.raw = raw;
    size_t end = raw.find("\r\n\r\n");
    if (raw.compare(0, 5, "HTTP/") == 0 && end != std::string::npos)
    {
        reply.header = raw.substr(0, end);
        reply.body = raw.substr(end + 4);
    }
    else
    {
        reply.body = raw;
    }
    return reply;
}

// Sets an environment variable for the life of the object.
class EnvGuard
{
public:
    EnvGuard(const char* name, const std::string& value) : m_Name(name)
    {
        const char* old = getenv(name);
        m_bHad = old != nullptr;
        if (old)
            m_Old = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvGuard()
    {
        if (m_bHad)
            setenv(m_Name.c_str(), m_Old.c_str(), 1);
        else
            unsetenv(m_Name.c_str());
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string m_Name;
    std::string m_Old;
    bool m_bHad = false;
};

inline std::string StandinPath()
{
    return ZARN_TOOLS_DIR "/zarn64_standin";
}

class Suite
{
public:
    Suite() : m_TempEnv("TMPDIR", m_Temp.Path().string())
    {
        namespace fs = std::filesystem;
        m_SuiteDir = (m_Root.Path() / "suite dir").string();
        fs::create_directories(fs::path(m_SuiteDir) / "Data" / "ZarnRX");
        fs::copy_file(StandinPath(), m_SuiteDir + "/Zarn64.exe");

        m_pSaved = g_Config;
        g_Config = &m_Config;
        m_Config.m_strZarnDir = (m_SuiteDir + "/").c_str();
        m_Config.m_strHomeDir = Home().c_str();
        m_Config.m_strOutDir = Out().c_str();
        m_Config.m_nZarnTimeout = 20000;

        m_Server.m_pLog->m_Directory = m_Logs.Path().string().c_str();
        m_Server.m_pLog->m_Prefix = "znrx";
        m_Server.m_pLog->Open();
        m_Server.m_HomeDirectory = Home().c_str();
        m_Resource.m_nType = CHttpResource::HANDLER;
        m_Resource.m_nFlags = CHttpResource::ENABLED;
    }

    ~Suite() { g_Config = m_pSaved; }
    Suite(const Suite&) = delete;
    Suite& operator=(const Suite&) = delete;

    std::string Home() const { return m_SuiteDir + "/Data/ZarnRX"; }
    std::string Out() const { return Home() + "/out"; }
    std::string SuiteDir() const { return m_SuiteDir; }
    std::string TempFolder() const { return m_Temp.Path().string(); }
    // A path for files of the test itself, outside every folder the pages use.
    std::string Scratch(const std::string& name) const { return m_Scratch / name; }

    void WriteTemplate(const std::string& name, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(Home() + "/" + name).parent_path());
        TempDir::WriteFile(Home() + "/" + name, text);
    }

    // Calls the handler with a form of these fields (values taken byte for
    // byte) and returns what the client received.
    Reply Call(PageHandler handler, const Fields& fields, CHttpResource* resource = nullptr)
    {
        CHttpRequest request;
        request.m_pServer = &m_Server;
        request.m_nMethod = CHttpRequest::METHOD_POST;
        FormFieldList* list = request.NewFormFields();
        for (const auto& field : fields)
            list->AppendBinary(field.first.c_str(), field.second.data(), static_cast<int>(field.second.size()));
        httptest::Connection connection(request);
        // Read while the handler writes, as a client does: a large page need not fit the loopback buffers.
        return SplitReply(connection.ReceivedWhile([&] { handler(resource ? resource : &m_Resource, &request); }));
    }

    // Every log message so far, without its time stamp.
    std::vector<std::string> LogMessages() { return httptest::LogMessages(*m_Server.m_pLog, m_Logs.Path()); }

    bool Logged(const std::string& message)
    {
        for (const std::string& m : LogMessages())
        {
            if (m.find(message) != std::string::npos)
                return true;
        }
        return false;
    }

    // Names of the files left in the temporary directory.
    std::vector<std::string> TempFiles() const { return sanitizer::FilesLeftIn(m_Temp.Path()); }

    // Names of the files in the out directory.
    std::vector<std::string> OutFiles() const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(Out(), error))
            names.push_back(entry.path().filename().string());
        return names;
    }

    CHttpServer m_Server;
    CConfig m_Config;
    CHttpResource m_Resource;

private:
    TempDir m_Root;
    TempDir m_Logs;
    TempDir m_Temp;
    TempDir m_Scratch;
    EnvGuard m_TempEnv;
    std::string m_SuiteDir;
    CConfig* m_pSaved = nullptr;
};

// The gate of the stand-ins' mode "gate=DIR" (tools/StandinSupport.h): a run
// sent through it has written the first half of its result and waits there
// until the gate opens (at the latest when the object goes), so a test sees
// runs in progress whose results grow over time.
class Gate
{
public:
    explicit Gate(const std::string& dir) : m_Dir(dir)
    {
        std::filesystem::create_directories(dir);
        mkfifo((dir + "/go").c_str(), 0600);
        mkfifo((dir + "/arrived").c_str(), 0600);
        // Both ends of each held: the runs' opens never wait, and "go" gives
        // them no end of file until Open.
        m_Go = open((dir + "/go").c_str(), O_RDWR | O_CLOEXEC);
        m_Arrived = open((dir + "/arrived").c_str(), O_RDWR | O_CLOEXEC);
    }
    ~Gate()
    {
        Open();
        if (m_Arrived >= 0)
            close(m_Arrived);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // The marker line of a molecule that sends its run through this gate.
    std::string Mode() const { return "ZARN-STANDIN: gate=" + m_Dir + "\n"; }

    // The output base names of the next count runs to reach the gate, in the
    // order they came; fewer when they do not all come within 30 s (a hang
    // guard, not a measure), or within totalMs when that is given (>= 0).
    std::vector<std::string> Await(size_t count, int totalMs = -1)
    {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> bases;
        while (bases.size() < count)
        {
            size_t end = m_Pending.find('\n');
            if (end != std::string::npos)
            {
                bases.push_back(m_Pending.substr(0, end));
                m_Pending.erase(0, end + 1);
                continue;
            }
            std::chrono::milliseconds::rep waitMs = 30000;
            if (totalMs >= 0)
            {
                const auto spent = std::chrono::steady_clock::now() - start;
                waitMs = std::min(waitMs, totalMs - std::chrono::duration_cast<std::chrono::milliseconds>(spent).count());
                if (waitMs <= 0)
                    break;
            }
            struct pollfd ready = {m_Arrived, POLLIN, 0};
            char buffer[256];
            ssize_t got =
                poll(&ready, 1, static_cast<int>(waitMs)) == 1 ? read(m_Arrived, buffer, sizeof(buffer)) : -1;
            if (got <= 0)
                break;
            m_Pending.append(buffer, static_cast<size_t>(got));
        }
        return bases;
    }

    // Lets every run waiting at the gate, and every later one, go on.
    void Open()
    {
        if (m_Go >= 0)
            close(m_Go);
        m_Go = -1;
    }

private:
    std::string m_Dir;
    std::string m_Pending;
    int m_Go = -1;
    int m_Arrived = -1;
};

// Whether the process has ended (whoever its parent is), waiting up to 30 s
// for it: a hang guard, not a measure. One still running is killed then.
inline bool ProcessEnds(int pid)
{
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0)
        return errno == ESRCH;   // ended and reaped already
    pollfd ended = {handle, POLLIN, 0};
    const bool gone = poll(&ended, 1, 30000) == 1;
    if (!gone)
        syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
    close(handle);
    return gone;
}

// A file of size bytes last written age seconds ago.
inline void WriteAgedFile(const std::string& path, size_t size, time_t age)
{
    TempDir::WriteFile(path, std::string(size, 'x'));
    const time_t when = time(nullptr) - age;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Every argument the stand-in was given, read from its dump file.
inline std::vector<std::string> DumpedArguments(const std::string& path)
{
    return ChildHelper::SplitNul(TempDir::ReadFile(path));
}

}   // namespace pagestest
