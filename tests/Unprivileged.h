// Running part of a test as another user: root passes every permission check,
// so a test of a refusal runs that part in a child (EXPECT_EXIT) that first
// becomes "nobody". What that part needs must be reachable to that user
// whatever TMPDIR is: such a test makes its temporary folder under
// ReachableTempBase() and opens to all users what the child must reach.
#pragma once

#include <filesystem>
#include <grp.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace unprivileged
{

const unsigned USER = 65534;   // "nobody", and its group

// In the child: leaves root's groups and becomes the user; false when that
// fails. A process that is not root is unprivileged already and stays itself.
inline bool Become()
{
    if (::geteuid() != 0)
        return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(USER) == 0 && ::setuid(USER) == 0;
}

// Whether every folder from the root down to path lets any user search it.
inline bool SearchableByAll(const std::filesystem::path& path)
{
    std::error_code failed;
    const std::filesystem::path full = std::filesystem::absolute(path, failed);
    if (failed)
        return false;
    std::filesystem::path walked;
    for (const std::filesystem::path& part : full)
    {
        walked /= part;
        struct stat st;
        if (::stat(walked.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0)
            return false;
    }
    return true;
}

// Where to make a temporary folder that the user can reach: the system's
// temporary directory when every user can search down to it (a private
// TMPDIR, mode 700, is not), else the first shared one that qualifies.
inline std::filesystem::path ReachableTempBase()
{
    std::error_code failed;
    const std::filesystem::path own = std::filesystem::temp_directory_path(failed);
    if (!failed && SearchableByAll(own))
        return own;
    for (const char* shared : {"/tmp", "/var/tmp", "/dev/shm"})
    {
        if (SearchableByAll(shared) && ::access(shared, W_OK | X_OK) == 0)
            return shared;
    }
    throw std::runtime_error("no temporary folder that every user can reach (TMPDIR " +
                             (failed ? std::string("unusable") : own.string()) + ")");
}

}   // namespace unprivileged
