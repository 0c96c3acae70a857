// The focus of this file is the system's reasons for failed calls: their
// words, and telling a refusal of access from every other failure.
#include "SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>

// Only a refusal of the caller's permission counts as refused access; a
// server answers it 403 and everything else as its own failure.
TEST(SystemError, AccessRefusedIsPermissionAlone)
{
    const struct
    {
        int code;
        bool refused;
        const char* text;
    } cases[] = {
        {EACCES, true, "permission denied"},
        {EPERM, true, "operation not permitted"},
        {ENOENT, false, "no such file or directory"},
        {ENOTDIR, false, "not a directory"},
        {EIO, false, "input/output error"},
        {EROFS, false, "read-only file system"},
        {0, false, "success"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(SystemError::IsAccessRefused(c.code), c.refused) << c.text;
        EXPECT_EQ(SystemError::Text(c.code), c.text) << c.code;
    }
}
