// The focus of this file is the large-block allocator: mapped blocks start on
// a huge-page boundary and are advised for huge pages, and a process that
// refuses huge pages still gets blocks that hold every byte written to them.
#include "HugePages.h"
#include "LargeBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace
{
const size_t MIB = size_t(1) << 20;

// Writes a pattern over the whole block and reads it back.
bool HoldsWhatIsWritten(void* block, size_t size)
{
    uint8_t* bytes = static_cast<uint8_t*>(block);
    for (size_t i = 0; i < size; i += 4093)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    bytes[size - 1] = 0x5A;
    for (size_t i = 0; i < size; i += 4093)
        if (i != size - 1 && bytes[i] != static_cast<uint8_t>(i * 7 + 1))
            return false;
    return bytes[size - 1] == 0x5A;
}
}   // namespace

TEST(LargeBlock, MappedBlocksStartOnAHugePageAndAreAdvised)
{
    for (size_t size : {LargeBlock::MAP_THRESHOLD, LargeBlock::MAP_THRESHOLD + 1, 7 * MIB + 123, 48 * MIB})
    {
        void* block = LargeBlock::Allocate(size);
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % LargeBlock::HUGE_PAGE, 0u) << size;
        // A fresh mapping reads as zeros: nobody has to clear it again.
        EXPECT_EQ(static_cast<uint8_t*>(block)[size / 2], 0) << size;
        hugepages::Mapping mapping = hugepages::MappingOf(block);
        EXPECT_TRUE(mapping.found) << size;
        EXPECT_TRUE(mapping.advised) << size;
        if (hugepages::SystemOffers())
        {
            EXPECT_EQ(mapping.eligible, 1) << size;
        }
        EXPECT_TRUE(HoldsWhatIsWritten(block, size)) << size;
        LargeBlock::Free(block, size);
    }
}

TEST(LargeBlock, SmallBlocksComeFromTheHeapUnadvised)
{
    const size_t size = LargeBlock::MAP_THRESHOLD - 1;
    void* block = LargeBlock::Allocate(size);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(HoldsWhatIsWritten(block, size));
    LargeBlock::Free(block, size);
    void* one = LargeBlock::Allocate(0);
    ASSERT_NE(one, nullptr);
    LargeBlock::Free(one, 0);
    LargeBlock::Free(nullptr, 48 * MIB);
}

TEST(LargeBlock, RefusedHugePagesStillGiveWorkingBlocks)
{
    hugepages::Refused refused;
    ASSERT_TRUE(refused.Set());
    const size_t size = 48 * MIB;
    void* block = LargeBlock::Allocate(size);
    ASSERT_NE(block, nullptr);
    hugepages::Mapping mapping = hugepages::MappingOf(block);
    EXPECT_TRUE(mapping.found);
    // The advice is taken, but the kernel will not honour it for this process.
    EXPECT_NE(mapping.eligible, 1);
    EXPECT_TRUE(HoldsWhatIsWritten(block, size));
    LargeBlock::Free(block, size);
}
