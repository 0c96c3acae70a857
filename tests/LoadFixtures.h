// Files that whole-file loads must refuse, shared by the tests of every loader:
// one whose read comes up short of its size, and one above the size cap.
#pragma once

#include "MissingTool.h"
#include "TempDir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A plain file that reads back fewer bytes than its size says: the kernel's
// attribute files give a page as their size but hold a short text. Empty
// when this machine has none.
inline std::string ShortReadFile()
{
    for (const char* path : {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled",
                             "/sys/power/state"})
    {
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error))
            continue;
        const auto size = std::filesystem::file_size(path, error);
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!error && !text.empty() && text.size() < size)
            return path;
    }
    return "";
}

// Ends the test (skip, or failure under CI) when there is no short-reading file.
#define ZARN_SHORT_READ_FILE(name)                                     \
    const std::string name = ShortReadFile();                          \
    if (name.empty())                                                  \
        ZARN_MISSING_TOOL("a /sys attribute file (is /sys mounted?)")

// A sparse file of 2 GiB, one byte above the whole-file size cap; it costs no disk.
inline std::string OversizedFile(const TempDir& dir)
{
    const std::string path = dir / "oversized";
    TempDir::WriteFile(path, "");
    std::filesystem::resize_file(path, 1ull << 31);
    return path;
}
