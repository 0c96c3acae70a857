// Whether a local path lies under a root folder, judged on the text alone: the
// root must be a whole-component prefix of the path (or the path itself), so
// "/srv/www2" is not under "/srv/www". Callers resolve links first where it
// matters; ResolveUnderRoot does both.
#pragma once

#include "CStr.h"
#include "FileSystem.h"

#include <cstring>
#include <string>

inline bool IsPathUnder(const char* root, const char* path)
{
    const size_t n = std::strlen(root);
    if (n == 0 || std::strncmp(path, root, n) != 0)
        return false;
    return path[n] == '\0' || path[n] == FileSystem::Separator || root[n - 1] == FileSystem::Separator;
}

namespace PathUnderWalk
{

enum class Outcome
{
    Plain,     // every component exists and none is a link
    Missing,   // a component does not exist (or cannot be reached)
    Other,     // a link, or a shape the walk does not take ("." or "..")
};

// Below a root in full form (absolute, normalised, links resolved), a path
// of plain names none of which is a link is its own full form: one status per
// name shows it, with no link resolution of the root's own components.
inline Outcome Walk(const char* root, const char* path, FileStatus& status)
{
    const size_t n = std::strlen(root);
    if (!IsPathUnder(root, path))
        return Outcome::Other;
    if (path[n] == '\0')
        return FileSystem::GetStatus(path, status) ? Outcome::Plain : Outcome::Missing;
    std::string prefix(path);
    size_t at = root[n - 1] == FileSystem::Separator ? n : n + 1;
    for (;;)
    {
        const size_t end = prefix.find(FileSystem::Separator, at);
        const size_t length = (end == std::string::npos ? prefix.size() : end) - at;
        if (length == 0 || (prefix[at] == '.' && (length == 1 || (length == 2 && prefix[at + 1] == '.'))))
            return Outcome::Other;
        if (end != std::string::npos)
            prefix[end] = '\0';
        if (!FileSystem::GetLinkStatus(prefix.c_str(), status))
            return Outcome::Missing;
        if (status.isLink)
            return Outcome::Other;
        if (end == std::string::npos)
            return Outcome::Plain;
        prefix[end] = FileSystem::Separator;
        at = end + 1;
    }
}

}   // namespace PathUnderWalk

// The local path with its links resolved, when it lies under the root (or is
// the root); false when it does not exist or lies outside. A root stored in
// full form already (the home directory, a virtual directory's folder) is
// taken as it is, and a path of plain names under it is checked name by name
// rather than resolved whole; other roots are resolved. When status is given,
// it gets the status of the resolved path.
inline bool ResolveUnderRoot(const CStr& root, bool rootIsFull, const CStr& local, std::string& resolved,
                             FileStatus* status = nullptr)
{
    if (rootIsFull)
    {
        FileStatus found;
        switch (PathUnderWalk::Walk(root.Str(), local.Str(), found))
        {
        case PathUnderWalk::Outcome::Plain:
            resolved = local.Str();
            if (status)
                *status = found;
            return true;
        case PathUnderWalk::Outcome::Missing:
            return false;
        case PathUnderWalk::Outcome::Other:
            break;   // links (or dots) are resolved whole below
        }
    }
    std::string fullRoot = root.Str();
    if (!rootIsFull && !FileSystem::GetFullPath(root.Str(), fullRoot))
        return false;
    if (!FileSystem::GetFullPath(local.Str(), resolved))
        return false;
    if (!IsPathUnder(fullRoot.c_str(), resolved.c_str()))
        return false;
    return !status || FileSystem::GetStatus(resolved.c_str(), *status);
}
