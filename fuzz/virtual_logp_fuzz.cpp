// Fuzzes the virtual logP reader with any XML the suite's program might leave
// behind: the document read from memory, and the same bytes as the file the
// page handler reads (and deletes). Both ways must give the same answer, and
// the file must be gone afterwards.
#include "CStr.h"
#include "VirtualLogPReader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace
{
std::string g_Folder;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool SameValue(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

void RemoveFolder()
{
    rmdir(g_Folder.c_str());
}
}   // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zarn-fuzz-logp-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        std::abort();
    g_Folder = pattern;
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VirtualLogPReader memory;
    memory.ReadText(reinterpret_cast<const char*>(data), size);

    const std::string path = g_Folder + "/out.xml";
    FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr);
    Check(std::fwrite(data, 1, size, file) == size);
    Check(std::fclose(file) == 0);

    float value = 0;
    bool found = ReadVirtualLogPFile(path.c_str(), value);
    Check(!CStr(path.c_str()).IsFile());
    Check(found == memory.Found());
    if (found)
        Check(SameValue(value, memory.Value()));
    return 0;
}
