// What the kernel says about the mapping that holds an address: whether it was
// advised for transparent huge pages and whether they may back it now, read
// from /proc/self/smaps; and a scope in which the process refuses huge pages.
#pragma once

#include <sys/prctl.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace hugepages
{

// The smaps entry of the mapping that holds address.
struct Mapping
{
    bool found = false;
    bool advised = false;    // VmFlags "hg": madvise(MADV_HUGEPAGE) was accepted
    int eligible = -1;       // THPeligible: 1 or 0; -1 when the kernel does not say
};

inline Mapping MappingOf(const void* address)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    Mapping mapping;
    bool inside = false;
    while (std::getline(smaps, line))
    {
        unsigned long long start = 0;
        unsigned long long end = 0;
        // A new entry opens with "start-end perms ..."; its fields follow.
        if (std::sscanf(line.c_str(), "%llx-%llx ", &start, &end) == 2)
        {
            if (inside)
                break;
            inside = at >= start && at < end;
            mapping.found = inside;
            continue;
        }
        if (!inside)
            continue;
        if (line.compare(0, 12, "THPeligible:") == 0)
            mapping.eligible = std::stoi(line.substr(12));
        else if (line.compare(0, 8, "VmFlags:") == 0)
        {
            std::istringstream flags(line.substr(8));
            std::string flag;
            while (flags >> flag)
                mapping.advised = mapping.advised || flag == "hg";
        }
    }
    return mapping;
}

// Whether the system offers transparent huge pages to an advised mapping.
inline bool SystemOffers()
{
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(setting, text);
    return text.find("[always]") != std::string::npos || text.find("[madvise]") != std::string::npos;
}

// Within its scope the process refuses transparent huge pages, as a process
// started under such a policy would: advice is still accepted, never honoured.
class Refused
{
public:
    Refused() : m_Set(prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0) {}
    ~Refused()
    {
        if (m_Set)
            prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    }
    Refused(const Refused&) = delete;
    Refused& operator=(const Refused&) = delete;
    bool Set() const { return m_Set; }

private:
    bool m_Set;
};

}   // namespace hugepages
