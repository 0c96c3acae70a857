// Permission bits through stat and chmod.
#include "FilePermissions.h"

#include <sys/stat.h>

bool FilePermissions::Get(const char* path, unsigned& mode)
{
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0)
        return false;
    // st_mode also carries the file type; the mask drops it, so a plain file's 0100600 comes out
    // as 0600.
    mode = static_cast<unsigned>(st.st_mode) & ALL_BITS;
    return true;
}

bool FilePermissions::Set(const char* path, unsigned mode)
{
    if (!path || !*path)
        return false;
    // Bits outside 07777 are dropped silently, so a whole st_mode may be passed.
    return chmod(path, static_cast<mode_t>(mode & ALL_BITS)) == 0;
}
