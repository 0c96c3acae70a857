// Reading a directory: every entry but "." and ".." with its kind, size and
// times, in the order the file system gives. Links are followed unless the
// caller asks for them as they are; an entry whose status cannot be read is
// kept with zero size and zero times.
#pragma once

#include <string>
#include <vector>

struct DirectoryEntry
{
    std::string name;
    bool isDirectory = false;
    long long size = 0;          // bytes; 0 for anything but a plain file
    long long modifiedTime = 0;  // seconds since 1970-01-01 UTC
    // When the entry was made, where the file system records it; otherwise
    // the modification time.
    long long createdTime = 0;
    // A symbolic link, reported as itself (Links::Report): not a directory,
    // size 0, the link's own times, nothing of its target.
    bool isLink = false;
};

class DirectoryScan
{
public:
    enum class Links
    {
        Follow,   // an entry shows what its link points to
        Report,   // a link is an entry of its own (isLink)
    };

    // The entries of a directory. False (entries empty) when it cannot be
    // opened or read, with the system's reason for SystemError::LastCode
    // (kept past closing the directory); an empty directory gives true and
    // no entries.
    static bool Read(const char* directory, std::vector<DirectoryEntry>& entries, Links links = Links::Follow);
    // The same for the entries whose name begins with prefix (case counts):
    // every name is read, but only those entries' status, so a large
    // directory costs one pass over its names.
    static bool ReadMatching(const char* directory, const char* prefix, std::vector<DirectoryEntry>& entries,
                             Links links = Links::Follow);
};
