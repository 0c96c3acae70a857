// Reading the parts of a header value: "type; name=value; other=\"quoted\"".
#pragma once

#include "CStr.h"

#include <cstddef>

class HttpHeaderValue
{
public:
    static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

    // ASCII letters folded; n bytes of each, which must be there.
    static bool EqualNoCase(const char* a, const char* b, size_t n);

    // Finds the parameter of that name (compared without regard to case)
    // among those that follow the first ';' of [begin, end). A quoted value
    // loses its quotes, and \" inside it stands for a quote. False when the
    // parameter is not there.
    static bool FindParameter(const char* begin, const char* end, const char* name, CStr& value);
};
