// The service's log: one text file per local calendar day, named from the
// directory, the prefix, the date as YYYYMMDD and the extension, one line per
// event stamped with the UTC time of day. Shared by every thread; one mutex
// serialises all access to the file.
#pragma once

#include "CStr.h"
#include "Mutex.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

class CLogFile
{
public:
    CLogFile();
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Opens (for appending) the file of today, closing the one open before.
    // Throws the plain integer 0 when the file cannot be opened; the log
    // then has no file, and GetOpenFailure says why.
    void Open();

    // Writes one line: the UTC time "hh:mm:ss ", the message formatted
    // printf-style by our own engine, a line feed. The first write at or
    // after local midnight moves on to the new day's file. False when there
    // is no file, the move to the new day's file failed (logging then stops
    // until the next Open) or the write failed; true when logging is off.
    // Never throws.
    bool Write(const char* format, ...);
    bool WriteV(const char* format, va_list args);

    // Pushes buffered lines to the file; false when there is no file.
    bool Flush();
    // Moves on to the new day's file when local midnight has passed.
    void CheckRollover();
    // Logs "WINDOWS ERROR: " and the system's text for the calling thread's
    // last error.
    bool WriteWindowsError();

    bool IsOpen();

    // The path of the day's file whose date (yyyymmdd) is dateText.
    std::string FilePath(const char* dateText) const;
    // The path of the file open now (today's, once the first write of a new
    // day has moved on); empty when none is open.
    std::string GetOpenPath();
    // Why the last open of a day's file failed: the file and the system's
    // words ("opening \"/x/znrx20240102.log\": permission denied"); empty
    // when it succeeded.
    std::string GetOpenFailure();

    // The dotted text of an IPv4 address held in network byte order.
    static CStr IpToString(uint32_t address);

    // Set by the owner before Open and before other threads log.
    bool m_bAutoFlush = true;         // flush after every line
    CStr m_Extension;                 // ".log"
    CStr m_Prefix;                    // "def"
    CStr m_Directory;                 // "."
    uint32_t m_nLevel = 3;            // 0 turns logging off

private:
    bool Reopen();
    bool RolloverLocked();

    bool m_bDirty = false;
    FILE* m_pFile = nullptr;
    std::string m_OpenPath;
    std::string m_OpenFailure;
    time_t m_Opened = 0;
    time_t m_LastLine = 0;
    time_t m_NextRollover = 0;
    Mutex m_Mutex;
};
