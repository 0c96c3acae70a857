// Copied query rows: texts kept in one block, handed to row callbacks later.
// Rule: delivery gives exactly what the statement's own run would have given,
// NULL kept apart from the empty text.
#include "DatabaseRows.h"

#include <cstring>

size_t DatabaseRows::Keep(const char* text)
{
    if (!text)
        return NO_TEXT;
    const size_t at = m_Bytes.size();
    m_Bytes.append(text, strlen(text) + 1);
    return at;
}

void DatabaseRows::Start(int columnCount, const char* const* names)
{
    m_Bytes.clear();
    m_Offsets.clear();
    m_Rows = 0;
    m_Columns = columnCount > 0 ? columnCount : 0;
    for (int c = 0; c < m_Columns; c++)
        m_Offsets.push_back(Keep(names[c] ? names[c] : ""));
}

void DatabaseRows::AddRow(const char* const* texts)
{
    for (int c = 0; c < m_Columns; c++)
        m_Offsets.push_back(Keep(texts[c]));
    m_Rows++;
}

int DatabaseRows::Deliver(DatabaseRowCallback callback, void* user) const
{
    if (!callback || m_Columns == 0)
        return 0;
    // The callbacks take writable pointers, as the library hands them out;
    // they only read, and these are copies.
    char* base = const_cast<char*>(m_Bytes.data());
    auto pointer = [base](size_t offset) { return offset == NO_TEXT ? nullptr : base + offset; };
    std::vector<char*> names(static_cast<size_t>(m_Columns));
    std::vector<char*> values(static_cast<size_t>(m_Columns));
    for (int c = 0; c < m_Columns; c++)
        names[c] = pointer(m_Offsets[c]);
    for (int r = 0; r < m_Rows; r++)
    {
        const size_t first = static_cast<size_t>(r + 1) * m_Columns;
        for (int c = 0; c < m_Columns; c++)
            values[c] = pointer(m_Offsets[first + c]);
        if (callback(user, m_Columns, values.data(), names.data()) != 0)
            return CDatabase::RESULT_STOPPED;
    }
    return 0;
}
