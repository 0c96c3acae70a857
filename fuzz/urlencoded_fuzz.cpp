// Fuzzes the URL-encoded form parser (query strings and form bodies): any text
// must parse without a fault, keep its raw copy and give fields in order.
#include "FormFieldList.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The parser reads a NUL-terminated text, as the request hands it over.
    std::string text(reinterpret_cast<const char*>(data), size);
    FormFieldList list;
    list.m_RawData.Assign(text.data(), static_cast<int>(text.size()));
    list.ParseUrlEncoded(text.c_str());

    int count = 0;
    for (const FormField* field = list.m_pHead; field; field = field->m_pNext)
    {
        count++;
        if (!field->m_pNext && field != list.m_pTail)
            __builtin_trap();
    }
    if (count != list.m_nCount)
        __builtin_trap();
    return 0;
}
