// File-system calls of the operating system: status, directories, moving and
// deleting, and every open of a file by name (whole files: WholeFile.h). Paths
// are NUL-terminated byte strings; every function refuses a null or empty path.
#pragma once

#include <cstdio>
#include <string>

struct FileStatus
{
    bool isDirectory = false;
    bool isRegular = false;      // a plain file (not a device, pipe or socket)
    bool isLink = false;         // a symbolic link (GetLinkStatus only)
    long long size = 0;          // bytes; 0 for anything but a plain file
    long long modifiedTime = 0;  // seconds since 1970-01-01 UTC
    // Past modifiedTime's second, at the file system's own resolution, so two
    // changes within one second can be told apart where the file system can.
    long modifiedNanoseconds = 0;
    // When the entry's status last changed (a change to a directory's
    // entries moves it too), to the nanosecond; unlike the modification
    // time, no caller can set it back.
    long long changedTime = 0;
    long changedNanoseconds = 0;
    // The size the file system records whatever the kind: a directory's own
    // size, which some file systems grow and shrink with its entries.
    long long recordedSize = 0;
    // Which entry this is: another put in its place has another inode (or
    // device). linkCount counts its names, and a directory's subdirectories.
    unsigned long long device = 0;
    unsigned long long inode = 0;
    unsigned long long linkCount = 0;
};

class FileSystem
{
public:
    // The one separator of file-system paths on this platform.
    static constexpr char Separator = '/';

    // Status of the entry a path names (links followed); false when it does
    // not exist or cannot be reached (SystemError::LastCode tells which).
    static bool GetStatus(const char* path, FileStatus& status);
    // The same for the entry itself: a link in the last place is not
    // followed but reported (isLink), with the link's own times.
    static bool GetLinkStatus(const char* path, FileStatus& status);

    static bool CreateDirectory(const char* path);
    static bool RemoveDirectory(const char* path);   // empty directories only
    static bool SetCurrentDirectory(const char* path);
    static bool GetCurrentDirectory(std::string& path);
    // The directory for temporary files, without a trailing separator.
    static bool GetTempDirectory(std::string& path);
    // The bytes an unprivileged writer may still put on the file system that
    // holds path; -1 when that cannot be told.
    static long long GetFreeSpace(const char* path);

    // The absolute form of an existing path: relative to the current
    // directory, "." and ".." segments, doubled separators and links
    // resolved. False when the path does not exist.
    static bool GetFullPath(const char* path, std::string& full);

    static bool DeleteFile(const char* path);        // not a directory
    // Renames a file or directory; fails, changing nothing, when `to` exists.
    static bool MoveFile(const char* from, const char* to);

    // fopen with the descriptor closed on exec, so programs started later
    // never inherit the file. Mode as for fopen ("a", "wb", ...).
    static FILE* OpenFile(const char* path, const char* mode);

    // Creates a new, empty file with these permission bits (0600: the owner
    // alone), never through a link and only when nothing of that name exists,
    // so no moment passes in which another user could open it. The umask can
    // only take bits away. False when the name is taken or no file was made.
    static bool CreateNewFile(const char* path, unsigned mode);

    // Opens a plain file for binary reading and gives its size; null for a
    // directory, device, pipe or socket, without ever blocking on one.
    static FILE* OpenRegularFile(const char* path, long long& size);

    // Writes all size bytes to an open descriptor, going on after interrupted
    // and partial writes; false when the descriptor takes no more.
    static bool WriteAll(int fd, const void* data, size_t size);
};
