// Numbers nobody outside can guess, from the system's random source, for the
// names of result and temporary files. Safe from any thread.
#pragma once

#include <cstdint>

namespace RandomNumber
{

// 64 unguessable bits.
uint64_t Unguessable64();

}   // namespace RandomNumber
