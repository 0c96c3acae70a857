// The focus of this file is the four-lane float arithmetic: every lane gives
// the very bits of the same operations on plain floats, and the conversions
// to and from the bytes of a pixel truncate and saturate as scalar code does.
#include "FloatLanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace
{
// The byte scalar code makes of a sum: truncation toward zero, held to 0..255.
uint32_t ScalarByte(float sum)
{
    if (!(sum > 0.0f))   // not positive, or NaN
        return 0;
    if (sum >= 255.0f)
        return 255;
    return static_cast<uint32_t>(sum);
}
}   // namespace

TEST(FloatLanes, SumsOfProductsMatchPlainFloatsToTheBit)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> weight(-0.3f, 0.9f);
    for (int trial = 0; trial < 2000; trial++)
    {
        FloatLanes lanes = FloatLanes::Zero();
        float plain[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int tap = 0; tap < 16; tap++)
        {
            const uint32_t pixel = static_cast<uint32_t>(random());
            const float a = weight(random);
            const float b = weight(random);
            lanes += FloatLanes::FromBytes(pixel) * FloatLanes::Splat(a * b);
            for (int k = 0; k < 4; k++)
                plain[k] += static_cast<float>((pixel >> (8 * k)) & 0xFF) * (a * b);
        }
        uint32_t expected = 0;
        for (int k = 0; k < 4; k++)
            expected |= ScalarByte(plain[k]) << (8 * k);
        ASSERT_EQ(lanes.ToBytes(), expected) << "trial " << trial;
    }
}

TEST(FloatLanes, BytesRoundTripAndSumsSaturate)
{
    for (uint32_t pixel : {0u, 0xFFFFFFFFu, 0x80402010u, 0x01FF7F80u})
        EXPECT_EQ(FloatLanes::FromBytes(pixel).ToBytes(), pixel) << std::hex << pixel;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float sum;
        uint32_t byte;
    } cases[] = {
        {254.999f, 254}, {255.0f, 255}, {255.9f, 255}, {256.0f, 255}, {70000.0f, 255}, {3e9f, 255},
        {0.99f, 0},      {-0.5f, 0},    {-1.0f, 0},    {-70000.0f, 0}, {-3e9f, 0},     {nan, 0},
    };
    for (const Case& c : cases)
    {
        // The same sum in every lane, from a weight on an all-ones pixel.
        const uint32_t bytes = (FloatLanes::FromBytes(0x01010101u) * FloatLanes::Splat(c.sum)).ToBytes();
        EXPECT_EQ(bytes, c.byte * 0x01010101u) << c.sum;
    }
}
