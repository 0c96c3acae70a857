// How tests start zarn_child_helper and read what it prints.
#pragma once

#include "CommandLine.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ChildHelper
{
inline const std::string& Path()
{
    static const std::string path = ZARN_TOOLS_DIR "/zarn_child_helper";
    return path;
}

// The first word of a command line that runs program; the tests' paths
// never hold a quote, which a program name cannot carry.
inline std::string Program(const std::string& program)
{
    std::string quoted;
    if (!CommandLine::QuoteProgram(program, quoted))
        return "<program name with a quote>";
    return quoted;
}

// A command line that runs the helper with the given commands.
inline std::string Line(const std::string& commands)
{
    return Program(Path()) + " " + commands;
}

// The items of "args" and "env", each of which ends with a NUL byte.
inline std::vector<std::string> SplitNul(const std::string& s)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = s.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(s.substr(start, end - start));
    return parts;
}

// Watches a process that is not ours (a grandchild) for its end, without
// polling its state: the handle becomes readable when the process ends.
class ProcessWatch
{
public:
    explicit ProcessWatch(int pid) : m_Fd(pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1) {}
    ~ProcessWatch()
    {
        if (m_Fd >= 0)
            close(m_Fd);
    }
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    bool Watching() const { return m_Fd >= 0; }
    // True once the process has ended, waiting up to timeoutMs for it.
    bool EndsWithin(int timeoutMs) const
    {
        struct pollfd pfd = {m_Fd, POLLIN, 0};
        return m_Fd >= 0 && poll(&pfd, 1, timeoutMs) == 1;
    }

private:
    int m_Fd;
};

// A named pipe through which a child program tells the test how far it has
// got: it writes a line to it (the helper's "file PATH", a shell's
// "echo > PATH"), and the test waits for that line. Both ends are held here,
// so that neither side's open waits for the other.
class Arrivals
{
public:
    explicit Arrivals(const std::string& path) : m_Path(path)
    {
        m_Fd = mkfifo(path.c_str(), 0600) == 0 ? open(path.c_str(), O_RDWR | O_CLOEXEC) : -1;
    }
    ~Arrivals()
    {
        if (m_Fd >= 0)
            close(m_Fd);
    }
    Arrivals(const Arrivals&) = delete;
    Arrivals& operator=(const Arrivals&) = delete;

    const std::string& Path() const { return m_Path; }
    // The next line, without its LF; empty when none came within 30 s (a
    // hang guard, not a measure).
    std::string Next()
    {
        while (m_Pending.find('\n') == std::string::npos)
        {
            struct pollfd ready = {m_Fd, POLLIN, 0};
            char buffer[256];
            const ssize_t got = m_Fd >= 0 && poll(&ready, 1, 30000) == 1 ? read(m_Fd, buffer, sizeof buffer) : -1;
            if (got <= 0)
                return std::string();
            m_Pending.append(buffer, static_cast<size_t>(got));
        }
        const size_t end = m_Pending.find('\n');
        std::string line = m_Pending.substr(0, end);
        m_Pending.erase(0, end + 1);
        return line;
    }

private:
    std::string m_Path;
    int m_Fd = -1;
    std::string m_Pending;
};
}
