// A plain file open for reading through its descriptor, with the status of
// that very open file. Opening never blocks (a pipe or device is refused),
// the descriptor is closed on exec, and the object closes it.
#pragma once

#include "FileSystem.h"

class FileReader
{
public:
    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    // The open file moves with the object; the one moved from is closed.
    FileReader(FileReader&& other) noexcept;
    FileReader& operator=(FileReader&& other) noexcept;

    // Opens a plain file (links followed); false for anything else or when
    // it cannot be opened. Closes a file opened before.
    bool Open(const char* path);
    void Close();
    // Hands the open descriptor over (for a stream of the C library); the
    // object is left closed.
    int Release();
    bool IsOpen() const { return m_Fd >= 0; }
    // The open descriptor, for a send straight from the file; the object keeps it.
    int GetHandle() const { return m_Fd; }

    // Size and modification time as they were when the file was opened.
    const FileStatus& GetStatus() const { return m_Status; }

    // Up to size bytes at the current position: the number read, 0 at the
    // end of the file, -1 on failure.
    long long Read(void* buffer, long long size);

private:
    int m_Fd = -1;
    FileStatus m_Status;
};
