// Directory and name joined with one separator.
#include "JoinPath.h"

#include "FileSystem.h"

// Adds the separator only where the directory lacks one and skips those leading the name, so "/a/"
// and "//b" give "/a/b".
CStr JoinPath(const CStr& directory, const char* name)
{
    CStr path = directory;
    int n = path.GetLength();
    if (n == 0 || path.GetAt(n - 1) != FileSystem::Separator)
        path.AppendChar(FileSystem::Separator);
    if (name)
    {
        while (*name == FileSystem::Separator)
            name++;
        path.Append(name);
    }
    return path;
}
