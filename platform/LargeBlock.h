// Memory for buffers of many megabytes (the gzip output, decoded pictures).
// Touching fresh small pages costs one fault per 4 KiB, which dominates a fast
// inflate or JPEG decode; big blocks are therefore mapped on their own, start
// on a huge-page boundary and are advised to use transparent huge pages. Where
// the system refuses huge pages the same block works on small pages.
#pragma once

#include <cstddef>

class LargeBlock
{
public:
    // Blocks from this size up are mapped; smaller ones come from the heap.
    static constexpr size_t MAP_THRESHOLD = size_t(4) << 20;
    // The huge page size that mapped blocks are aligned and rounded to.
    static constexpr size_t HUGE_PAGE = size_t(2) << 20;

    // size bytes (at least 1), uninitialised (a mapped block reads as zeros);
    // null when memory runs out.
    static void* Allocate(size_t size);
    // Frees a block from Allocate; size must be the size it was given.
    static void Free(void* block, size_t size);
};
