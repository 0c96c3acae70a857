// Blob columns: the byte-stuffing code of stored pictures and the incremental
// blob reads. The stored form is binding for databases written earlier:
// an offset byte e (never 0x27), every byte as (b - e) mod 256 with 0x00, 0x01
// and 0x27 escaped as 0x01 0x01/0x02/0x03, then 0x00. Readers never pass the
// stored size, and ignore anything after the first 0x00.
#include "CBuffer.h"
#include "CDatabase.h"

#include <sqlite3.h>

#include <climits>
#include <new>

namespace
{

// Stores byte arrays in blob columns as a code without 0x00 or 0x27 before its terminator, and
// reads them back. Both write methods build an UPDATE and pass it to WriteBlob, which encodes,
// binds and steps it; both read methods share ReadDecoded, which fetches the blob through a handle
// instead of SQL and decodes it in place. Library errors come back as false or null rather than as
// exceptions. Rowid 0 depends on the connection's latest insert, so such a call must come before
// another insert.
const uint8_t ESCAPE = 0x01;
const uint8_t QUOTE = 0x27;
const uint8_t EMPTY_MARK = 'x';

}   // namespace

int CDatabase::EncodeBinary(const uint8_t* in, int n, char* out)
{
    uint8_t* o = reinterpret_cast<uint8_t*>(out);
    // Empty input is stored as two bytes, the mark and 0x00, which DecodeBinary accepts and turns
    // into zero bytes.
    if (n <= 0)
    {
        o[0] = EMPTY_MARK;
        o[1] = 0;
        return 1;
    }

    // The offset that makes fewest bytes land on 0x00, 0x01 or 0x27.
    int count[256] = {};
    for (int i = 0; i < n; i++)
        count[in[i]]++;
    int best = n;
    int offset = 0;
    // A byte b needs an escape when b is e, e + 1 or e + 0x27, so its count enters at most three
    // of the 254 sums tried. The smallest sum is therefore at most 3n/254, which is what
    // EncodedBound relies on: 254 bytes need at most 3 escapes, 259 bytes in all, and the bound
    // gives 260. It is also below n, so offset 0 never remains.
    for (int e = 1; e < 256; e++)
    {
        if (e == QUOTE)
            continue;
        int sum = count[e] + count[(e + 1) & 0xFF] + count[(e + QUOTE) & 0xFF];
        if (sum < best)
        {
            best = sum;
            offset = e;
            if (sum == 0)
                break;
        }
    }

    int k = 0;
    o[k++] = static_cast<uint8_t>(offset);
    for (int i = 0; i < n; i++)
    {
        // The subtraction wraps modulo 256. The single byte 0x00 gets offset 1 and becomes 0xFF,
        // stored as 01 FF 00; decoding adds 1 and wraps back to 0x00.
        uint8_t x = static_cast<uint8_t>(in[i] - offset);
        if (x == 0x00 || x == ESCAPE || x == QUOTE)
        {
            o[k++] = ESCAPE;
            o[k++] = x == 0x00 ? 0x01 : x == ESCAPE ? 0x02 : 0x03;
        }
        else
            o[k++] = x;
    }
    o[k] = 0;
    return k;   // the offset byte and the data
}

// Each output byte uses up at least one input byte after the offset, so o stays below i and
// decoding in place never overwrites unread input. After -1, out may already hold part of the
// data.
int CDatabase::DecodeBinary(const char* in, int length, uint8_t* out)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(in);
    if (!p || length < 2)
        return -1;
    const uint8_t offset = p[0];
    int o = 0;
    for (int i = 1; i < length && p[i] != 0; i++)
    {
        uint8_t c = p[i];
        if (c == ESCAPE)
        {
            // An escape needs its second byte within length. A 0x00 in that place is a bad escape,
            // not the end of the data.
            if (i + 1 >= length)
                return -1;
            uint8_t next = p[++i];
            if (next == 0x01)
                c = 0x00;
            else if (next == 0x02)
                c = ESCAPE;
            else if (next == 0x03)
                c = QUOTE;
            else
                return -1;
        }
        out[o++] = static_cast<uint8_t>(c + offset);
    }
    return o;
}

bool CDatabase::WriteBlobByRowid(const char* table, const char* column, int64_t rowid, const uint8_t* data,
                                 int length)
{
    if (!m_pDb || !table || !column || !data || length <= 0)
        return false;
    if (rowid == 0)
        rowid = sqlite3_last_insert_rowid(m_pDb);
    CStr sql = "UPDATE ";
    AppendIdentifier(sql, table);
    sql.Append(" SET ");
    AppendIdentifier(sql, column);
    sql.Append(" = ? WHERE rowid = ");
    CStr number;
    // The rowid is formatted as a number into the text, which leaves the blob as the only
    // parameter; the null key tells WriteBlob so.
    number.Format("%lld", static_cast<long long>(rowid));
    sql.Append(number.Str());
    return WriteBlob(sql, nullptr, data, length);
}

