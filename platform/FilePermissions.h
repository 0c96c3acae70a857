// Who may read and write a file: its permission bits, so that a file holding
// a secret can be checked for access by other users.
#pragma once

class FilePermissions
{
public:
    // Read and write bits of the owner, the group and everybody else.
    static constexpr unsigned OWNER_READ_WRITE = 0600;
    static constexpr unsigned GROUP_OTHER_READ_WRITE = 0066;
    static constexpr unsigned ALL_BITS = 07777;

    // The permission bits of the entry a path names (links followed); false
    // when it does not exist.
    static bool Get(const char* path, unsigned& mode);
    // Sets the permission bits; false when that failed.
    static bool Set(const char* path, unsigned mode);
};
