// Markup helpers of the gallery pages: escaping and the ID test.
#include "GalleryHtml.h"

// Escapes by copying runs of ordinary bytes whole and putting an entity between them, so a&b goes
// out in three appends; HtmlText wraps this for a new string, and IsWholeNumber is a separate
// digit test.
void AppendHtml(CStr& out, const char* text)
{
    if (!text)
        return;
    const char* run = text;
    for (const char* p = text;; p++)
    {
        const char* entity = nullptr;
        switch (*p)
        {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&#39;"; break;
        case '%': entity = "&#37;"; break;
        case '\0': break;
        default: continue;
        }
        // Runs at the terminating zero too, so the last run is written before the return below.
        if (p > run)
            out.Append(run, static_cast<int>(p - run));
        if (!*p)
            return;
        out.Append(entity);
        run = p + 1;
    }
}

CStr HtmlText(const char* text)
{
    CStr out;
    AppendHtml(out, text);
    return out;
}

bool IsWholeNumber(const char* text)
{
    if (!text || !*text)
        return false;
    for (const char* p = text; *p; p++)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}
