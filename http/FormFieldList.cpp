// A request's form fields: URL-encoded text (HTML 4.01 section 17.13.4) and
// multipart/form-data bodies (RFC 7578), parsed in order; malformed input
// stops the parse and keeps the fields found before it, never more.
#include "FormFieldList.h"

#include "Ascii.h"
#include "ByteSearch.h"
#include "HttpHeaderValue.h"

#include <cstring>

FormFieldList::~FormFieldList()
{
    Clear();
}

void FormFieldList::Clear()
{
    FormField* field = m_pHead;
    while (field)
    {
        FormField* next = field->m_pNext;
        delete field;
        field = next;
    }
    m_pHead = m_pTail = nullptr;
    m_nCount = 0;
}

FormField* FormFieldList::Append(const char* name, int nameLength, const char* value, int valueLength,
                                 bool decode)
{
    FormField* field = new FormField;
    field->m_Name.Assign(name, nameLength);
    field->m_Value.Assign(value, valueLength);
    if (decode)
        field->m_Value.UrlDecode();
    if (m_pTail)
        m_pTail->m_pNext = field;
    else
        m_pHead = field;
    m_pTail = field;
    m_nCount++;
    return field;
}

FormField* FormFieldList::AppendText(const char* name, const char* value)
{
    if (!name)
        name = "";
    if (!value)
        value = "";
    return Append(name, static_cast<int>(strlen(name)), value, static_cast<int>(strlen(value)), true);
}

FormField* FormFieldList::AppendBinary(const char* name, const void* data, int length)
{
    if (!name)
        name = "";
    if (!data || length < 0)
        length = 0;
    return Append(name, static_cast<int>(strlen(name)), static_cast<const char*>(data), length, false);
}

const FormField* FormFieldList::Find(const char* name) const
{
    for (const FormField* field = m_pHead; field; field = field->m_pNext)
        if (field->m_Name.CompareNoCase(name) == 0)
            return field;
    return nullptr;
}

void FormFieldList::ParseUrlEncoded(const char* text)
{
    // Read as a C string: a NUL byte in a body ends the form.
    const char* p = text;
    if (!p)
        return;
    for (;;)
    {
        while (*p == '=')
            p++;
        if (!*p)
            return;
        const char* eq = strchr(p, '=');
        if (!eq)
        {
            Append(p, static_cast<int>(strlen(p)), "", 0, false);
            return;
        }
        int nameLength = static_cast<int>(eq - p);
        const char* value = eq + 1;
        if (*value == '&')
        {
            Append(p, nameLength, "", 0, false);
            p = value + 1;
            continue;
        }
        if (!*value)
        {
            Append(p, nameLength, "", 0, false);
            return;
        }
        const char* amp = strchr(value, '&');
        const char* valueEnd = amp ? amp : value + strlen(value);
        Append(p, nameLength, value, static_cast<int>(valueEnd - value), true);
        if (!amp)
            return;
        p = amp + 1;
    }
}

void FormFieldList::ParseMultipart(const char* body, int length, const CStr& boundary)
{
    if (!body || length <= 0 || boundary.IsEmpty())
        return;
    CStr delimiter("--");
    delimiter.Append(boundary.Str());
    const int delimiterLength = delimiter.GetLength();
    const char* end = body + length;

    // The first delimiter starts the body or a line after a preamble.
    const char* hit = FindBytes(body, length, delimiter.Str());
    while (hit && hit != body && hit[-1] != '\n')
        hit = FindBytes(hit + 1, static_cast<int>(end - hit - 1), delimiter.Str());
    if (!hit)
        return;
    const char* p = hit + delimiterLength;

    // Later delimiters begin a line of their own: LF, "--", the boundary.
    CStr lineDelimiter("\n");
    lineDelimiter.Append(delimiter.Str());

    for (;;)
    {
        // The close delimiter ends the body; otherwise padding and the line end follow.
        if (end - p >= 2 && p[0] == '-' && p[1] == '-')
            return;
        while (p < end && Ascii::IsBlank(*p))
            p++;
        if (p < end && *p == '\r')
            p++;
        if (p >= end || *p != '\n')
            return;
        p++;

        // Part headers, up to the empty line; only Content-Disposition counts.
        const char* disposition = nullptr;
        const char* dispositionEnd = nullptr;
        const char* content = nullptr;
        const char* line = p;
        while (!content)
        {
            const char* lf = static_cast<const char*>(memchr(line, '\n', end - line));
            if (!lf)
                return;
            const char* lineEnd = lf;
            if (lineEnd > line && lineEnd[-1] == '\r')
                lineEnd--;
            if (lineEnd == line)
                content = lf + 1;
            else
            {
                static const char DISPOSITION_HEADER[] = "Content-Disposition:";
                const int nameLength = static_cast<int>(sizeof(DISPOSITION_HEADER)) - 1;
                if (lineEnd - line >= nameLength && Ascii::EqualNoCase(line, DISPOSITION_HEADER, nameLength))
                {
                    disposition = line + nameLength;
                    dispositionEnd = lineEnd;
                }
                line = lf + 1;
            }
        }

        // The part's content runs to the line end before the next delimiter;
        // a part that no delimiter closes is dropped.
        const char* next = FindBytes(content - 1, static_cast<int>(end - content + 1), lineDelimiter.Str());
        if (!next)
            return;
        const char* contentEnd = next;
        if (contentEnd > content && contentEnd[-1] == '\r')
            contentEnd--;
        if (contentEnd < content)
            contentEnd = content;

        CStr name;
        if (!disposition || !HttpHeaderValue::FindParameter(disposition, dispositionEnd, "name", name))
            return;
        CStr fileName;
        bool isFile = HttpHeaderValue::FindParameter(disposition, dispositionEnd, "filename", fileName);
        // A file input left empty sends an empty file name: no field.
        if (!isFile || !fileName.IsEmpty())
            Append(name.Str(), name.GetLength(), content, static_cast<int>(contentEnd - content), false);

        p = next + 1 + delimiterLength;
    }
}
