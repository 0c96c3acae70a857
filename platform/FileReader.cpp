// Reading plain files through open/fstat/read, a handful of calls per file:
// the road of every static file.
#include "FileReader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileReader::~FileReader()
{
    Close();
}

FileReader::FileReader(FileReader&& other) noexcept : m_Fd(other.m_Fd), m_Status(other.m_Status)
{
    other.m_Fd = -1;
}

FileReader& FileReader::operator=(FileReader&& other) noexcept
{
    if (this != &other)
    {
        Close();
        m_Fd = other.m_Fd;
        m_Status = other.m_Status;
        other.m_Fd = -1;
    }
    return *this;
}

bool FileReader::Open(const char* path)
{
    Close();
    if (!path || !*path)
        return false;
    // Non-blocking, so that naming a pipe cannot hang the open. Reads of a
    // plain file never wait for data, so the flag is left as it is.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd);
        return false;
    }
    m_Fd = fd;
    m_Status.isRegular = true;
    m_Status.size = static_cast<long long>(st.st_size);
    m_Status.modifiedTime = static_cast<long long>(st.st_mtime);
    return true;
}

void FileReader::Close()
{
    if (m_Fd >= 0)
        close(m_Fd);
    m_Fd = -1;
    m_Status = FileStatus();
}

int FileReader::Release()
{
    int fd = m_Fd;
    m_Fd = -1;
    m_Status = FileStatus();
    return fd;
}

long long FileReader::Read(void* buffer, long long size)
{
    if (m_Fd < 0 || size < 0)
        return -1;
    for (;;)
    {
        ssize_t n = read(m_Fd, buffer, static_cast<size_t>(size));
        if (n >= 0)
            return static_cast<long long>(n);
        if (errno != EINTR)
            return -1;
    }
}
