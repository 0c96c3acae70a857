// A file without a name in the directory for temporary files: nobody else can
// open it, and its space is given back once it is closed, however the process
// ends. Written only at its end, all of a piece or not at all; read by
// offset through its descriptor (a send straight from the file).
#pragma once

#include <cstddef>

class TemporaryFile
{
public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // A new empty file in FileSystem::GetTempDirectory, in place of one held
    // before. False when none could be made.
    bool Create();
    bool IsOpen() const { return m_Fd >= 0; }
    void Close();

    // Writes size bytes after the ones written before. False when not all of
    // them could be written (a full disk, the file-size limit): the size is
    // then as it was, and the bytes of the failed write are never read.
    bool Append(const void* data, size_t size);
    // The bytes written so far.
    long long GetSize() const { return m_Size; }
    int GetHandle() const { return m_Fd; }

private:
    int m_Fd = -1;
    long long m_Size = 0;
};
