// Directory reading over opendir/readdir, with each entry's status from statx
// relative to the open directory, so a long path is walked once and the
// birth time is had where the file system keeps one.
#include "DirectoryScan.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace
{

// Status of one entry, its link followed or not; false leaves the entry's zeros.
bool ReadStatus(int directoryFd, const char* name, bool follow, DirectoryEntry& entry)
{
    struct statx st;
    const int flags = AT_NO_AUTOMOUNT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    if (statx(directoryFd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return false;
    entry.isLink = S_ISLNK(st.stx_mode);
    entry.isDirectory = S_ISDIR(st.stx_mode);
    entry.size = S_ISREG(st.stx_mode) ? static_cast<long long>(st.stx_size) : 0;
    entry.modifiedTime = static_cast<long long>(st.stx_mtime.tv_sec);
    entry.createdTime = (st.stx_mask & STATX_BTIME) ? static_cast<long long>(st.stx_btime.tv_sec)
                                                     : entry.modifiedTime;
    return true;
}

}   // namespace

bool DirectoryScan::Read(const char* directory, std::vector<DirectoryEntry>& entries, Links links)
{
    return ReadMatching(directory, "", entries, links);
}

bool DirectoryScan::ReadMatching(const char* directory, const char* prefix, std::vector<DirectoryEntry>& entries,
                                 Links links)
{
    entries.clear();
    const size_t prefixLength = prefix ? strlen(prefix) : 0;
    if (!directory || !*directory)
    {
        errno = ENOENT;   // as opendir fails an empty path
        return false;
    }
    // opendir opens close-on-exec, so a child started meanwhile inherits nothing.
    DIR* dir = opendir(directory);
    if (!dir)
        return false;
    const int fd = dirfd(dir);
    int failure = 0;
    for (;;)
    {
        errno = 0;
        const dirent* item = readdir(dir);
        if (!item)
        {
            failure = errno;
            break;
        }
        const char* name = item->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        if (prefixLength > 0 && strncmp(name, prefix, prefixLength) != 0)
            continue;
        DirectoryEntry entry;
        entry.name = name;
        ReadStatus(fd, name, links == Links::Follow, entry);
        entries.push_back(std::move(entry));
    }
    closedir(dir);
    if (failure == 0)
        return true;
    entries.clear();
    // The reason of the failed read, not whatever the close or the frees left.
    errno = failure;
    return false;
}
