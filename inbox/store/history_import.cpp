#include "history_import.h"

#include <new>
#include <vector>

#include "history_parser.h"
#include "history_schema.h"
#include "record_row.h"
#include "sqlite_calls.h"

namespace {

// The file is read in pieces of this size, whatever its size; a line longer
// than that (a damaged stretch without a line feed) is carried until it ends.
const DWORD CHUNK_BYTES = 1024 * 1024;

bool AlreadyImported(sqlite3* db)
{
    sqlite3_int64 value = 0;
    return QueryNumber(db, "SELECT value FROM facts WHERE name = '" FACT_IMPORTED "'", &value, 0) == ERROR_SUCCESS
        && value != 0;
}

DWORD RenameImported(const std::wstring& file)
{
    const std::wstring imported = file + IMPORTED_SUFFIX;
    if (!MoveFileExW(file.c_str(), imported.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return GetLastError() == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : GetLastError();
    return ERROR_SUCCESS;
}

class RecordInserter {
public:
    RecordInserter(sqlite3* db_, RecordId firstId)
        : db(db_), insert(db_, "INSERT INTO records(" RECORD_COLUMNS ") VALUES(" RECORD_PARAMETERS ")"),
          nextId(firstId), count(0)
    {
    }
    DWORD Prepared() const { return insert.Prepared(); }
    DWORD Insert(const std::vector<ParsedRecord>& parsed)
    {
        for (const ParsedRecord& one : parsed) {
            int result = BindRecord(*insert, KeptRecord{nextId, one.record});
            if (result == SQLITE_OK)
                result = insert.Step();
            if (result != SQLITE_DONE)
                return SqliteError(db, result);
            insert.Reset();
            ++nextId;
            ++count;
        }
        return ERROR_SUCCESS;
    }
    RecordId NextId() const { return nextId; }
    size_t Count() const { return count; }

private:
    sqlite3* db;
    Statement insert;
    RecordId nextId;
    size_t count;
};

// Reads and inserts every record of the open file.
DWORD InsertAll(HANDLE reader, RecordInserter* inserter)
{
    std::vector<char> chunk(CHUNK_BYTES);
    std::string carried;
    std::vector<ParsedRecord> parsed;
    for (bool whole = false; !whole;) {
        DWORD read = 0;
        if (!ReadFile(reader, chunk.data(), CHUNK_BYTES, &read, NULL))
            return GetLastError();
        whole = read == 0;
        carried.append(chunk.data(), read);
        parsed.clear();
        const size_t used = ParseHistoryRecords(carried, whole, &parsed);
        const DWORD error = inserter->Insert(parsed);
        if (error != ERROR_SUCCESS)
            return error;
        carried.erase(0, used);
    }
    return ERROR_SUCCESS;
}

DWORD ImportFile(sqlite3* db, HANDLE reader, RecordId* nextId, size_t* imported)
{
    DWORD error = Execute(db, "BEGIN IMMEDIATE");
    if (error != ERROR_SUCCESS)
        return error;
    RecordInserter inserter(db, *nextId);
    error = inserter.Prepared();
    try {
        if (error == ERROR_SUCCESS)
            error = InsertAll(reader, &inserter);
    } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (error == ERROR_SUCCESS)
        error = Execute(db, "INSERT OR REPLACE INTO facts(name, value) VALUES('" FACT_IMPORTED "', 1)");
    if (error == ERROR_SUCCESS)
        error = Execute(db, "COMMIT");
    if (error != ERROR_SUCCESS) {
        Execute(db, "ROLLBACK");
        return error;
    }
    *nextId = inserter.NextId();
    *imported = inserter.Count();
    return ERROR_SUCCESS;
}

} // namespace

DWORD ImportOldHistory(sqlite3* db, const std::wstring& file, RecordId* nextId, size_t* imported)
{
    *imported = 0;
    // Imported before, and the rename was cut short (a kill, a held file): only the rename is left.
    if (AlreadyImported(db)) {
        RenameImported(file);
        return ERROR_SUCCESS;
    }
    HANDLE reader = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (reader == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : GetLastError();
    const DWORD error = ImportFile(db, reader, nextId, imported);
    CloseHandle(reader);
    if (error == ERROR_SUCCESS)
        RenameImported(file);
    return error;
}
