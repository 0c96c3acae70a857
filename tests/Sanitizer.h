// Which sanitizer the tests run under, for the few tests that size their work
// by it: ThreadSanitizer runs code that copies large buffers many times slower
// than the other builds, and a busy machine slows it further.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define ZARN_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZARN_TEST_UNDER_TSAN 1
#endif
#endif

namespace sanitizer
{

#ifdef ZARN_TEST_UNDER_TSAN
constexpr bool THREAD = true;
#else
constexpr bool THREAD = false;
#endif

// Whether a file of a temporary folder is the sanitizer runtime's own, not a
// program's: ThreadSanitizer makes "tsan.rodata.<pid>" there as each
// instrumented program starts and removes it at once, so a program killed in
// that moment (a stand-in ended by the stop) leaves it behind.
inline bool IsRuntimeFile(const std::string& name)
{
    return name.rfind("tsan.rodata.", 0) == 0;
}

// The names of the files a folder holds but the sanitizer runtime's: what the
// programs left there. Empty for a folder that is gone.
inline std::vector<std::string> FilesLeftIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    {
        const std::string name = entry.path().filename().string();
        if (!IsRuntimeFile(name))
            names.push_back(name);
    }
    return names;
}

}   // namespace sanitizer
