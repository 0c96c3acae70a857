// What the fuzz targets share: the check that stops the fuzzer on a broken
// promise, and a folder of the process's own (several fuzzing processes run
// at once) for the readers that take a file.
#pragma once

#include "RandomNumber.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport
{
inline void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

namespace detail
{
inline std::string& Folder()
{
    static std::string folder;
    return folder;
}

inline void RemoveFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
}
}   // namespace detail

// A new folder "zarn-fuzz-<name>-<random>" under TMPDIR, else in memory
// (/dev/shm) where there is one, else under /tmp; removed with its content
// when the process exits normally. Call it once, at start.
inline const std::string& MakeTempFolder(const char* name)
{
    const char* base = std::getenv("TMPDIR");
    std::error_code ignored;
    if (!base || !*base)
        base = std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : "/tmp";
    std::string folder;
    for (int attempt = 0; folder.empty(); attempt++)
    {
        if (attempt == 100)
            std::abort();
        std::string candidate = std::string(base) + "/zarn-fuzz-" + name + "-" +
                                std::to_string(RandomNumber::Unguessable64());
        if (std::filesystem::create_directory(candidate, ignored))
            folder = candidate;
    }
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
    detail::Folder() = folder;
    std::atexit(detail::RemoveFolder);
    return detail::Folder();
}

inline void WriteFile(const std::string& path, const void* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr);
    Check(std::fwrite(data, 1, size, file) == size);
    Check(std::fclose(file) == 0);
}
}   // namespace fuzzsupport
