// The processor identification instruction and the processor count. Tests put
// their own register source in place of the instruction.
#pragma once

#include <cstdint>

class CpuIdentification
{
public:
    // Fills regs with EAX, EBX, ECX, EDX of one leaf and sub-leaf.
    typedef void (*Source)(uint32_t leaf, uint32_t subLeaf, uint32_t regs[4]);

    // Through the source in place, else the instruction itself.
    static void Query(uint32_t leaf, uint32_t subLeaf, uint32_t regs[4]);

    // The real instruction; all four registers 0 on processors without it.
    static void Instruction(uint32_t leaf, uint32_t subLeaf, uint32_t regs[4]);

    // Puts a source in place (null: the instruction again); returns the previous one.
    static Source SetSource(Source source);

    // Processors the system runs now, at least 1.
    static unsigned ProcessorCount();
};
