#include "FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

bool Usable(const char* path) { return path && *path; }

} // namespace

bool FileSystem::GetStatus(const char* path, FileStatus& status)
{
    status = FileStatus();
    if (!Usable(path))
        return false;
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    status.isDirectory = S_ISDIR(st.st_mode);
    status.isRegular = S_ISREG(st.st_mode);
    status.size = status.isRegular ? static_cast<long long>(st.st_size) : 0;
    status.modifiedTime = static_cast<long long>(st.st_mtime);
    return true;
}

bool FileSystem::CreateDirectory(const char* path)
{
    return Usable(path) && mkdir(path, 0777) == 0;
}

bool FileSystem::RemoveDirectory(const char* path)
{
    return Usable(path) && rmdir(path) == 0;
}

bool FileSystem::SetCurrentDirectory(const char* path)
{
    return Usable(path) && chdir(path) == 0;
}

bool FileSystem::GetCurrentDirectory(std::string& path)
{
    path.clear();
    std::vector<char> buffer(256);
    for (;;)
    {
        if (getcwd(buffer.data(), buffer.size()))
        {
            path = buffer.data();
            return true;
        }
        if (errno != ERANGE || buffer.size() >= (1u << 20))
            return false;
        buffer.resize(buffer.size() * 2);
    }
}

bool FileSystem::GetTempDirectory(std::string& path)
{
    const char* env = getenv("TMPDIR");
    path = (env && *env) ? env : "/tmp";
    while (path.size() > 1 && path.back() == Separator)
        path.pop_back();
    return true;
}

bool FileSystem::GetFullPath(const char* path, std::string& full)
{
    full.clear();
    if (!Usable(path))
        return false;
    char* resolved = realpath(path, nullptr);
    if (!resolved)
        return false;
    full = resolved;
    free(resolved);
    return true;
}

bool FileSystem::DeleteFile(const char* path)
{
    return Usable(path) && unlink(path) == 0;
}

bool FileSystem::MoveFile(const char* from, const char* to)
{
    if (!Usable(from) || !Usable(to))
        return false;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;

    // File systems without an atomic no-replace rename.
    struct stat st;
    if (lstat(from, &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
    {
        // link() refuses an existing target atomically.
        if (link(from, to) != 0)
            return false;
        if (unlink(from) != 0)
        {
            unlink(to);
            return false;
        }
        return true;
    }
    struct stat target;
    if (lstat(to, &target) == 0 || errno != ENOENT)
        return false;
    return rename(from, to) == 0;
}

FILE* FileSystem::OpenRegularFile(const char* path, long long& size)
{
    FileStatus status;
    FILE* file = OpenRegularFile(path, status);
    size = status.size;
    return file;
}

FILE* FileSystem::OpenRegularFile(const char* path, FileStatus& status)
{
    status = FileStatus();
    if (!Usable(path))
        return nullptr;
    // Non-blocking so that opening a pipe cannot hang; cleared again below.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (!file)
    {
        close(fd);
        return nullptr;
    }
    status.isRegular = true;
    status.size = static_cast<long long>(st.st_size);
    status.modifiedTime = static_cast<long long>(st.st_mtime);
    return file;
}
