/*
 * Turns SQLite's results into Win32 error codes for the history. Statement owns one prepared
 * statement and keeps its prepare result, which callers check with Prepared() before stepping;
 * Reset rewinds it and clears its bindings for reuse. The text helpers move UTF-16 by byte length,
 * and QueryNumber and RunCheck step a Statement once or twice for a single answer.
 */
#include "sqlite_calls.h"

DWORD SqliteError(sqlite3* db, int result)
{
    // Only the primary code counts: the mask drops the extended bits, so an extended busy result
    // maps like SQLITE_BUSY.
    switch (result & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_SHARING_VIOLATION;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return ERROR_FILE_CORRUPT;
    default:
        break;
    }
    // For any other result, the OS error SQLite saw is preferred; without one, a failed open and
    // everything else get generic codes.
    const int system = db ? sqlite3_system_errno(db) : 0;
    if (system != 0)
        return static_cast<DWORD>(system);
    return (result & 0xFF) == SQLITE_CANTOPEN ? ERROR_OPEN_FAILED : ERROR_WRITE_FAULT;
}

DWORD Execute(sqlite3* db, const char* sql)
{
    return SqliteError(db, sqlite3_exec(db, sql, NULL, NULL, NULL));
}

Statement::Statement(sqlite3* db_, const char* sql) : db(db_), statement(NULL), error(ERROR_SUCCESS)
{
    error = SqliteError(db, sqlite3_prepare_v2(db, sql, -1, &statement, NULL));
}

Statement::~Statement()
{
    sqlite3_finalize(statement);
}

int Statement::Step()
{
    return statement ? sqlite3_step(statement) : SQLITE_MISUSE;
}

DWORD Statement::Reset()
{
    const int result = sqlite3_reset(statement);
    // Clearing the bindings as well means a parameter not bound again on the next use is NULL
    // rather than its last value.
    sqlite3_clear_bindings(statement);
    return SqliteError(db, result);
}

int BindWide(sqlite3_stmt* statement, int parameter, const std::wstring& text)
{
    // The length is given in bytes, so embedded NULs stay; SQLITE_TRANSIENT makes SQLite take its
    // own copy before returning.
    return sqlite3_bind_text16(statement, parameter, text.data(), static_cast<int>(text.size() * sizeof(wchar_t)),
                               SQLITE_TRANSIENT);
}

std::wstring WideFrom(const void* bytes, int size)
{
    if (!bytes || size <= 0)
        return std::wstring();
    return std::wstring(static_cast<const wchar_t*>(bytes), static_cast<size_t>(size) / sizeof(wchar_t));
}

std::wstring ColumnWide(sqlite3_stmt* statement, int column)
{
    const void* text = sqlite3_column_text16(statement, column);
    return WideFrom(text, sqlite3_column_bytes16(statement, column));
}

DWORD QueryNumber(sqlite3* db, const char* sql, sqlite3_int64* number, sqlite3_int64 fallback)
{
    Statement query(db, sql);
    if (query.Prepared() != ERROR_SUCCESS)
        return query.Prepared();
    const int result = query.Step();
    *number = result == SQLITE_ROW && sqlite3_column_type(*query, 0) != SQLITE_NULL ? sqlite3_column_int64(*query, 0)
                                                                                       : fallback;
    return result == SQLITE_ROW || result == SQLITE_DONE ? ERROR_SUCCESS : SqliteError(db, result);
}

DWORD RunCheck(sqlite3* db, const char* sql)
{
    Statement check(db, sql);
    if (check.Prepared() != ERROR_SUCCESS)
        return check.Prepared();
    const int result = check.Step();
    if (result == SQLITE_DONE)
        return ERROR_SUCCESS;
    if (result != SQLITE_ROW)
        return SqliteError(db, result);
    const unsigned char* answer = sqlite3_column_text(*check, 0);
    const bool ok = answer && lstrcmpA(reinterpret_cast<const char*>(answer), "ok") == 0;
    // Only a single row answering exactly "ok", followed by no more rows, is success; any other
    // answer or a second row counts as damage.
    return ok && check.Step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_FILE_CORRUPT;
}
