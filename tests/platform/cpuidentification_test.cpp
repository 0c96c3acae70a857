// The focus of this file is the identification instruction and its stand-in
// source, and the processor count.
#include "CpuIdentification.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

namespace
{
// Echoes both arguments into the first two registers, so a caller can tell that leaf and sub-leaf
// arrive unchanged and not swapped.
void FixedSource(uint32_t leaf, uint32_t subLeaf, uint32_t regs[4])
{
    regs[0] = leaf;
    regs[1] = subLeaf;
    regs[2] = 0xCCCCCCCCu;
    regs[3] = 0xDDDDDDDDu;
}

TEST(CpuIdentification, SourceInPlaceAnswersAndCanBeRemoved)
{
    // SetSource returns the source it replaces; null here means that none was in place before this
    // test.
    EXPECT_EQ(CpuIdentification::SetSource(FixedSource), nullptr);
    uint32_t regs[4] = {};
    CpuIdentification::Query(0x80000002u, 3, regs);
    EXPECT_EQ(regs[0], 0x80000002u);
    EXPECT_EQ(regs[1], 3u);
    EXPECT_EQ(regs[2], 0xCCCCCCCCu);
    EXPECT_EQ(regs[3], 0xDDDDDDDDu);
    // Must come before the comparison below: with FixedSource still in place, Query(0, 0) would
    // give 0, 0 and the two constants instead of the processor's answer.
    EXPECT_EQ(CpuIdentification::SetSource(nullptr), FixedSource);

    uint32_t viaQuery[4], direct[4];
    CpuIdentification::Query(0, 0, viaQuery);
    CpuIdentification::Instruction(0, 0, direct);
    EXPECT_EQ(0, memcmp(viaQuery, direct, sizeof direct));
}

TEST(CpuIdentification, InstructionGivesAVendorOnThisProcessor)
{
#if defined(__x86_64__) || defined(__i386__)
    uint32_t regs[4];
    CpuIdentification::Instruction(0, 0, regs);
    EXPECT_GE(regs[0], 1u) << "highest standard leaf";
    char vendor[13];
    // The registers are in the order EAX, EBX, ECX, EDX, but the vendor text runs EBX, EDX, ECX,
    // hence index 3 before 2.
    memcpy(vendor, &regs[1], 4);
    memcpy(vendor + 4, &regs[3], 4);
    memcpy(vendor + 8, &regs[2], 4);
    vendor[12] = 0;
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(isprint(static_cast<unsigned char>(vendor[i]))) << vendor;
#else
    // Starts at ones, so the zeros expected below must have been written by the call.
    uint32_t regs[4] = {1, 1, 1, 1};
    CpuIdentification::Instruction(0, 0, regs);
    EXPECT_EQ(regs[0] | regs[1] | regs[2] | regs[3], 0u);
#endif
}

TEST(CpuIdentification, ProcessorCountIsAtLeastOne)
{
    EXPECT_GE(CpuIdentification::ProcessorCount(), 1u);
}
}
