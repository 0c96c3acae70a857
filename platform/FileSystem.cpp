// FileSystem over POSIX calls: every open is close-on-exec, a null or empty path
// is refused first, and the no-replace move falls back to link and unlink.
#include "FileSystem.h"

#include "FileReader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace
{

// A refused path fails as the system fails an empty one, so a caller's
// SystemError::LastCode has a reason either way.
bool Usable(const char* path)
{
    if (path && *path)
        return true;
    errno = ENOENT;
    return false;
}

} // namespace

namespace
{

// Runs only as the last step of an && chain, once stat or lstat has filled st; the constant true
// lets that chain's value be the caller's result.
bool TakeStatus(const struct stat& st, FileStatus& status)
{
    status.isDirectory = S_ISDIR(st.st_mode);
    status.isRegular = S_ISREG(st.st_mode);
    status.isLink = S_ISLNK(st.st_mode);
    // A directory whose st_size is 4096 gets size 0 here and recordedSize 4096 below.
    status.size = status.isRegular ? static_cast<long long>(st.st_size) : 0;
    status.modifiedTime = static_cast<long long>(st.st_mtime);
    status.modifiedNanoseconds = static_cast<long>(st.st_mtim.tv_nsec);
    status.changedTime = static_cast<long long>(st.st_ctime);
    status.changedNanoseconds = static_cast<long>(st.st_ctim.tv_nsec);
    status.recordedSize = static_cast<long long>(st.st_size);
    status.device = static_cast<unsigned long long>(st.st_dev);
    status.inode = static_cast<unsigned long long>(st.st_ino);
    status.linkCount = static_cast<unsigned long long>(st.st_nlink);
    return true;
}

} // namespace

bool FileSystem::GetStatus(const char* path, FileStatus& status)
{
    // Cleared before the path is checked, so a failed call leaves the defaults and not the values
    // of an entry looked up earlier.
    status = FileStatus();
    struct stat st;
    return Usable(path) && stat(path, &st) == 0 && TakeStatus(st, status);
}

bool FileSystem::GetLinkStatus(const char* path, FileStatus& status)
{
    status = FileStatus();
    struct stat st;
    return Usable(path) && lstat(path, &st) == 0 && TakeStatus(st, status);
}

bool FileSystem::CreateDirectory(const char* path)
{
    // The umask takes bits from 0777: with 022 the directory gets 0755. An existing entry of that
    // name makes mkdir fail, and missing parents are not created.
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
        // ERANGE means only that the buffer is too short. It doubles from 256 bytes (512, 1024,
        // ...) and the search gives up once 1 MiB is too short as well; path then stays empty.
        if (errno != ERANGE || buffer.size() >= (1u << 20))
            return false;
        buffer.resize(buffer.size() * 2);
    }
}

bool FileSystem::GetTempDirectory(std::string& path)
{
    const char* env = getenv("TMPDIR");
    path = (env && *env) ? env : "/tmp";
    // "/var/tmp//" becomes "/var/tmp", while a lone "/" is kept because it is the root itself.
    while (path.size() > 1 && path.back() == Separator)
        path.pop_back();
    return true;
}

long long FileSystem::GetFreeSpace(const char* path)
{
    struct statvfs info;
    if (!Usable(path) || statvfs(path, &info) != 0)
        return -1;
    // f_bavail counts units of f_frsize, not of f_bsize. Both are widened before multiplying:
    // 2,000,000 units of 4096 bytes give 8,192,000,000, more than 32 bits hold.
    return static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_frsize);
}

bool FileSystem::GetFullPath(const char* path, std::string& full)
{
    full.clear();
    if (!Usable(path))
        return false;
    // Given a null buffer, realpath allocates the result with malloc, so it must go back through
    // free.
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
    // Any other error is final, above all EEXIST for a taken target; going on to the fallback is
    // only for a kernel or file system that does not know the flag.
    if (errno != EINVAL && errno != ENOSYS)
        return false;

    // File systems without an atomic no-replace rename.
    struct stat st;
    // lstat, so that a symbolic link is moved as a link whatever it points to.
    if (lstat(from, &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
    {
        // link() refuses an existing target atomically.
        if (link(from, to) != 0)
            return false;
        if (unlink(from) != 0)
        {
            // The old name could not be removed, so the new one is taken back; otherwise the file
            // would be left with two names.
            unlink(to);
            return false;
        }
        return true;
    }
    struct stat target;
    // Directories cannot be hard-linked, and a plain rename would replace an empty directory, so
    // the target is looked up first. Only ENOENT counts as absent: a target that cannot be
    // examined is refused too.
    if (lstat(to, &target) == 0 || errno != ENOENT)
        return false;
    return rename(from, to) == 0;
}

FILE* FileSystem::OpenFile(const char* path, const char* mode)
{
    if (!Usable(path) || !mode || !*mode)
        return nullptr;
    // 'e' asks the C library for O_CLOEXEC on the open itself: no moment in
    // which another thread's child could inherit the descriptor.
    std::string withCloseOnExec = mode;
    withCloseOnExec += 'e';
    return fopen(path, withCloseOnExec.c_str());
}

bool FileSystem::CreateNewFile(const char* path, unsigned mode)
{
    if (!Usable(path))
        return false;
    // The mask drops file-type bits, so 0100600 taken from a stat becomes 0600.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode & 07777));
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

FILE* FileSystem::OpenRegularFile(const char* path, long long& size)
{
    size = 0;
    FileReader reader;
    if (!reader.Open(path))
        return nullptr;
    const long long length = reader.GetStatus().size;
    // From here the descriptor belongs to this function and no longer to reader: it is closed by
    // hand if fdopen fails, and by the caller's fclose once the stream exists.
    int fd = reader.Release();
    FILE* file = fdopen(fd, "rb");
    if (!file)
    {
        close(fd);
        return nullptr;
    }
    size = length;
    return file;
}

bool FileSystem::WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0)
    {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // size is above 0 here, so a result of 0 means no progress; retrying it could loop
        // forever. Bytes accepted by earlier rounds stay written.
        if (n <= 0)
            return false;
        p += n;
        // If 4096 of 10000 bytes were taken, the next round offers the remaining 5904 from where p
        // now stands.
        size -= static_cast<size_t>(n);
    }
    return true;
}
