// Byte search over ranges that may hold NUL bytes.
#include "ByteSearch.h"

#include <cstring>

const char* FindBytes(const void* data, int length, const char* text)
{
    const char* begin = static_cast<const char*>(data);
    size_t n = text ? strlen(text) : 0;
    if (n == 0)
        return begin;
    // Must precede the subtraction below, so that last cannot fall before begin.
    if (!begin || length <= 0 || static_cast<size_t>(length) < n)
        return nullptr;
    const char* last = begin + (length - n);
    for (const char* p = begin; p <= last; p++)
    {
        // Skips to the next possible first byte; stopping at last keeps memcmp inside the range.
        // Length 5 and n 2 give four starting positions.
        p = static_cast<const char*>(memchr(p, text[0], static_cast<size_t>(last - p) + 1));
        if (!p)
            return nullptr;
        if (memcmp(p, text, n) == 0)
            return p;
    }
    return nullptr;
}
