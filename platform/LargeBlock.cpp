// Large blocks over anonymous mappings rounded to the huge page size.
#include "LargeBlock.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace
{
size_t Rounded(size_t size)
{
    return (size + LargeBlock::HUGE_PAGE - 1) / LargeBlock::HUGE_PAGE * LargeBlock::HUGE_PAGE;
}
}

void* LargeBlock::Allocate(size_t size)
{
    if (size == 0)
        size = 1;
    if (size < MAP_THRESHOLD)
        return ::operator new(size, std::nothrow);
    if (size > SIZE_MAX - LargeBlock::HUGE_PAGE)
        return nullptr;
    size_t length = Rounded(size);
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    // Only a hint: without huge pages the block works the same, only slower.
    madvise(block, length, MADV_HUGEPAGE);
#endif
    return block;
}

void LargeBlock::Free(void* block, size_t size)
{
    if (!block)
        return;
    if (size == 0)
        size = 1;
    if (size < MAP_THRESHOLD)
    {
        ::operator delete(block);
        return;
    }
    munmap(block, Rounded(size));
}
