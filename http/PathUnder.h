// Whether a local path lies under a root folder, judged on the text alone: the
// root must be a whole-component prefix of the path (or the path itself), so
// "/srv/www2" is not under "/srv/www". Callers resolve links first where it matters.
#pragma once

#include "FileSystem.h"

#include <cstring>

inline bool IsPathUnder(const char* root, const char* path)
{
    const size_t n = std::strlen(root);
    if (n == 0 || std::strncmp(path, root, n) != 0)
        return false;
    return path[n] == '\0' || path[n] == FileSystem::Separator || root[n - 1] == FileSystem::Separator;
}
