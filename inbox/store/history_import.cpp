#include "history_import.h"

#include <algorithm>
#include <new>
#include <vector>

#include "history_parser.h"
#include "history_schema.h"
#include "record_row.h"
#include "sqlite_calls.h"

namespace {

// The file is read a piece of this size at a time, whatever its size; a line
// longer than that (a damaged stretch without a line feed) is read on until it ends.
const DWORD CHUNK_BYTES = 1024 * 1024;
// No record of the file is shorter: its header alone, "--- <stamp> | 1 byte | ",
// is longer. One number is kept for each this many bytes of the file.
const LONGLONG MIN_RECORD_BYTES = 32;

sqlite3_int64 Fact(sqlite3* db, const char* name)
{
    Statement query(db, "SELECT value FROM facts WHERE name = ?1");
    if (query.Prepared() != ERROR_SUCCESS)
        return 0;
    sqlite3_bind_text(*query, 1, name, -1, SQLITE_STATIC);
    return query.Step() == SQLITE_ROW ? sqlite3_column_int64(*query, 0) : 0;
}

DWORD SetFact(sqlite3* db, const char* name, sqlite3_int64 value)
{
    Statement set(db, "INSERT OR REPLACE INTO facts(name, value) VALUES(?1, ?2)");
    if (set.Prepared() != ERROR_SUCCESS)
        return set.Prepared();
    sqlite3_bind_text(*set, 1, name, -1, SQLITE_STATIC);
    sqlite3_bind_int64(*set, 2, value);
    const int result = set.Step();
    return result == SQLITE_DONE ? ERROR_SUCCESS : SqliteError(db, result);
}

DWORD RenameImported(const std::wstring& file)
{
    const std::wstring imported = file + IMPORTED_SUFFIX;
    if (!MoveFileExW(file.c_str(), imported.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return GetLastError() == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : GetLastError();
    return ERROR_SUCCESS;
}

// Facts set together, or none of them.
DWORD SetFacts(sqlite3* db, const std::vector<std::pair<const char*, sqlite3_int64>>& facts)
{
    DWORD error = ERROR_SUCCESS;
    for (size_t k = 0; error == ERROR_SUCCESS && k < facts.size(); ++k)
        error = SetFact(db, facts[k].first, facts[k].second);
    return error;
}

DWORD Commit(sqlite3* db, DWORD error)
{
    if (error == ERROR_SUCCESS)
        error = Execute(db, "COMMIT");
    if (error != ERROR_SUCCESS)
        Execute(db, "ROLLBACK");
    return error;
}

// The complete records of the file from `offset` on, about CHUNK_BYTES of
// it; `*used` gets the bytes they take, `*whole` whether that is the rest.
DWORD ReadPiece(HANDLE reader, LONGLONG offset, LONGLONG size, std::vector<ParsedRecord>* parsed, size_t* used,
                bool* whole)
{
    LARGE_INTEGER at = {};
    at.QuadPart = offset;
    if (!SetFilePointerEx(reader, at, NULL, FILE_BEGIN))
        return GetLastError();
    std::string bytes;
    std::vector<char> chunk(CHUNK_BYTES);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(reader, chunk.data(), CHUNK_BYTES, &read, NULL))
            return GetLastError();
        bytes.append(chunk.data(), read);
        *whole = read == 0 || offset + static_cast<LONGLONG>(bytes.size()) >= size;
        parsed->clear();
        *used = ParseHistoryRecords(bytes, *whole, parsed);
        if (*used > 0 || *whole)
            return ERROR_SUCCESS;
    }
}

// The records of the piece with the numbers kept for them, and how far the
// file is moved over, in one transaction.
DWORD InsertPiece(sqlite3* db, const std::vector<ParsedRecord>& parsed, LONGLONG offset, bool whole)
{
    sqlite3_int64 nextId = Fact(db, FACT_IMPORT_NEXT_ID);
    std::vector<KeptRecord> records;
    records.reserve(parsed.size());
    for (const ParsedRecord& one : parsed)
        records.push_back(KeptRecord{static_cast<RecordId>(nextId++), one.record});
    DWORD error = Execute(db, "BEGIN IMMEDIATE");
    if (error != ERROR_SUCCESS)
        return error;
    error = InsertRecords(db, records);
    if (error == ERROR_SUCCESS)
        error = SetFacts(db, {{FACT_IMPORT_OFFSET, offset}, {FACT_IMPORT_NEXT_ID, nextId}, {FACT_IMPORTED, whole ? 1 : 0}});
    return Commit(db, error);
}

DWORD ImportOpenFile(sqlite3* db, HANDLE reader, size_t* imported, DWORD* percent)
{
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(reader, &size))
        return GetLastError();
    const LONGLONG offset = std::min<LONGLONG>(Fact(db, FACT_IMPORT_OFFSET), size.QuadPart);
    std::vector<ParsedRecord> parsed;
    size_t used = 0;
    bool whole = false;
    DWORD error = ReadPiece(reader, offset, size.QuadPart, &parsed, &used, &whole);
    const LONGLONG reached = offset + static_cast<LONGLONG>(used);
    if (error == ERROR_SUCCESS)
        error = InsertPiece(db, parsed, reached, whole);
    if (error != ERROR_SUCCESS)
        return error;
    *imported = parsed.size();
    *percent = size.QuadPart > 0 ? static_cast<DWORD>(reached * 100 / size.QuadPart) : 100;
    return whole ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

} // namespace

DWORD PrepareImport(sqlite3* db, const std::wstring& file, RecordId nextId, bool* pending)
{
    *pending = false;
    // Imported before, and the rename was cut short (a kill, a held file): only the rename is left.
    if (Fact(db, FACT_IMPORTED) != 0)
        return RenameImported(file);
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data))
        return GetLastError() == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : GetLastError();
    sqlite3_int64 end = Fact(db, FACT_IMPORT_IDS_END);
    if (end == 0) {
        const LONGLONG size = static_cast<LONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
        end = static_cast<sqlite3_int64>(nextId) + size / MIN_RECORD_BYTES + 1;
        DWORD error = Execute(db, "BEGIN IMMEDIATE");
        if (error != ERROR_SUCCESS)
            return error;
        error = SetFacts(db, {{FACT_IMPORT_OFFSET, 0}, {FACT_IMPORT_NEXT_ID, static_cast<sqlite3_int64>(nextId)},
                              {FACT_IMPORT_IDS_END, end}});
        error = Commit(db, error);
        if (error != ERROR_SUCCESS)
            return error;
    }
    *pending = true;
    return ERROR_SUCCESS;
}

DWORD ImportPiece(sqlite3* db, const std::wstring& file, size_t* imported, DWORD* percent)
{
    *imported = 0;
    *percent = 100;
    HANDLE reader = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (reader == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : GetLastError();
    DWORD error = ERROR_SUCCESS;
    try {
        error = ImportOpenFile(db, reader, imported, percent);
    } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    CloseHandle(reader);
    if (error == ERROR_SUCCESS)
        RenameImported(file);
    return error;
}
