// systemd units and systemctl. Words in a unit's command line are quoted the
// way systemd reads them back: backslash escapes inside double quotes, '%'
// doubled (specifiers) and '$' doubled (variable expansion).
#include "ServiceManager.h"

#include "ChildProcess.h"
#include "CommandLine.h"
#include "FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const char* const DEFAULT_UNIT_DIR = "/etc/systemd/system";
const char* const DEFAULT_SYSTEMCTL = "systemctl";

std::string EnvironmentOr(const char* name, const char* fallback)
{
    // A variable set to the empty text counts as unset, so the result is empty only if the
    // fallback is. UnitPath relies on this when it looks at the last character.
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// One word of a unit's command line or Environment= line, in double quotes.
std::string UnitQuote(const std::string& word)
{
    // For example, the word a"b% comes out as "a\"b%%", outer quotes included.
    std::string out = "\"";
    for (char c : word)
    {
        switch (c)
        {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '%': out += "%%"; break;
        case '$': out += "$$"; break;
        default: out += c; break;
        }
    }
    out += '"';
    return out;
}

}   // namespace

ServiceManager::ServiceManager(const char* unitName) : m_UnitName(unitName ? unitName : "") {}

std::string ServiceManager::UnitPath() const
{
    std::string dir = EnvironmentOr("ZARN_UNIT_DIR", DEFAULT_UNIT_DIR);
    if (dir.back() != '/')
        dir += '/';
    return dir + m_UnitName;
}

bool ServiceManager::IsInstalled() const
{
    struct stat st;
    // Any stat failure counts as not installed, an unreadable folder included.
    return stat(UnitPath().c_str(), &st) == 0;
}

std::string ServiceManager::UnitText(const char* description, const char* program,
                                     const std::vector<std::string>& environment, int stopTimeoutSeconds)
{
    std::string text = "[Unit]\nDescription=";
    // A newline would end the Description= line and let the rest be read as a directive of its
    // own, so it becomes a space. A null description leaves the value empty.
    for (const char* p = description; p && *p; p++)
        text += (*p == '\n') ? ' ' : *p;
    text += "\n\n[Service]\nType=notify\nExecStart=";
    text += UnitQuote(program ? program : "");
    text += "\nRestart=no\n";
    // At 0 or below the line is left out and the manager's own default limit applies.
    if (stopTimeoutSeconds > 0)
        text += "TimeoutStopSec=" + std::to_string(stopTimeoutSeconds) + "\n";
    for (const std::string& variable : environment)
        text += "Environment=" + UnitQuote(variable) + "\n";
    text += "\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

bool ServiceManager::Install(const char* description, const char* program,
                             const std::vector<std::string>& environment, int stopTimeoutSeconds)
{
    // With an empty unit name the path would be the unit folder itself.
    if (m_UnitName.empty() || !program || !*program)
        return false;
    std::string path = UnitPath();
    // O_EXCL: an existing unit is an installed service, which we leave alone.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string unit = UnitText(description, program, environment, stopTimeoutSeconds);
    bool written = FileSystem::WriteAll(fd, unit.data(), unit.size());
    // close comes first in the expression so that the descriptor is released even after a failed
    // write; a failing close also counts as a failed write.
    written = (close(fd) == 0) && written;
    if (written && Systemctl({"daemon-reload"}) && Systemctl({"enable", m_UnitName}))
        return true;
    // Reached only with a file that this call created, since the failed open returned earlier. The
    // second reload makes the manager forget the unit.
    unlink(path.c_str());
    Systemctl({"daemon-reload"});
    return false;
}

bool ServiceManager::Remove()
{
    if (!IsInstalled())
        return false;
    // Disabling comes before the deletion because systemctl reads the unit's [Install] section to
    // find the links to take away. The file is deleted even when disabling failed, but the result
    // is then false.
    bool disabled = Systemctl({"disable", m_UnitName});
    bool removed = unlink(UnitPath().c_str()) == 0;
    Systemctl({"daemon-reload"});
    return disabled && removed;
}

bool ServiceManager::QueryState(State& state)
{
    state = State::Unknown;
    if (!IsInstalled())
        return false;
    // is-active exits nonzero for every state but active: read its word instead.
    std::string word;
    // If systemctl cannot be run, word stays empty, matches no case below and the state remains
    // Unknown.
    Systemctl({"is-active", m_UnitName}, &word);
    if (word == "active" || word == "reloading")
        state = State::Running;
    else if (word == "inactive" || word == "failed")
        state = State::Stopped;
    else if (word == "activating")
        state = State::StartPending;
    else if (word == "deactivating")
        state = State::StopPending;
    return state != State::Unknown;
}

bool ServiceManager::Start()
{
    return Systemctl({"start", m_UnitName});
}

bool ServiceManager::Stop()
{
    return Systemctl({"stop", m_UnitName});
}

bool ServiceManager::Systemctl(const std::vector<std::string>& arguments, std::string* output)
{
    // Each word is quoted separately, so a program path with spaces stays one word; the variable
    // therefore cannot carry extra arguments.
    std::string commandLine = CommandLine::Quote(EnvironmentOr("ZARN_SYSTEMCTL", DEFAULT_SYSTEMCTL));
    for (const std::string& argument : arguments)
        commandLine += " " + CommandLine::Quote(argument);

    ChildProcess::Handle readEnd = ChildProcess::NO_HANDLE;
    ChildProcess::Handle writeEnd = ChildProcess::NO_HANDLE;
    if (!ChildProcess::OpenPipe(readEnd, writeEnd))
        return false;
    ChildProcess child;
    ChildProcess::Options options;
    options.commandLine = commandLine.c_str();
    options.input = ChildProcess::Stream::Null();
    options.output = ChildProcess::Stream::Of(writeEnd);
    options.error = ChildProcess::Stream::Inherit();
    bool started = child.Start(options) == ChildProcess::StartResult::Started;
    // Our copy of the write end must go before the reading starts: while it is open, the loop
    // below would never see the end of the output.
    ChildProcess::Release(writeEnd);

    std::string text;
    char buffer[512];
    long n;
    // The output is drained even when the caller wants none, and before the wait, because a child
    // facing a full pipe would block and never exit.
    while (started && (n = ChildProcess::ReadFrom(readEnd, buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ChildProcess::Release(readEnd);
    if (!started)
        return false;
    child.Wait(-1);
    if (output)
    {
        // Without a line end, find_first_of gives npos and the whole text is taken; "inactive\n"
        // gives "inactive". This happens whatever the exit code, as QueryState needs.
        size_t end = text.find_first_of("\r\n");
        *output = text.substr(0, end);
    }
    return child.ExitCode() == 0;
}
