// Fuzzes the virtual logP reader with any XML the suite's program might leave
// behind: the document read from memory, and the same bytes as the file the
// page handler reads (and deletes). Both ways must give the same answer, and
// the file must be gone afterwards.
#include "CStr.h"
#include "FuzzSupport.h"
#include "VirtualLogPReader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

using fuzzsupport::Check;

namespace
{
std::string g_Folder;

bool SameValue(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}
}   // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_Folder = fuzzsupport::MakeTempFolder("logp");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VirtualLogPReader memory;
    memory.ReadText(reinterpret_cast<const char*>(data), size);

    const std::string path = g_Folder + "/out.xml";
    fuzzsupport::WriteFile(path, data, size);

    float value = 0;
    bool found = ReadVirtualLogPFile(path.c_str(), value);
    Check(!CStr(path.c_str()).IsFile());
    Check(found == memory.Found());
    if (found)
        Check(SameValue(value, memory.Value()));
    return 0;
}
