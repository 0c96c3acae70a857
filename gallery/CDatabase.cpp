// The SQLite connection, SQL text with a row callback, the statement builders
// and the statements kept prepared between runs. Rules: (1) request values are
// bound parameters, never statement text; (2) identifiers are double-quoted
// program constants; (3) a statement succeeds only when its last step reports
// the end (SQLITE_DONE); (4) a kept statement is reset with its values cleared
// on every way out of a run; (5) what is thrown owns its message, since
// nothing may reach the error page through a member that a later statement
// (a rollback on the way out, say) changes.
#include "CDatabase.h"

#include "DatabaseRows.h"
#include "FileSystem.h"
#include "SystemError.h"

#include <sqlite3.h>

#include <climits>
#include <vector>

// Wraps one SQLite connection and runs SQL on it in two ways. Exec hands finished text to
// sqlite3_exec, while ExecBound, QueryRows and the insert, update and delete builders go through
// RunBound, which borrows a prepared statement from StatementRun, binds the values and steps it to
// the end. Rows go to the connection's callback, into a DatabaseRows, or nowhere. Statements are
// kept by their SQL text and must be finalized before the connection closes. Nothing here takes a
// lock, so callers sharing a connection have to serialize whole sequences themselves.
void CDatabase::AppendIdentifier(CStr& sql, const char* name)
{
    sql.AppendChar('"');
    for (const char* p = name; *p; p++)
    {
        // A quote inside a name is doubled, as SQL requires: a"b becomes "a""b".
        if (*p == '"')
            sql.AppendChar('"');
        sql.AppendChar(*p);
    }
    sql.AppendChar('"');
}

CDatabase::CDatabase() : m_KeyColumn("ID") {}

CDatabase::~CDatabase()
{
    Close();
}

void CDatabase::Open(const char* path)
{
    // Reopening drops the old connection first, so after a failed open the object is closed.
    Close();
    if (!path)
        throw DatabaseError("Can't open the database");
    sqlite3* db = nullptr;
    const int result = sqlite3_open(path, &db);
    if (result != SQLITE_OK)
    {
        // SQLite usually returns a handle even when opening fails. The system error has to be read
        // from it before it is closed, and it must be closed or it leaks.
        const int code = db ? sqlite3_system_errno(db) : 0;
        if (db)
            sqlite3_close(db);
        CStr message;
        message.Format("Can't open the database \"%s\" (%s)", path, OpenFailureReason(path, result, code).c_str());
        throw DatabaseError(message.Str());
    }
    m_pDb = db;
    m_Path = path;
}

std::string CDatabase::OpenFailureReason(const char* path, int result, int code)
{
    // SQLite retries a refused read-write open read-only, and reports that
    // retry's reason ("no such file or directory") for a file it could not
    // create: where nothing is there yet, the system says why none can be.
    FileStatus status;
    if (*path && !FileSystem::GetLinkStatus(path, status))
    {
        // Creating the file is only a probe to make the system name its reason. If it succeeds,
        // the empty file is removed and SQLite's own code is reported.
        if (!FileSystem::CreateNewFile(path, 0600))
            return SystemError::LastText();
        FileSystem::DeleteFile(path);
    }
    return code ? SystemError::Text(code) : sqlite3_errstr(result);
}

void CDatabase::Close()
{
    // The library keeps a connection open while any statement of it lives.
    FinalizeKept();
    if (m_pDb)
        sqlite3_close(m_pDb);
    // Makes a second Close harmless, such as the destructor's, and lets RequireOpen notice the
    // closed state.
    m_pDb = nullptr;
}

void CDatabase::FinalizeKept()
{
    for (auto& kept : m_Kept)
        sqlite3_finalize(kept.second.statement);
    m_Kept.clear();
}

