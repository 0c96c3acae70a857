// The SQLite connection, SQL text with a row callback and the statement
// builders. Rules: (1) request values are bound parameters, never statement
// text; (2) identifiers are double-quoted program constants; (3) a statement
// succeeds only when its last step reports the end (SQLITE_DONE).
#include "CDatabase.h"

#include <sqlite3.h>

#include <climits>
#include <vector>

void CDatabase::AppendIdentifier(CStr& sql, const char* name)
{
    sql.AppendChar('"');
    for (const char* p = name; *p; p++)
    {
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
    Close();
    sqlite3* db = nullptr;
    if (!path || sqlite3_open(path, &db) != SQLITE_OK)
    {
        if (db)
            sqlite3_close(db);
        throw "Can't open the database";
    }
    m_pDb = db;
    m_Path = path;
}

void CDatabase::Close()
{
    if (m_pDb)
        sqlite3_close(m_pDb);
    m_pDb = nullptr;
}

void CDatabase::RequireOpen() const
{
    if (!m_pDb)
        throw m_pNotOpenText;
}

void CDatabase::ThrowLastError(const char* message)
{
    m_LastError = message ? message : "";
    throw m_LastError.Str();
}

int CDatabase::Exec(const char* sql)
{
    RequireOpen();
    char* message = nullptr;
    int rc = sqlite3_exec(m_pDb, sql, m_pCallback, m_pCallbackUser, &message);
    if (rc == SQLITE_OK || rc == SQLITE_ABORT)
    {
        sqlite3_free(message);
        return rc;
    }
    m_LastError = message ? message : "";
    sqlite3_free(message);
    throw m_LastError.Str();
}

int CDatabase::Exec(const CStr& sql)
{
    return Exec(sql.Str());
}

int CDatabase::ExecBound(const char* sql, std::initializer_list<const char*> values)
{
    RequireOpen();
    return RunBound(sql, values.begin(), static_cast<int>(values.size()), true);
}

int CDatabase::RunBound(const char* sql, const char* const* values, int count, bool withCallback)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_pDb, sql, -1, &statement, nullptr) != SQLITE_OK)
    {
        sqlite3_finalize(statement);
        ThrowLastError(sqlite3_errmsg(m_pDb));
    }
    if (!statement)   // nothing but blanks or comments
        return SQLITE_OK;
    for (int i = 0; i < count; i++)
    {
        if (sqlite3_bind_text(statement, i + 1, values[i] ? values[i] : "", -1, SQLITE_TRANSIENT) != SQLITE_OK)
        {
            CStr message = sqlite3_errmsg(m_pDb);
            sqlite3_finalize(statement);
            ThrowLastError(message.Str());
        }
    }

    int result = SQLITE_OK;
    int rc;
    const int columns = sqlite3_column_count(statement);
    std::vector<char*> texts(static_cast<size_t>(columns) + 1);
    std::vector<char*> names(static_cast<size_t>(columns) + 1);
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
    {
        if (!withCallback || !m_pCallback)
            continue;
        for (int c = 0; c < columns; c++)
        {
            texts[c] = reinterpret_cast<char*>(const_cast<unsigned char*>(sqlite3_column_text(statement, c)));
            names[c] = const_cast<char*>(sqlite3_column_name(statement, c));
        }
        if (m_pCallback(m_pCallbackUser, columns, texts.data(), names.data()) != 0)
        {
            result = RESULT_STOPPED;
            rc = SQLITE_DONE;
            break;
        }
    }
    if (rc != SQLITE_DONE)
    {
        CStr message = sqlite3_errmsg(m_pDb);
        sqlite3_finalize(statement);
        ThrowLastError(message.Str());
    }
    sqlite3_finalize(statement);
    return result;
}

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

void CDatabase::InsertList(const char* table, const char* const* items)
{
    RequireOpen();
    if (!table || !*table)
        throw "Missing table name";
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
    RunBound(sql.Str(), values.data(), static_cast<int>(values.size()), true);
}

void CDatabase::UpdateList(const char* table, const char* key, const char* const* items)
{
    RequireOpen();
    if (!table || !*table)
        throw "Missing table name";
    if (!key || !*key)
        throw "Missing primary key";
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
    values.push_back(key);
    RunBound(sql.Str(), values.data(), static_cast<int>(values.size()), true);
}

void CDatabase::Delete(const char* table, const char* key)
{
    RequireOpen();
    if (!table || !*table)
        throw "Missing table name";
    CStr sql = "DELETE FROM ";
    AppendIdentifier(sql, table);
    sql.Append(" WHERE ");
    AppendIdentifier(sql, m_KeyColumn.Str());
    sql.Append(" = ?");
    const char* values[] = {key};
    RunBound(sql.Str(), values, 1, true);
}

int CDatabase::Changes() const
{
    return m_pDb ? sqlite3_changes(m_pDb) : 0;
}

int64_t CDatabase::LastInsertRowid() const
{
    return m_pDb ? sqlite3_last_insert_rowid(m_pDb) : 0;
}
