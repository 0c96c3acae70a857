// Character classes and case folding of ASCII text, the one home for them.
// Bytes at 0x80 and above belong to no class and never change case, so text in
// any 8-bit code page passes through untouched. No locale is consulted.
#pragma once

#include <cstddef>

namespace Ascii
{

// Blank and tab: what separates words on a line.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Blank, tab, CR and LF: what may surround a value that ends a line.
inline bool IsSpace(char c) { return IsBlank(c) || c == '\r' || c == '\n'; }
inline bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
// The C0 controls and DEL.
inline bool IsControl(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
inline bool IsAlpha(char c) { return IsUpper(c) || IsLower(c); }
inline bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
// A character of an HTTP token, such as a header name (RFC 9110 section 5.6.2).
inline bool IsTokenChar(char c)
{
    if (IsAlnum(c))
        return true;
    for (const char* p = "!#$%&'*+-.^_`|~"; *p; p++)
        if (c == *p)
            return true;
    return false;
}

// The value of a hexadecimal digit (either case), -1 for any other byte.
inline int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
inline bool IsHexDigit(char c) { return HexValue(c) >= 0; }

inline char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
inline char ToUpper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// n bytes of each, which must be there, equal with letters folded.
inline bool EqualNoCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (ToLower(a[i]) != ToLower(b[i]))
            return false;
    return true;
}

}   // namespace Ascii