bool CDatabase::WriteBlobByKey(const char* table, const char* column, const char* key, const uint8_t* data,
                               int length)
{
    if (!m_pDb || !table || !column || !key || !*key || !data || length <= 0)
        return false;
    // Parameter 1 is the blob and parameter 2 the key, the order in which WriteBlob binds them.
    CStr sql = "UPDATE ";
    AppendIdentifier(sql, table);
    sql.Append(" SET ");
    AppendIdentifier(sql, column);
    sql.Append(" = ? WHERE ");
    AppendIdentifier(sql, m_KeyColumn.Str());
    sql.Append(" = ?");
    return WriteBlob(sql, key, data, length);
}

bool CDatabase::WriteBlob(const CStr& sql, const char* key, const uint8_t* data, int length)
{
    // The worst-case size is computed in 64 bits and refused above INT_MAX, because the stored
    // length is an int.
    long long bound = EncodedBound(length);
    if (bound > INT_MAX)
        return false;
    // Allocated by the library so that sqlite3_free can serve as the destructor of the bound blob.
    char* encoded = static_cast<char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(bound)));
    if (!encoded)
        return false;
    // EncodeBinary does not count the terminator; the added 1 stores it too.
    int stored = EncodeBinary(data, length, encoded) + 1;

    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_pDb, sql.Str(), sql.GetLength(), &statement, nullptr) != SQLITE_OK || !statement)
    {
        m_LastError = sqlite3_errmsg(m_pDb);
        sqlite3_finalize(statement);
        // Nothing has been bound yet, so the block still belongs to this method.
        sqlite3_free(encoded);
        return false;
    }
    // The library takes the block over and frees it, also when binding fails.
    bool ok = sqlite3_bind_blob(statement, 1, encoded, stored, sqlite3_free) == SQLITE_OK;
    if (ok && key)
        ok = sqlite3_bind_text(statement, 2, key, -1, SQLITE_TRANSIENT) == SQLITE_OK;
    int rc = SQLITE_DONE;
    if (ok)
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        {
        }
    // An UPDATE that matches no row also ends with SQLITE_DONE, so only the change count reveals a
    // missing row.
    ok = ok && rc == SQLITE_DONE && sqlite3_changes(m_pDb) > 0;
    if (!ok)
        m_LastError = sqlite3_errmsg(m_pDb);
    sqlite3_finalize(statement);
    return ok;
}

uint8_t* CDatabase::ReadDecoded(const char* table, const char* column, int64_t rowid, int* length)
{
    if (!m_pDb || !table || !column)
        return nullptr;
    if (rowid == 0)
        rowid = sqlite3_last_insert_rowid(m_pDb);
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(m_pDb, nullptr, table, column, rowid, 0, &blob) != SQLITE_OK)
    {
        sqlite3_blob_close(blob);
        return nullptr;
    }
    int size = sqlite3_blob_bytes(blob);
    // The stored size is enough for the result, since decoding only shrinks the data. An empty
    // blob gets no block and fails below.
    uint8_t* block = size > 0 ? static_cast<uint8_t*>(::operator new(static_cast<size_t>(size), std::nothrow))
                              : nullptr;
    int decoded = -1;
    if (block && sqlite3_blob_read(blob, block, size, 0) == SQLITE_OK)
        decoded = DecodeBinary(reinterpret_cast<const char*>(block), size, block);
    sqlite3_blob_close(blob);
    // Covers a missing block, a failed read and a bad code alike. A decoded length of 0 is a
    // success with a non-null block.
    if (decoded < 0)
    {
        ::operator delete(block);
        return nullptr;
    }
    *length = decoded;
    return block;
}

bool CDatabase::ReadBlob(const char* table, const char* column, int64_t rowid, CBuffer& out)
{
    int length = 0;
    uint8_t* block = ReadDecoded(table, column, rowid, &length);
    if (!block)
        return false;
    out.Attach(block, static_cast<size_t>(length));
    return true;
}

uint8_t* CDatabase::ReadBlobData(const char* table, const char* column, int64_t rowid, int* length)
{
    int decoded = 0;
    uint8_t* block = ReadDecoded(table, column, rowid, &decoded);
    // The caller's length may be null, and it keeps its value on failure.
    if (block && length)
        *length = decoded;
    return block;
}
