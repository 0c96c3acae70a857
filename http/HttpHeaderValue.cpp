// Parameters of a header value ("type; name=value; other=\"quoted\"", RFC 7231
// section 3.1.1.1), read within the bounds given, never past them.
#include "HttpHeaderValue.h"

#include "Ascii.h"

#include <cstring>
#include <utility>

// Each round goes to the next ';', reads one key with its value and only then compares the key, so
// the first match wins and value stays untouched when false is returned.
bool HttpHeaderValue::FindParameter(const char* begin, const char* end, const char* name, CStr& value)
{
    const size_t nameLength = strlen(name);
    const char* p = begin;
    while (p < end)
    {
        // To the next ';' outside quotes.
        while (p < end && *p != ';')
        {
            // A ';' inside quotes starts no parameter, and a backslash skips the byte after it, so
            // \" does not close the quotes.
            if (*p == '"')
                for (p++; p < end && *p != '"'; p++)
                    if (*p == '\\' && p + 1 < end)
                        p++;
            if (p < end)
                p++;
        }
        if (p >= end)
            return false;
        p++;
        while (p < end && Ascii::IsSpace(*p))
            p++;
        const char* key = p;
        while (p < end && *p != '=' && *p != ';' && !Ascii::IsSpace(*p))
            p++;
        const size_t keyLength = static_cast<size_t>(p - key);
        while (p < end && Ascii::IsSpace(*p))
            p++;
        // A key without '=' is passed over: the next round looks for its ';' from here.
        if (p >= end || *p != '=')
            continue;
        p++;
        while (p < end && Ascii::IsSpace(*p))
            p++;
        CStr text;
        if (p < end && *p == '"')
        {
            const char* run = ++p;
            for (; p < end && *p != '"'; p++)
            {
                // Only \" is unescaped and other backslashes stay: a\"b appends a, then the run
                // "b, while C:\x is kept whole.
                if (*p == '\\' && p + 1 < end && p[1] == '"')
                {
                    text.Append(run, static_cast<int>(p - run));
                    run = ++p;   // the quote itself starts the next run
                }
            }
            // Without a closing quote the value runs to end.
            text.Append(run, static_cast<int>(p - run));
            if (p < end)
                p++;
        }
        else
        {
            const char* start = p;
            // A comma ends a bare value too: a,b gives a.
            while (p < end && *p != ';' && *p != ',' && !Ascii::IsSpace(*p))
                p++;
            text.Assign(start, static_cast<int>(p - start));
        }
        if (keyLength == nameLength && Ascii::EqualNoCase(key, name, nameLength))
        {
            value = std::move(text);
            return true;
        }
    }
    return false;
}
