// Fuzzes the multipart/form-data parser: the input's first line is the
// boundary parameter, the rest the body. Any body must parse without a fault;
// every field's value lies within the body and keeps its length.
#include "FormFieldList.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const void* eol = memchr(text, '\n', size);
    size_t boundaryLength = eol ? static_cast<size_t>(static_cast<const char*>(eol) - text) : 0;
    size_t bodyStart = eol ? boundaryLength + 1 : 0;

    CStr boundary;
    boundary.Assign(text, static_cast<int>(boundaryLength));
    // The body as the request keeps it: its bytes and a NUL after them.
    CStr body;
    body.Assign(text + bodyStart, static_cast<int>(size - bodyStart));

    FormFieldList list;
    list.ParseMultipart(body.Str(), body.GetLength(), boundary);

    int count = 0;
    for (const FormField* field = list.m_pHead; field; field = field->m_pNext)
    {
        count++;
        if (field->m_Value.GetLength() > body.GetLength())
            __builtin_trap();
    }
    if (count != list.m_nCount)
        __builtin_trap();
    return 0;
}
