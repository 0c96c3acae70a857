// Four single-precision lanes worked on at once, one for each byte of a 32-bit
// pixel. Every lane sees exactly the IEEE operations that scalar code would
// do, so results match a plain float loop to the bit; the processor's vector
// unit is used where there is one (SSE2), plain floats elsewhere.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class FloatLanes
{
public:
    // Lane k holds byte k of the value in memory order (the value's bits
    // 8k to 8k + 7 on a little-endian machine), converted exactly.
    static FloatLanes FromBytes(uint32_t bytes)
    {
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        __m128i v = _mm_cvtsi32_si128(static_cast<int>(bytes));
        v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, zero), zero);
        return FloatLanes(_mm_cvtepi32_ps(v));
#else
        FloatLanes lanes;
        for (int k = 0; k < 4; k++)
            lanes.m_Lane[k] = static_cast<float>((bytes >> (8 * k)) & 0xFF);
        return lanes;
#endif
    }

    static FloatLanes Splat(float value)
    {
#if defined(__SSE2__)
        return FloatLanes(_mm_set1_ps(value));
#else
        FloatLanes lanes;
        for (float& lane : lanes.m_Lane)
            lane = value;
        return lanes;
#endif
    }

    static FloatLanes Zero() { return Splat(0.0f); }

    FloatLanes operator+(const FloatLanes& other) const
    {
#if defined(__SSE2__)
        return FloatLanes(_mm_add_ps(m_Lanes, other.m_Lanes));
#else
        FloatLanes sum;
        for (int k = 0; k < 4; k++)
            sum.m_Lane[k] = m_Lane[k] + other.m_Lane[k];
        return sum;
#endif
    }

    FloatLanes operator*(const FloatLanes& other) const
    {
#if defined(__SSE2__)
        return FloatLanes(_mm_mul_ps(m_Lanes, other.m_Lanes));
#else
        FloatLanes product;
        for (int k = 0; k < 4; k++)
            product.m_Lane[k] = m_Lane[k] * other.m_Lane[k];
        return product;
#endif
    }

    FloatLanes& operator+=(const FloatLanes& other) { return *this = *this + other; }

    // The inverse of FromBytes: each lane truncated toward zero and held to
    // 0..255 (NaN gives 0).
    uint32_t ToBytes() const
    {
#if defined(__SSE2__)
        // Above 255 becomes 255 (a NaN lane passes as itself, then converts to
        // the least integer); truncation, then saturation to unsigned bytes.
        __m128i v = _mm_cvttps_epi32(_mm_min_ps(_mm_set1_ps(255.0f), m_Lanes));
        v = _mm_packs_epi32(v, v);
        v = _mm_packus_epi16(v, v);
        return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
#else
        uint32_t bytes = 0;
        for (int k = 0; k < 4; k++)
        {
            const float lane = m_Lane[k];
            const uint32_t b = lane >= 255.0f ? 255u : lane > 0.0f ? static_cast<uint32_t>(lane) : 0u;
            bytes |= b << (8 * k);
        }
        return bytes;
#endif
    }

private:
#if defined(__SSE2__)
    explicit FloatLanes(__m128 lanes) : m_Lanes(lanes) {}
    FloatLanes() = default;
    __m128 m_Lanes;
#else
    FloatLanes() = default;
    float m_Lane[4];
#endif
};
