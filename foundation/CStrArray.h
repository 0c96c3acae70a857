// A fixed number of owned C strings, ended by one null slot, so that the
// items can serve as an argument or environment vector.
#pragma once

class CStr;

class CStrArray
{
public:
    explicit CStrArray(int count);   // all items null; a negative count acts as 0
    ~CStrArray();

    CStrArray(const CStrArray&) = delete;
    CStrArray& operator=(const CStrArray&) = delete;

    int GetCount() const { return m_nCount; }

    // Replaces item i by a copy of text (null stores null) and returns the
    // copy; null and no change when i is outside 0..count-1.
    const char* Set(int i, const char* text);
    const char* Set(int i, const CStr& text);
    const char* GetAt(int i) const;

    // count items and a final null slot.
    char* const* GetItems() const { return m_ppItems; }

private:
    int m_nCount = 0;
    char** m_ppItems = nullptr;
};
