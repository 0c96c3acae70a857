// The CERRTYPE code a call throws, for tables of failure cases.
#pragma once

#include "ErrorCodes.h"

#include <functional>

// The code the call throws; 0 when it throws nothing.
inline int CodeOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (CERRTYPE code)
    {
        return code;
    }
    return 0;
}
