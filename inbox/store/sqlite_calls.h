// The few ways the history talks to SQLite, with its results as Win32 error
// codes, as the rest of the inbox speaks.
#pragma once

#include <windows.h>

#include <sqlite3.h>

#include <string>

// The Win32 error for a SQLite result: the system's own error where SQLite
// had one (a file held, a disk full), else the nearest of its kind.
DWORD SqliteError(sqlite3* db, int result);

// What SQLite says of a damaged file (SQLITE_CORRUPT, SQLITE_NOTADB).
inline bool IsDamage(DWORD error)
{
    return error == ERROR_FILE_CORRUPT;
}

// Runs statements that return no rows.
DWORD Execute(sqlite3* db, const char* sql);

// One prepared statement, finalized when it goes out of scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();

    DWORD Prepared() const { return error; }
    sqlite3_stmt* operator*() const { return statement; }
    // SQLITE_ROW, SQLITE_DONE or an error; ready to step again after SQLITE_DONE.
    int Step();
    DWORD Reset();

private:
    sqlite3* db;
    sqlite3_stmt* statement;
    DWORD error;

    Statement(const Statement&);
    Statement& operator=(const Statement&);
};

// A column or parameter of UTF-16 text, its length given, so that any
// character (NUL too) is kept.
int BindWide(sqlite3_stmt* statement, int parameter, const std::wstring& text);
// UTF-16 text of `size` bytes as SQLite hands it out; empty for none.
std::wstring WideFrom(const void* bytes, int size);
std::wstring ColumnWide(sqlite3_stmt* statement, int column);

// A check of the database (PRAGMA quick_check, an FTS5 integrity-check):
// ERROR_SUCCESS when it answers "ok" or nothing, ERROR_FILE_CORRUPT when it
// finds damage, else why it could not look (the file held, ...).
DWORD RunCheck(sqlite3* db, const char* sql);

// The single integer that `sql` answers; `fallback` when it answers none.
DWORD QueryNumber(sqlite3* db, const char* sql, sqlite3_int64* number, sqlite3_int64 fallback);
