// The focus of this file is the host's byte-order code and the in-place byte
// reversal of 32- and 64-bit values.
#include "ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ByteOrder, HostCodeMatchesTheMemoryLayout)
{
    const uint32_t probe = 0x01020304;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    EXPECT_EQ(HostByteOrder(), first == 0x04 ? BYTE_ORDER_LITTLE : BYTE_ORDER_BIG);
    EXPECT_EQ(HostByteOrder(), BYTE_ORDER_LITTLE);   // every host the service runs on
}

TEST(ByteOrder, SwapsEveryValueOfTheCountOnly)
{
    uint32_t small[3] = {0x01020304u, 0x80000001u, 0xdeadbeefu};
    SwapBytes32(small, 2);
    EXPECT_EQ(small[0], 0x04030201u);
    EXPECT_EQ(small[1], 0x01000080u);
    EXPECT_EQ(small[2], 0xdeadbeefu);   // past the count: untouched
    SwapBytes32(small, 2);
    EXPECT_EQ(small[0], 0x01020304u);

    uint64_t wide[2] = {0x0102030405060708ull, 0xff00000000000001ull};
    SwapBytes64(wide, 2);
    EXPECT_EQ(wide[0], 0x0807060504030201ull);
    EXPECT_EQ(wide[1], 0x01000000000000ffull);
    SwapBytes64(wide, 0);
    EXPECT_EQ(wide[0], 0x0807060504030201ull);
}
