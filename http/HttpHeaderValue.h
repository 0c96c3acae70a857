// Reading the parts of a header value: "type; name=value; other=\"quoted\"".
#pragma once

#include "CStr.h"

#include <cstddef>

class HttpHeaderValue
{
public:
    // Finds the parameter of that name (compared without regard to case)
    // among those that follow the first ';' of [begin, end). A quoted value
    // loses its quotes, and \" inside it stands for a quote. False when the
    // parameter is not there. Blanks, tabs, CR and LF all separate, so a value
    // handed over with its line end never keeps it.
    static bool FindParameter(const char* begin, const char* end, const char* name, CStr& value);
};
