// Percent decoding and encoding of URL paths.
#include "UrlPath.h"

#include "Ascii.h"

// Decodes in place, the write index never passing the read index, and encodes by appending to the
// caller's string. A decoded byte is not looked at again, so "%2541" becomes "%41" and not "A".
// Decoding runs to the end even after a forbidden byte, so the path is changed on false too.
bool DecodeUrlPath(CStr& path)
{
    char* text = path.GetBuffer();
    const int n = path.GetLength();
    if (!text || n <= 0)
        return true;
    // One pass decodes and checks; IsControl covers NUL.
    bool safe = true;
    int j = 0;
    for (int i = 0; i < n; i++)
    {
        char c = text[i];
        if (c == '%' && i + 2 < n && Ascii::IsHexDigit(text[i + 1]) && Ascii::IsHexDigit(text[i + 2]))
        {
            c = static_cast<char>(Ascii::HexValue(text[i + 1]) * 16 + Ascii::HexValue(text[i + 2]));
            i += 2;
        }
        if (Ascii::IsControl(c) || c == '\\')
            safe = false;
        text[j++] = c;
    }
    if (j != n)
        path.SetLength(j);
    return safe;
}

void AppendEncodedUrlPath(std::string& out, const char* text, bool keepSlash)
{
    static const char hex[] = "0123456789ABCDEF";
    if (!text)
        return;
    for (const char* p = text; *p; p++)
    {
        const char c = *p;
        if (Ascii::IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keepSlash && c == '/'))
            out += c;
        else
        {
            // A negative char would index before the table; as unsigned, byte 0xE9 gives "%E9".
            const unsigned char u = static_cast<unsigned char>(c);
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
}
