// Reading a directory: every entry but "." and ".." with its kind, size and
// times, in the order the file system gives. The names are read first, then
// each entry's status. Links are followed unless the caller asks for them as
// they are. No entry carries a fact that was not read: one gone between the
// read of the names and its status is left out, and one whose status cannot
// be read otherwise is kept without size or times (hasStatus false).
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
    // A symbolic link, reported as itself (Links::Report, or Links::Follow
    // when its target's status cannot be read): not a directory, size 0, the
    // link's own times, nothing of its target.
    bool isLink = false;
    // False when the entry's status could not be read, statusError then
    // holding the system's reason: size and the times are unknown (left 0,
    // never to be taken for facts), and isDirectory and isLink come from the
    // directory's own record of the entry's kind; kindKnown is false where
    // the file system keeps none (the kind is then unknown too).
    bool hasStatus = true;
    bool kindKnown = true;
    int statusError = 0;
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
    // no entries. A directory that can be read but not searched gives true
    // and entries without status (statusError a refusal of access).
    static bool Read(const char* directory, std::vector<DirectoryEntry>& entries, Links links = Links::Follow);
    // The same for the entries whose name begins with prefix (case counts):
    // every name is read, but only those entries' status, so a large
    // directory costs one pass over its names.
    static bool ReadMatching(const char* directory, const char* prefix, std::vector<DirectoryEntry>& entries,
                             Links links = Links::Follow);

    // For tests: called on the reading thread once a directory's names are
    // read and before any entry's status is, with the directory as given, so
    // a test can change the directory there. Null (the default) for none.
    using NamesReadHook = void (*)(const char* directory);
    static void SetNamesReadHook(NamesReadHook hook);

    // For tests: asked on the reading thread before each entry's status is
    // read, with the directory as given and the entry's name. A fault with an
    // error stands for the system's: the status is not read and the error
    // (an errno value; ENOENT for an entry gone) is the reason, and with
    // kindRecorded false the directory is taken to keep no record of the
    // entry's kind. Null (the default) for none.
    struct StatusFault
    {
        int error = 0;               // 0: the status is read as usual
        bool kindRecorded = true;
    };
    using StatusHook = StatusFault (*)(const char* directory, const char* name);
    static void SetStatusHook(StatusHook hook);
};
