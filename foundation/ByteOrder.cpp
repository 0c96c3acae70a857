// Byte-order helpers: the host code is read from memory once, never assumed.
#include "ByteOrder.h"

#include <cstring>

int32_t HostByteOrder()
{
    const uint16_t probe = 1;
    unsigned char first;
    // Takes the byte at the lowest address of the probe, which is 1 on a little-endian host and 0
    // on a big-endian one.
    std::memcpy(&first, &probe, 1);
    return first == 1 ? BYTE_ORDER_LITTLE : BYTE_ORDER_BIG;
}

void ReverseBytes(unsigned char* bytes, unsigned width)
{
    // Testing i + 1 < j stops at the middle and keeps width 0 from wrapping j.
    for (unsigned i = 0, j = width; i + 1 < j; ++i)
    {
        --j;
        unsigned char t = bytes[i];
        bytes[i] = bytes[j];
        bytes[j] = t;
    }
}

void SwapBytes32(uint32_t* values, uint32_t count)
{
    if (values)
        ReverseEach(values, count);
}

void SwapBytes64(uint64_t* values, uint32_t count)
{
    if (values)
        ReverseEach(values, count);
}
