// Clear all of a full history without a long transaction (history_store.h):
// the records and their search index are swapped for new ones of the very
// same schema, holding only what stays, in one short transaction; the old
// ones, renamed aside, are emptied and dropped in steps on the keeper's
// thread, and their space given back. A kill at any moment leaves either the
// old history or the cleared one: the swap is one transaction, and what is
// renamed aside is no longer part of the history.
#include "history_store.h"

#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "history_schema.h"
#include "scoped_lock.h"
#include "sqlite_calls.h"

namespace {

// Rows of a table set aside deleted in one step, pages given back in one.
const int DROP_STEP_ROWS = 2000;
// The search index's own records below this row of its data (its averages
// and its structure) stay until it is dropped: dropping it reads them.
const int SEARCH_OWN_ROWS = 10;
const int VACUUM_STEP_PAGES = 2000;

struct SchemaLine {
    std::string type;
    std::string name;
    std::string sql;
};

// The records' table, its indexes and triggers, and the search index, as
// the database holds them: made again exactly, columns added by any
// migration included. Tables first, then what refers to them.
DWORD ReadSwappedSchema(sqlite3* db, std::vector<SchemaLine>* lines)
{
    Statement select(db, "SELECT type, name, sql FROM sqlite_master"
                         " WHERE (tbl_name = 'records' OR name = 'search') AND sql IS NOT NULL"
                         " ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 ELSE 2 END, name");
    if (select.Prepared() != ERROR_SUCCESS)
        return select.Prepared();
    int result = SQLITE_ROW;
    while ((result = select.Step()) == SQLITE_ROW) {
        SchemaLine line;
        line.type = reinterpret_cast<const char*>(sqlite3_column_text(*select, 0));
        line.name = reinterpret_cast<const char*>(sqlite3_column_text(*select, 1));
        line.sql = reinterpret_cast<const char*>(sqlite3_column_text(*select, 2));
        lines->push_back(line);
    }
    return result == SQLITE_DONE ? ERROR_SUCCESS : SqliteError(db, result);
}

std::string Quoted(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The name of a table set aside by a Clear all through `id`.
std::string AsideName(const char* prefix, RecordId id)
{
    return prefix + std::to_string(static_cast<unsigned long long>(id));
}

bool TableExists(sqlite3* db, const std::string& name)
{
    Statement query(db, "SELECT 1 FROM sqlite_master WHERE name = ?1");
    if (query.Prepared() != ERROR_SUCCESS)
        return true;
    sqlite3_bind_text(*query, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    return query.Step() == SQLITE_ROW;
}

// The first table set aside that still has rows (the records', then the
// search index's data), or the first set aside at all; empty when none is.
DWORD NextAside(sqlite3* db, std::string* name, bool* empty)
{
    name->clear();
    *empty = true;
    Statement select(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND (name GLOB '" CLEARED_RECORDS_PREFIX
                         "*' OR name GLOB '" CLEARED_SEARCH_PREFIX "*')"
                         " ORDER BY name GLOB '*_data' DESC, name");
    if (select.Prepared() != ERROR_SUCCESS)
        return select.Prepared();
    int result = SQLITE_ROW;
    std::vector<std::string> names;
    while ((result = select.Step()) == SQLITE_ROW)
        names.push_back(reinterpret_cast<const char*>(sqlite3_column_text(*select, 0)));
    if (result != SQLITE_DONE)
        return SqliteError(db, result);
    for (const std::string& table : names) {
        // The search index's own tables go with it; only its data is emptied first.
        const bool records = table.compare(0, strlen(CLEARED_RECORDS_PREFIX), CLEARED_RECORDS_PREFIX) == 0;
        const bool data = table.size() > 5 && table.compare(table.size() - 5, 5, "_data") == 0;
        if (!records && !data)
            continue;
        sqlite3_int64 rows = 0;
        const DWORD error = QueryNumber(db, ("SELECT count(*) FROM (SELECT 1 FROM " + Quoted(table) + " WHERE rowid > "
                                             + std::to_string(records ? 0 : SEARCH_OWN_ROWS) + " LIMIT 1)").c_str(),
                                        &rows, 0);
        if (error != ERROR_SUCCESS)
            return error;
        if (rows > 0) {
            *name = table;
            *empty = false;
            return ERROR_SUCCESS;
        }
    }
    // Nothing left in them: the tables themselves go, the index first (its own tables with it).
    for (const std::string& table : names) {
        const bool search = table.compare(0, strlen(CLEARED_SEARCH_PREFIX), CLEARED_SEARCH_PREFIX) == 0;
        if (search && table.find('_', strlen(CLEARED_SEARCH_PREFIX)) == std::string::npos) {
            *name = table;
            return ERROR_SUCCESS;
        }
    }
    for (const std::string& table : names) {
        if (table.compare(0, strlen(CLEARED_RECORDS_PREFIX), CLEARED_RECORDS_PREFIX) == 0) {
            *name = table;
            return ERROR_SUCCESS;
        }
    }
    return ERROR_SUCCESS;
}

} // namespace

// Inside the caller's transaction. The records after `id` (arrivals since
// the question) are copied into the new table, and indexed by its triggers.
DWORD HistoryStore::SwapClearedLocked(RecordId id)
{
    const std::string records = AsideName(CLEARED_RECORDS_PREFIX, id);
    const std::string search = AsideName(CLEARED_SEARCH_PREFIX, id);
    if (TableExists(db, records) || TableExists(db, search))
        return ERROR_ALREADY_EXISTS;
    std::vector<SchemaLine> lines;
    DWORD error = ERROR_SUCCESS;
    try {
        error = ReadSwappedSchema(db, &lines);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // Indexes and triggers are named in the whole database: the old ones go
    // (an index's pages are few beside the texts), the new ones take their names.
    for (size_t k = 0; error == ERROR_SUCCESS && k < lines.size(); ++k) {
        if (lines[k].type == "index" || lines[k].type == "trigger")
            error = Execute(db, ("DROP " + lines[k].type + " " + Quoted(lines[k].name)).c_str());
    }
    if (error == ERROR_SUCCESS)
        error = Execute(db, ("ALTER TABLE records RENAME TO " + Quoted(records)).c_str());
    if (error == ERROR_SUCCESS)
        error = Execute(db, ("ALTER TABLE search RENAME TO " + Quoted(search)).c_str());
    for (size_t k = 0; error == ERROR_SUCCESS && k < lines.size(); ++k)
        error = Execute(db, lines[k].sql.c_str());
    if (error == ERROR_SUCCESS)
        error = Execute(db, ("INSERT INTO records SELECT * FROM " + Quoted(records) + " WHERE id > "
                             + std::to_string(static_cast<long long>(id))).c_str());
    if (error != ERROR_SUCCESS)
        return error;
    stored = static_cast<size_t>(sqlite3_changes(db));
    clearedAside = true;
    return ERROR_SUCCESS;
}

bool HistoryStore::ClearedAsidePending() const
{
    ScopedLock hold(&lock);
    return clearedAside;
}

// One step, a transaction of its own: a piece of a table set aside deleted,
// an emptied one dropped, or a piece of the freed pages given back.
DWORD HistoryStore::DropClearedStep()
{
    ScopedLock hold(&lock);
    if (!clearedAside)
        return ERROR_SUCCESS;
    DWORD error = ConnectLocked();
    std::string table;
    bool empty = true;
    if (error == ERROR_SUCCESS)
        error = NextAside(db, &table, &empty);
    if (error != ERROR_SUCCESS)
        return error;
    const bool records = table.compare(0, strlen(CLEARED_RECORDS_PREFIX), CLEARED_RECORDS_PREFIX) == 0;
    if (!table.empty() && !empty)
        error = Execute(db, ("DELETE FROM " + Quoted(table) + " WHERE rowid IN (SELECT rowid FROM " + Quoted(table)
                             + " WHERE rowid > " + std::to_string(records ? 0 : SEARCH_OWN_ROWS) + " LIMIT "
                             + std::to_string(DROP_STEP_ROWS) + ")").c_str());
    else if (!table.empty())
        error = Execute(db, ("DROP TABLE " + Quoted(table)).c_str());
    else
        return GiveBackStepLocked();
    return error == ERROR_SUCCESS ? ERROR_MORE_DATA : error;
}

// The pages freed go back to the file system a piece at a time.
DWORD HistoryStore::GiveBackStepLocked()
{
    sqlite3_int64 free = 0;
    DWORD error = QueryNumber(db, "PRAGMA freelist_count", &free, 0);
    if (error == ERROR_SUCCESS && free > 0)
        error = Execute(db, ("PRAGMA incremental_vacuum(" + std::to_string(VACUUM_STEP_PAGES) + ")").c_str());
    if (error != ERROR_SUCCESS)
        return error;
    if (free > VACUUM_STEP_PAGES)
        return ERROR_MORE_DATA;
    clearedAside = false;
    return ERROR_SUCCESS;
}

DWORD HistoryStore::FindClearedAsideLocked()
{
    sqlite3_int64 aside = 0;
    const DWORD error = QueryNumber(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND (name GLOB '"
                                    CLEARED_RECORDS_PREFIX "*' OR name GLOB '" CLEARED_SEARCH_PREFIX "*')", &aside, 0);
    clearedAside = clearedAside || aside > 0;
    return error;
}
