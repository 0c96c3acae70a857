// CLogFile's daily file: opening by date, the midnight switch, writes under the
// mutex. A line is formatted before the lock is taken and written in one
// piece; no write throws.
#include "CLogFile.h"

#include "Clock.h"
#include "FileSystem.h"
#include "Format.h"
#include "SystemError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

CLogFile::CLogFile() : m_Extension(".log"), m_Prefix("def"), m_Directory(".")
{
}

CLogFile::~CLogFile()
{
    std::lock_guard<Mutex> hold(m_Mutex);
    if (m_pFile)
    {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
}

std::string CLogFile::FilePath(const char* dateText) const
{
    std::string path = m_Directory.Str();
    if (!path.empty() && path.back() != FileSystem::Separator)
        path += FileSystem::Separator;
    path += m_Prefix.Str();
    path += dateText;
    path += m_Extension.Str();
    return path;
}

// Opens the file of the current day; the mutex is held.
bool CLogFile::Reopen()
{
    m_Opened = Clock::Now();
    std::tm local = {};
    if (!Clock::ToLocal(m_Opened, &local))
    {
        m_OpenFailure = "the local date is unknown";
        return false;
    }

    // The next midnight by the calendar, not 24 hours on: a day with a clock
    // change is 23 or 25 hours long.
    std::tm next = local;
    next.tm_mday += 1;
    next.tm_hour = 0;
    next.tm_min = 0;
    next.tm_sec = 0;
    next.tm_isdst = -1;
    m_NextRollover = Clock::FromLocal(&next);

    char date[48];
    std::snprintf(date, sizeof(date), "%.4d%.2d%.2d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const std::string path = FilePath(date);

    if (m_pFile)
    {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_bDirty = false;
    m_pFile = FileSystem::OpenFile(path.c_str(), "a");
    if (!m_pFile)
    {
        m_OpenFailure = "opening \"" + path + "\": " + SystemError::LastText();
        m_OpenPath.clear();
        return false;
    }
    m_OpenFailure.clear();
    m_OpenPath = path;
    return true;
}

std::string CLogFile::GetOpenPath()
{
    std::lock_guard<Mutex> hold(m_Mutex);
    return m_OpenPath;
}

std::string CLogFile::GetOpenFailure()
{
    std::lock_guard<Mutex> hold(m_Mutex);
    return m_OpenFailure;
}

void CLogFile::Open()
{
    bool opened;
    {
        std::lock_guard<Mutex> hold(m_Mutex);
        opened = Reopen();
    }
    if (!opened)
        throw 0;
}

// The rollover test of one write; the mutex is held and a file is open.
// False when the new day's file could not be opened.
bool CLogFile::RolloverLocked()
{
    m_LastLine = Clock::Now();
    if (m_LastLine >= m_NextRollover)
        return Reopen();
    return true;
}

bool CLogFile::Write(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool ok = WriteV(format, args);
    va_end(args);
    return ok;
}

bool CLogFile::WriteV(const char* format, va_list args)
{
    if (m_nLevel == 0)
        return true;

    // The message is formatted before the lock is taken and written with its
    // time stamp and line feed in one piece, so a line is never left half
    // written.
    char* message = FormatAllocV(format ? format : "", args);
    if (!message)
        return false;
    std::string line;
    try
    {
        line.reserve(std::strlen(message) + 10);
        line.append(9, ' ');
        line.append(message);
        line += '\n';
    }
    catch (...)
    {
        std::free(message);
        return false;
    }
    std::free(message);

    std::lock_guard<Mutex> hold(m_Mutex);
    if (!m_pFile)
        return false;
    if (!RolloverLocked())
        return false;

    std::tm utc = {};
    if (!Clock::ToUtc(m_LastLine, &utc))
        return false;
    char stamp[16];
    std::snprintf(stamp, sizeof(stamp), "%.2d:%.2d:%.2d ", utc.tm_hour, utc.tm_min, utc.tm_sec);
    line.replace(0, 9, stamp, 9);

    if (std::fwrite(line.data(), 1, line.size(), m_pFile) != line.size())
        return false;
    if (m_bAutoFlush)
        return std::fflush(m_pFile) == 0;
    m_bDirty = true;
    return true;
}

bool CLogFile::Flush()
{
    std::lock_guard<Mutex> hold(m_Mutex);
    if (!m_pFile)
        return false;
    if (m_bDirty)
    {
        std::fflush(m_pFile);
        m_bDirty = false;
    }
    return true;
}

void CLogFile::CheckRollover()
{
    std::lock_guard<Mutex> hold(m_Mutex);
    if (m_pFile)
        RolloverLocked();
}

bool CLogFile::WriteWindowsError()
{
    int code = errno;
    std::string text;
    try
    {
        text = std::system_category().message(code);
    }
    catch (...)
    {
        return false;
    }
    return Write("WINDOWS ERROR: %s", text.c_str());
}

bool CLogFile::IsOpen()
{
    std::lock_guard<Mutex> hold(m_Mutex);
    return m_pFile != nullptr;
}

CStr CLogFile::IpToString(uint32_t address)
{
    // Network byte order: the bytes lie in memory most significant first.
    unsigned char b[4];
    std::memcpy(b, &address, 4);
    char text[16];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return CStr(text);
}
