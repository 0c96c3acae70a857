// Directory reading over opendir/readdir, with each entry's status from statx
// relative to the open directory, so a long path is walked once and the
// birth time is had where the file system keeps one. Names come first, then
// statuses, so the names are one pass and the test hook has a place between;
// a second test hook may stand in for the system's failure to read a status.
#include "DirectoryScan.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace
{

std::atomic<DirectoryScan::NamesReadHook> g_NamesReadHook{nullptr};
std::atomic<DirectoryScan::StatusHook> g_StatusHook{nullptr};

const unsigned STATUS_MASK = STATX_BASIC_STATS | STATX_BTIME;

void TakeStatus(const struct statx& st, DirectoryEntry& entry)
{
    entry.isLink = S_ISLNK(st.stx_mode);
    entry.isDirectory = S_ISDIR(st.stx_mode);
    entry.size = S_ISREG(st.stx_mode) ? static_cast<long long>(st.stx_size) : 0;
    entry.modifiedTime = static_cast<long long>(st.stx_mtime.tv_sec);
    entry.createdTime = (st.stx_mask & STATX_BTIME) ? static_cast<long long>(st.stx_btime.tv_sec)
                                                     : entry.modifiedTime;
}

// For an entry without status: the kind the directory records, if any.
void TakeRecordedKind(unsigned char type, DirectoryEntry& entry)
{
    entry.isDirectory = type == DT_DIR;
    entry.isLink = type == DT_LNK;
    entry.kindKnown = type != DT_UNKNOWN;
}

// Status of one entry, its link followed or not; false when the entry has
// gone since its name was read. A fault (the test hook's errno) stands for
// the system's failure, and then nothing is read.
bool ReadStatus(int directoryFd, const char* name, unsigned char type, bool follow, int fault,
                DirectoryEntry& entry)
{
    struct statx st;
    const int own = AT_NO_AUTOMOUNT | AT_SYMLINK_NOFOLLOW;
    if (fault == 0 && statx(directoryFd, name, follow ? AT_NO_AUTOMOUNT : own, STATUS_MASK, &st) == 0)
    {
        TakeStatus(st, entry);
        return true;
    }
    // A link whose target cannot be read (dangling, a loop, out of reach)
    // is reported as itself; the second call also tells a link from a name gone.
    if (fault == 0 && follow && statx(directoryFd, name, own, STATUS_MASK, &st) == 0)
    {
        TakeStatus(st, entry);
        return true;
    }
    const int error = fault != 0 ? fault : errno;
    if (error == ENOENT)
        return false;
    entry.hasStatus = false;
    entry.statusError = error;
    TakeRecordedKind(type, entry);
    return true;
}

}   // namespace

void DirectoryScan::SetNamesReadHook(NamesReadHook hook)
{
    g_NamesReadHook.store(hook, std::memory_order_release);
}

void DirectoryScan::SetStatusHook(StatusHook hook)
{
    g_StatusHook.store(hook, std::memory_order_release);
}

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
    std::vector<unsigned char> types;   // each entry's kind as the directory records it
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
        entries.emplace_back();
        entries.back().name = name;
        types.push_back(item->d_type);
    }
    if (failure != 0)
    {
        closedir(dir);
        entries.clear();
        // The reason of the failed read, not whatever the close or the frees left.
        errno = failure;
        return false;
    }
    if (const NamesReadHook hook = g_NamesReadHook.load(std::memory_order_acquire))
        hook(directory);
    const StatusHook statusHook = g_StatusHook.load(std::memory_order_acquire);
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); i++)
    {
        StatusFault fault;
        if (statusHook)
            fault = statusHook(directory, entries[i].name.c_str());
        if (!fault.kindRecorded)
            types[i] = DT_UNKNOWN;
        if (!ReadStatus(fd, entries[i].name.c_str(), types[i], links == Links::Follow, fault.error, entries[i]))
            continue;
        if (kept != i)
            entries[kept] = std::move(entries[i]);
        kept++;
    }
    entries.resize(kept);
    closedir(dir);
    return true;
}
