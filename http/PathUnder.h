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

// The local path with its links resolved, when it lies under the root (or is
// the root); false when it does not exist or lies outside. A root stored in
// full form already (the home directory) is taken as it is; others are resolved.
inline bool ResolveUnderRoot(const CStr& root, bool rootIsFull, const CStr& local, std::string& resolved)
{
    std::string fullRoot = root.Str();
    if (!rootIsFull && !FileSystem::GetFullPath(root.Str(), fullRoot))
        return false;
    if (!FileSystem::GetFullPath(local.Str(), resolved))
        return false;
    return IsPathUnder(fullRoot.c_str(), resolved.c_str());
}
