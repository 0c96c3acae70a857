// The identification instruction through the compiler's <cpuid.h> (all zero off
// x86), the tests' register source swapped in atomically, the online processor count.
#include "CpuIdentification.h"

#include <atomic>

#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace
{
std::atomic<CpuIdentification::Source> g_source{nullptr};
}

void CpuIdentification::Instruction([[maybe_unused]] uint32_t leaf, [[maybe_unused]] uint32_t subLeaf, uint32_t regs[4])
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    __cpuid_count(leaf, subLeaf, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
#else
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
#endif
}

void CpuIdentification::Query(uint32_t leaf, uint32_t subLeaf, uint32_t regs[4])
{
    Source source = g_source.load();
    if (source)
        source(leaf, subLeaf, regs);
    else
        Instruction(leaf, subLeaf, regs);
}

CpuIdentification::Source CpuIdentification::SetSource(Source source)
{
    return g_source.exchange(source);
}

unsigned CpuIdentification::ProcessorCount()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}
