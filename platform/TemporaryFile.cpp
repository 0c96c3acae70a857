// Temporary files opened with O_TMPFILE, which never have a name; where the
// file system cannot do that, a file made under a random name and unlinked at
// once. Appends use pwrite at the file's known size, so a failed write leaves
// nothing that a later one does not overwrite.
#include "TemporaryFile.h"

#include "FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

TemporaryFile::~TemporaryFile()
{
    Close();
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept : m_Fd(other.m_Fd), m_Size(other.m_Size)
{
    other.m_Fd = -1;
    other.m_Size = 0;
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept
{
    if (this != &other)
    {
        Close();
        m_Fd = other.m_Fd;
        m_Size = other.m_Size;
        other.m_Fd = -1;
        other.m_Size = 0;
    }
    return *this;
}

bool TemporaryFile::Create()
{
    Close();
    std::string directory;
    if (!FileSystem::GetTempDirectory(directory))
        return false;
    m_Fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_Fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return m_Fd >= 0;
    std::string path = directory + "/ZrXXXXXX";
    m_Fd = mkostemp(&path[0], O_CLOEXEC);
    if (m_Fd >= 0)
        unlink(path.c_str());
    return m_Fd >= 0;
}

void TemporaryFile::Close()
{
    if (m_Fd >= 0)
        close(m_Fd);
    m_Fd = -1;
    m_Size = 0;
}

bool TemporaryFile::Append(const void* data, size_t size)
{
    if (m_Fd < 0 || (size > 0 && !data))
        return false;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = pwrite(m_Fd, p + done, size - done, static_cast<off_t>(m_Size + static_cast<long long>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    m_Size += static_cast<long long>(size);
    return true;
}
