// A thin wrapper over one SQLite connection: SQL text with a row callback,
// INSERT/UPDATE/DELETE builders and blob columns in a byte-stuffing text code.
// Values always enter statements as bound parameters, never as statement text;
// table and column names are the program's own constants. Errors are thrown as
// DatabaseError, which owns its message. The object takes no lock: callers
// serialise its use, and that covers the statements it keeps prepared, which
// are part of it.
#pragma once

#include "CStr.h"
#include "DatabaseError.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <unordered_map>

class CBuffer;
class DatabaseRows;
struct sqlite3;
struct sqlite3_stmt;

// Called once per result row: column texts (null for SQL NULL) and names.
// A non-zero result stops the query, which still counts as success.
typedef int (*DatabaseRowCallback)(void* user, int columnCount, char** values, char** columnNames);

class CDatabase
{
public:
    // The library's result when a row callback stopped the query.
    static constexpr int RESULT_STOPPED = 4;

    // Set immediately before each statement that returns rows; never reset here.
    DatabaseRowCallback m_pCallback = nullptr;
    const char* m_pNotOpenText = "Database not open";
    CStr m_Path;        // last path opened successfully
    CStr m_LastError;   // last message of the library (what is thrown is a copy)
    CStr m_KeyColumn;   // "ID": the column Update, Delete and WriteBlobByKey match
    sqlite3* m_pDb = nullptr;
    void* m_pCallbackUser = nullptr;

    CDatabase();
    ~CDatabase();
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    // Every failure below is thrown as a DatabaseError with its message.
    // Throws "Can't open the database \"path\" (the system's reason)" (for a
    // null path the first words alone); a missing file is created.
    void Open(const char* path);
    // Finalises the kept statements, then closes; never from a row callback.
    void Close();
    bool IsOpen() const { return m_pDb != nullptr; }

    // Runs SQL text (one or more statements) with the row callback. Returns 0,
    // or RESULT_STOPPED when the callback stopped it; throws the library's message.
    int Exec(const char* sql);
    int Exec(const CStr& sql);
    // One statement whose '?' parameters take the given texts, bound as values
    // (a null text binds ""); rows go to the row callback as with Exec.
    //
    // The statements of ExecBound, QueryRows and the builders below are
    // compiled once per SQL text and kept until Close (at most MAX_KEPT
    // texts; others are compiled for each run). A run binds, steps, then
    // resets its statement and clears its values on every way out (end,
    // stop, error, exception), so no run sees another's values or position.
    // A run nested inside a row callback on a text already running gets a
    // statement of its own.
    int ExecBound(const char* sql, std::initializer_list<const char*> values);
    // The same statement run, its rows copied into rows (replacing what they
    // held; left empty on failure) instead of going to the row callback, so
    // that a caller may release its lock before it turns them into a page.
    void QueryRows(const char* sql, std::initializer_list<const char*> values, DatabaseRows& rows);
    static constexpr size_t MAX_KEPT = 64;

    // True when "SELECT * FROM table" runs; never throws for a database error.
    bool TableExists(const char* table);

    // Insert(table, column1, value1, ..., nullptr): the list ends at the first
    // null column. Values are text pointers only; a null value stores "".
    template <typename... Texts>
    void Insert(const char* table, Texts... texts)
    {
        static_assert((IsText<Texts>() && ...), "column names and values are text pointers");
        const char* items[] = {static_cast<const char*>(texts)..., nullptr};
        InsertList(table, items);
    }
    // Update(table, key, column1, value1, ..., nullptr): sets the columns of
    // the rows whose key column equals the key.
    template <typename... Texts>
    void Update(const char* table, const char* key, Texts... texts)
    {
        static_assert((IsText<Texts>() && ...), "column names and values are text pointers");
        const char* items[] = {static_cast<const char*>(texts)..., nullptr};
        UpdateList(table, key, items);
    }
    void Delete(const char* table, const char* key);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    int Changes() const;
    // The rowid of the row inserted last on this connection (0 when none).
    int64_t LastInsertRowid() const;

    // Store data encoded into a blob column. Rowid 0 is the last inserted row.
    // True only when the statement ran to its end and changed a row.
    bool WriteBlobByRowid(const char* table, const char* column, int64_t rowid, const uint8_t* data, int length);
    bool WriteBlobByKey(const char* table, const char* column, const char* key, const uint8_t* data, int length);

    // Read and decode a blob. The block comes from ::operator new, so CBuffer
    // takes it over; false (buffer unchanged) for a missing row, a value that
    // is no blob or does not decode, or no memory.
    bool ReadBlob(const char* table, const char* column, int64_t rowid, CBuffer& out);
    // The same, handing out the block (release with ::operator delete) and
    // its decoded length; null on failure.
    uint8_t* ReadBlobData(const char* table, const char* column, int64_t rowid, int* length);

    // The stored form: offset byte, stuffed data, 0x00. Writes n + escapes + 2
    // bytes and returns the count before the terminator. out must hold
    // EncodedBound(n) bytes.
    static int EncodeBinary(const uint8_t* in, int n, char* out);
    static long long EncodedBound(int n) { return static_cast<long long>(n) * 257 / 254 + 3; }
    // Decodes at most length stored bytes, stopping at the first 0x00; out may
    // equal in. Returns the decoded count, or -1 for a bad escape or a value
    // shorter than two bytes.
    static int DecodeBinary(const char* in, int length, uint8_t* out);

    // An identifier (a program constant) in double quotes, inner quotes doubled.
    static void AppendIdentifier(CStr& sql, const char* name);

private:
    template <typename T>
    static constexpr bool IsText()
    {
        return std::is_same_v<T, std::nullptr_t> || std::is_same_v<std::decay_t<T>, const char*> ||
               std::is_same_v<std::decay_t<T>, char*>;
    }

    // Where the rows of a statement run go.
    enum class Rows
    {
        Ignored,
        ToCallback,
        Copied,
    };
    // A statement kept prepared for its SQL text; running while a run holds it.
    struct KeptStatement
    {
        sqlite3_stmt* statement = nullptr;
        bool running = false;
    };
    // One run's statement: the kept one of its text when it is free, else one
    // compiled for this run alone (throws the library's message). Left reset
    // with no values bound, or finalised, however the run ends.
    class StatementRun
    {
    public:
        StatementRun(CDatabase& db, const char* sql);
        ~StatementRun();
        StatementRun(const StatementRun&) = delete;
        StatementRun& operator=(const StatementRun&) = delete;
        sqlite3_stmt* Get() const { return m_Statement; }

    private:
        sqlite3_stmt* m_Statement = nullptr;
        KeptStatement* m_Entry = nullptr;
    };

    // Why sqlite3_open of path gave result, with code the system's error
    // number it kept (0: none).
    static std::string OpenFailureReason(const char* path, int result, int code);
    void RequireOpen() const;
    [[noreturn]] void ThrowLastError(const char* message);
    void InsertList(const char* table, const char* const* items);
    void UpdateList(const char* table, const char* key, const char* const* items);
    // Binds the texts to the statement of sql and steps through its rows
    // (ignored, to the row callback or into copied); throws the library's
    // message.
    int RunBound(const char* sql, const char* const* values, int count, Rows rows, DatabaseRows* copied = nullptr);
    void FinalizeKept();
    bool WriteBlob(const CStr& sql, const char* key, const uint8_t* data, int length);
    uint8_t* ReadDecoded(const char* table, const char* column, int64_t rowid, int* length);

    // The kept statements by SQL text (nodes stay put while others are added).
    std::unordered_map<std::string, KeptStatement> m_Kept;
};
