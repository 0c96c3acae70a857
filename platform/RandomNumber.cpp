// The system's random source behind RandomNumber: one generator per thread,
// so callers never share or lock one.
#include "RandomNumber.h"

#include <random>

uint64_t RandomNumber::Unguessable64()
{
    thread_local std::random_device device;
    uint64_t high = device();
    uint64_t low = device();
    return (high << 32) ^ low;
}
