// Readable, stable names for the cases of parameterised tests, so that test
// lists and filters show what a case is about instead of its raw bytes.
#pragma once

#include "Ascii.h"

#include <cstddef>
#include <string>

// The case's number, then its label with every run of characters other than
// letters and digits turned into one '_' (GoogleTest allows no others).
inline std::string ParamName(size_t index, const std::string& label)
{
    std::string name = std::to_string(index);
    bool gap = true;
    for (char c : label)
    {
        bool alnum = Ascii::IsAlnum(c);
        if (alnum)
        {
            if (gap)
                name += '_';
            name += c;
        }
        gap = !alnum;
    }
    return name;
}