// An idle kept statement is reused. If the same SQL is already running, as when a row callback
// issues it again, the inner run gets a private statement, since sharing would disturb the outer
// run's position and values.
CDatabase::StatementRun::StatementRun(CDatabase& db, const char* sql)
{
    auto found = db.m_Kept.find(sql);
    if (found != db.m_Kept.end() && !found->second.running)
    {
        m_Entry = &found->second;
        m_Entry->running = true;
        m_Statement = m_Entry->statement;
        return;
    }
    const bool keep = found == db.m_Kept.end() && db.m_Kept.size() < MAX_KEPT;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db.m_pDb, sql, -1, keep ? SQLITE_PREPARE_PERSISTENT : 0, &statement, nullptr) != SQLITE_OK)
    {
        // The destructor does not run when a constructor throws, so cleanup happens here.
        sqlite3_finalize(statement);
        db.ThrowLastError(sqlite3_errmsg(db.m_pDb));
    }
    m_Statement = statement;
    // Nothing but blanks or comments compiles to no statement: nothing to keep.
    if (keep && statement)
    {
        // m_Entry points into m_Kept for the whole run, and a nested run may add entries
        // meanwhile, so the container must not move its elements.
        m_Entry = &db.m_Kept[sql];
        m_Entry->statement = statement;
        m_Entry->running = true;
    }
}

CDatabase::StatementRun::~StatementRun()
{
    if (!m_Entry)
    {
        sqlite3_finalize(m_Statement);
        return;
    }
    // Resetting ends a read that stopped early, which could otherwise hold its lock. It does not
    // clear bound values, hence the separate call.
    sqlite3_reset(m_Statement);
    sqlite3_clear_bindings(m_Statement);
    m_Entry->running = false;
}

void CDatabase::RequireOpen() const
{
    if (!m_pDb)
        throw DatabaseError(m_pNotOpenText);
}

void CDatabase::ThrowLastError(const char* message)
{
    m_LastError = message ? message : "";
    throw DatabaseError(m_LastError.Str());
}

int CDatabase::Exec(const char* sql)
{
    RequireOpen();
    char* message = nullptr;
    int rc = sqlite3_exec(m_pDb, sql, m_pCallback, m_pCallbackUser, &message);
    // SQLITE_ABORT is what sqlite3_exec returns when the callback asks to stop, so it is passed
    // back as a result and not thrown.
    if (rc == SQLITE_OK || rc == SQLITE_ABORT)
    {
        sqlite3_free(message);
        return rc;
    }
    m_LastError = message ? message : "";
    sqlite3_free(message);
    throw DatabaseError(m_LastError.Str());
}

int CDatabase::Exec(const CStr& sql)
{
    return Exec(sql.Str());
}

int CDatabase::ExecBound(const char* sql, std::initializer_list<const char*> values)
{
    RequireOpen();
    return RunBound(sql, values.begin(), static_cast<int>(values.size()), Rows::ToCallback);
}

void CDatabase::QueryRows(const char* sql, std::initializer_list<const char*> values, DatabaseRows& rows)
{
    rows.Start(0, nullptr);
    RequireOpen();
    try
    {
        RunBound(sql, values.begin(), static_cast<int>(values.size()), Rows::Copied, &rows);
    }
    catch (...)
    {
        // A failure midway discards the rows copied so far, so the caller never sees a partial
        // result.
        rows.Start(0, nullptr);
        throw;
    }
}

int CDatabase::RunBound(const char* sql, const char* const* values, int count, Rows rows, DatabaseRows* copied)
{
    StatementRun run(*this, sql);
    sqlite3_stmt* statement = run.Get();
    if (!statement)   // nothing but blanks or comments
        return SQLITE_OK;
    for (int i = 0; i < count; i++)
    {
        // Parameters count from 1. A null value is stored as empty text, not as SQL NULL.
        // SQLITE_TRANSIENT makes SQLite copy the text, so the statement does not depend on the
        // caller's memory.
        if (sqlite3_bind_text(statement, i + 1, values[i] ? values[i] : "", -1, SQLITE_TRANSIENT) != SQLITE_OK)
            ThrowLastError(sqlite3_errmsg(m_pDb));
    }

    int result = SQLITE_OK;
    int rc;
    const int columns = sqlite3_column_count(statement);
    // The extra element keeps data() usable for statements without columns, such as an INSERT, and
    // leaves a null after the last column.
    std::vector<char*> texts(static_cast<size_t>(columns) + 1);
    std::vector<char*> names(static_cast<size_t>(columns) + 1);
    for (int c = 0; c < columns; c++)
        names[c] = const_cast<char*>(sqlite3_column_name(statement, c));
    if (rows == Rows::Copied)
        copied->Start(columns, names.data());
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
    {
        // Unwanted rows are still stepped over, because only reaching the end shows that the
        // statement succeeded.
        if (rows == Rows::Ignored || (rows == Rows::ToCallback && !m_pCallback))
            continue;
        // These pointers last only until the next step, so a receiver must copy what it wants to
        // keep. An SQL NULL arrives as a null pointer.
        for (int c = 0; c < columns; c++)
            texts[c] = reinterpret_cast<char*>(const_cast<unsigned char*>(sqlite3_column_text(statement, c)));
        if (rows == Rows::Copied)
            copied->AddRow(texts.data());
        else if (m_pCallback(m_pCallbackUser, columns, texts.data(), names.data()) != 0)
        {
            result = RESULT_STOPPED;
            // A stop requested by the callback is not an error, so rc is set to pass the check
            // below, and RESULT_STOPPED tells the caller.
            rc = SQLITE_DONE;
            break;
        }
    }
    if (rc != SQLITE_DONE)
        ThrowLastError(sqlite3_errmsg(m_pDb));
    return result;
}

