// The rows of one query copied out of the database (CDatabase::QueryRows), so
// that a caller can give up the database's lock before it turns them into a
// page, then hand them to the row callbacks as a statement run would have.
#pragma once

#include "CDatabase.h"

#include <cstddef>
#include <string>
#include <vector>

class DatabaseRows
{
public:
    DatabaseRows() = default;
    DatabaseRows(const DatabaseRows&) = delete;
    DatabaseRows& operator=(const DatabaseRows&) = delete;

    int RowCount() const { return m_Rows; }

    // Each row in order to the callback, with its column texts (null for SQL
    // NULL) and names, until the callback returns non-zero. Returns 0, or
    // CDatabase::RESULT_STOPPED when the callback stopped it. The rows stay.
    int Deliver(DatabaseRowCallback callback, void* user) const;

    // Filled by CDatabase::QueryRows: forget everything and take the column
    // names; then one row at a time, columnCount texts (null for SQL NULL).
    void Start(int columnCount, const char* const* names);
    void AddRow(const char* const* texts);

private:
    static constexpr size_t NO_TEXT = static_cast<size_t>(-1);

    size_t Keep(const char* text);

    // Every text one after another, each ended by a 0 byte; names first.
    std::string m_Bytes;
    // Offsets into m_Bytes: the names, then the rows' values (NO_TEXT: NULL).
    std::vector<size_t> m_Offsets;
    int m_Columns = 0;
    int m_Rows = 0;
};
