// Large blocks over anonymous mappings, aligned and rounded to the huge page
// size so that every part of them can be a huge page.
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

}   // namespace

void* LargeBlock::Allocate(size_t size)
{
    if (size == 0)
        size = 1;
    if (size < MAP_THRESHOLD)
        return ::operator new(size, std::nothrow);
    if (size > SIZE_MAX - 2 * HUGE_PAGE)
        return nullptr;
    const size_t length = Rounded(size);
    // One huge page more than needed, so an aligned start lies inside; the
    // unused head and tail go back at once.
    const size_t mapped = length + HUGE_PAGE;
    void* area = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(area);
    const uintptr_t aligned = (start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    const size_t head = aligned - start;
    if (head)
        munmap(area, head);
    if (HUGE_PAGE - head)
        munmap(reinterpret_cast<void*>(aligned + length), HUGE_PAGE - head);
    void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Only advice: where it is refused the block works the same on small pages.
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
