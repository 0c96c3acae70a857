// Byte-order helpers of the streams: the host's order code and in-place
// reversal of 32- and 64-bit values. Reversal works on the bytes alone, so a
// floating-point value's bits pass unchanged (no value is ever formed from them).
#pragma once

#include <cstddef>
#include <cstdint>

// Codes of the two orders; a stream reverses values when its code differs from the host's.
constexpr int32_t BYTE_ORDER_LITTLE = 1;
constexpr int32_t BYTE_ORDER_BIG = 2;

// The host's code: BYTE_ORDER_LITTLE on every host the service runs on.
int32_t HostByteOrder();

// Reverse the bytes of each of count values in place.
void SwapBytes32(uint32_t* values, uint32_t count);
void SwapBytes64(uint64_t* values, uint32_t count);

// Reverses width bytes in place (any width; 1 leaves them as they are).
void ReverseBytes(unsigned char* bytes, unsigned width);

// Reverses the bytes of each of count values in place.
template <typename T>
void ReverseEach(T* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        ReverseBytes(reinterpret_cast<unsigned char*>(values + i), sizeof(T));
}