// False means that the SELECT failed for whatever reason, and m_LastError holds the text.
bool CDatabase::TableExists(const char* table)
{
    RequireOpen();
    CStr sql = "SELECT * FROM ";
    sql.Append(table);
    char* message = nullptr;
    if (sqlite3_exec(m_pDb, sql.Str(), nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    m_LastError = message ? message : "";
    sqlite3_free(message);
    return false;
}

// Items are column and value pairs ended by a null in a column's place; a null value does not end
// the list. "Title", "A", "GroupID", "3", null gives ("Title", "GroupID") VALUES (?, ?), and the
// same columns in the same order reuse the kept statement.
void CDatabase::InsertList(const char* table, const char* const* items)
{
    RequireOpen();
    if (!table || !*table)
        throw DatabaseError("Missing table name");
    CStr sql = "INSERT INTO ";
    AppendIdentifier(sql, table);
    sql.Append(" (");
    std::vector<const char*> values;
    for (int i = 0; items[i]; i += 2)
    {
        if (i)
            sql.Append(", ");
        AppendIdentifier(sql, items[i]);
        values.push_back(items[i + 1]);
    }
    sql.Append(") VALUES (");
    for (size_t i = 0; i < values.size(); i++)
        sql.Append(i ? ", ?" : "?");
    sql.Append(")");
    RunBound(sql.Str(), values.data(), static_cast<int>(values.size()), Rows::Ignored);
}

void CDatabase::UpdateList(const char* table, const char* key, const char* const* items)
{
    RequireOpen();
    if (!table || !*table)
        throw DatabaseError("Missing table name");
    if (!key || !*key)
        throw DatabaseError("Missing primary key");
    CStr sql = "UPDATE ";
    AppendIdentifier(sql, table);
    sql.Append(" SET ");
    std::vector<const char*> values;
    for (int i = 0; items[i]; i += 2)
    {
        if (i)
            sql.Append(", ");
        AppendIdentifier(sql, items[i]);
        sql.Append(" = ?");
        values.push_back(items[i + 1]);
    }
    sql.Append(" WHERE ");
    AppendIdentifier(sql, m_KeyColumn.Str());
    sql.Append(" = ?");
    // The key goes last because its placeholder follows those of SET: with four columns it is
    // parameter 5.
    values.push_back(key);
    RunBound(sql.Str(), values.data(), static_cast<int>(values.size()), Rows::Ignored);
}

// A key that matches no row deletes nothing and does not throw.
void CDatabase::Delete(const char* table, const char* key)
{
    RequireOpen();
    if (!table || !*table)
        throw DatabaseError("Missing table name");
    CStr sql = "DELETE FROM ";
    AppendIdentifier(sql, table);
    sql.Append(" WHERE ");
    AppendIdentifier(sql, m_KeyColumn.Str());
    sql.Append(" = ?");
    const char* values[] = {key};
    RunBound(sql.Str(), values, 1, Rows::Ignored);
}

// Must be read before the next write on the connection. An update counts the rows it matched, even
// if their values stayed the same, so 0 means an unknown key.
int CDatabase::Changes() const
{
    return m_pDb ? sqlite3_changes(m_pDb) : 0;
}

// Read it under the same lock as the insert, since another insert replaces it.
int64_t CDatabase::LastInsertRowid() const
{
    return m_pDb ? sqlite3_last_insert_rowid(m_pDb) : 0;
}
