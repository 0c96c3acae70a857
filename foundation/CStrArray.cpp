// CStrArray's items: each one an owned copy, the slot after the last always null.
#include "CStrArray.h"

#include "CStr.h"

#include <cstring>

// Owns a fixed-size vector of heap-copied C strings: the constructor zero-fills one slot more than
// the count to hold the final null, Set swaps items in, and the destructor frees them.
CStrArray::CStrArray(int count)
    : m_nCount(count > 0 ? count : 0)
    , m_ppItems(new char*[static_cast<size_t>(m_nCount) + 1]())
{
}

CStrArray::~CStrArray()
{
    for (int i = 0; i < m_nCount; ++i)
        delete[] m_ppItems[i];
    delete[] m_ppItems;
}

const char* CStrArray::Set(int i, const char* text)
{
    if (i < 0 || i >= m_nCount)
        return nullptr;
    char* copy = nullptr;
    if (text)
    {
        size_t size = std::strlen(text) + 1;
        copy = new char[size];
        std::memcpy(copy, text, size);
    }
    // Freed only after the copy exists, so text may point into the item being replaced.
    delete[] m_ppItems[i];
    m_ppItems[i] = copy;
    return copy;
}

const char* CStrArray::Set(int i, const CStr& text)
{
    return Set(i, text.GetText());
}

const char* CStrArray::GetAt(int i) const
{
    return i >= 0 && i < m_nCount ? m_ppItems[i] : nullptr;
}
