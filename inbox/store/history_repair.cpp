// Mending a damaged history (history_repair.h).
#include "history_repair.h"

#include "history_store.h"

#include <algorithm>
#include <climits>
#include <new>

#include "history_schema.h"
#include "record_row.h"
#include "scoped_lock.h"
#include "sqlite_calls.h"
#include "time_text.h"
#include "utf8.h"

namespace {

// The new database is made under this name beside the damaged one, and
// takes its name once every record that can be read is in it.
const wchar_t MENDING_SUFFIX[] = L".mending";
// The files SQLite keeps beside a database in WAL mode.
const wchar_t* const COMPANION_SUFFIXES[] = {L"-wal", L"-shm"};
// Names tried for a damaged file when one of that second is there already.
const int MAX_ASIDE_NAMES = 100;
// Records are carried over this many at a time, each piece one transaction.
const int CARRY_PIECE = 1000;
// While mending, another connection's lock is waited for this long.
const int MEND_BUSY_TIMEOUT_MS = 2000;

// The time as part of a file name: "20261212-143507".
std::wstring StampForFileName()
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    std::wstring stamp = StampText(now, false);
    stamp.erase(std::remove_if(stamp.begin(), stamp.end(), [](wchar_t c) { return c == L'-' || c == L':'; }),
                stamp.end());
    std::replace(stamp.begin(), stamp.end(), L' ', L'-');
    return stamp;
}

void RemoveDatabaseFiles(const std::wstring& path)
{
    DeleteFileW(path.c_str());
    for (const wchar_t* suffix : COMPANION_SUFFIXES)
        DeleteFileW((path + suffix).c_str());
}

// The first record at or after `id`: SQLITE_ROW with its id, SQLITE_DONE
// when there is none, or SQLite's error.
int Seek(Statement* seek, sqlite3_int64 id, sqlite3_int64* found)
{
    sqlite3_bind_int64(**seek, 1, id);
    const int result = seek->Step();
    if (result == SQLITE_ROW)
        *found = sqlite3_column_int64(**seek, 0);
    seek->Reset();
    return result;
}

bool SeekFails(int result)
{
    return result != SQLITE_ROW && result != SQLITE_DONE;
}

// The record after `*after` cannot be read. A seek into a damaged page fails
// and one past it succeeds: the distance is doubled until a seek succeeds,
// then narrowed down to the first id from which seeks succeed. False when
// nothing beyond can be reached.
bool PassOverDamage(sqlite3* db, RecordId* after)
{
    Statement seek(db, "SELECT id FROM records WHERE id >= ?1 ORDER BY id LIMIT 1");
    if (seek.Prepared() != ERROR_SUCCESS)
        return false;
    const sqlite3_int64 start = static_cast<sqlite3_int64>(*after);
    sqlite3_int64 failing = start;
    sqlite3_int64 reached = 0;
    sqlite3_int64 found = 0;
    for (sqlite3_int64 step = 1;; step *= 2) {
        if (step > LLONG_MAX / 2 || start > LLONG_MAX - step)
            return false;
        const int result = Seek(&seek, start + step, &found);
        if (!SeekFails(result)) {
            reached = start + step;
            break;
        }
        if (!IsDamage(SqliteError(db, result)))
            return false;
        failing = start + step;
    }
    while (reached - failing > 1) {
        const sqlite3_int64 middle = failing + (reached - failing) / 2;
        const int result = Seek(&seek, middle, &found);
        if (SeekFails(result))
            failing = middle;
        else
            reached = middle;
    }
    if (reached > start + 1) {
        *after = static_cast<RecordId>(reached - 1);
        return true;
    }
    // The record right after is found but cannot be read whole (its text is
    // damaged): that record alone is passed over.
    if (Seek(&seek, reached, &found) != SQLITE_ROW)
        return false;
    *after = static_cast<RecordId>(found);
    return true;
}

// ERROR_SUCCESS when neither the file nor the search index shows damage.
DWORD Examine(sqlite3* db)
{
    const DWORD error = RunCheck(db, "PRAGMA quick_check");
    return error != ERROR_SUCCESS ? error : RunCheck(db, "INSERT INTO search(search, rank) VALUES('integrity-check', 1)");
}

// Where the records read whole and only the index is damaged, it is made
// again from their search forms.
bool RebuildIndex(sqlite3* db)
{
    return RunCheck(db, "PRAGMA quick_check(records)") == ERROR_SUCCESS
        && Execute(db, "INSERT INTO search(search) VALUES('rebuild')") == ERROR_SUCCESS && Examine(db) == ERROR_SUCCESS;
}

DWORD InsertPiece(sqlite3* into, const std::vector<KeptRecord>& piece)
{
    DWORD error = Execute(into, "BEGIN IMMEDIATE");
    if (error != ERROR_SUCCESS)
        return error;
    error = InsertRecords(into, piece);
    if (error == ERROR_SUCCESS)
        error = Execute(into, "COMMIT");
    if (error != ERROR_SUCCESS)
        Execute(into, "ROLLBACK");
    return error;
}

// The named numbers that can be read (whether the old file was imported, ...).
void CarryFacts(sqlite3* from, sqlite3* into)
{
    Statement select(from, "SELECT name, value FROM facts");
    Statement insert(into, "INSERT OR REPLACE INTO facts(name, value) VALUES(?1, ?2)");
    if (select.Prepared() != ERROR_SUCCESS || insert.Prepared() != ERROR_SUCCESS)
        return;
    while (select.Step() == SQLITE_ROW) {
        sqlite3_bind_value(*insert, 1, sqlite3_column_value(*select, 0));
        sqlite3_bind_int64(*insert, 2, sqlite3_column_int64(*select, 1));
        insert.Step();
        insert.Reset();
    }
}

// Every record of `from` that can be read, into `into`. Damage ends the
// reading of what is left; any other failure (the file held, memory short)
// ends the mending, to be tried again.
DWORD CarryOver(sqlite3* from, sqlite3* into, HistoryMend* mend)
{
    sqlite3_int64 counted = 0;
    QueryNumber(from, "SELECT count(*) FROM records", &counted, 0);
    RecordId after = 0;
    bool passedOver = false;
    for (;;) {
        std::vector<KeptRecord> piece;
        const DWORD read = ReadReadableRecords(from, &after, CARRY_PIECE, &piece, &passedOver);
        if (read != ERROR_SUCCESS && !IsDamage(read))
            return read;
        if (!piece.empty()) {
            const DWORD error = InsertPiece(into, piece);
            if (error != ERROR_SUCCESS)
                return error;
            mend->kept += piece.size();
        }
        if (read != ERROR_SUCCESS || piece.empty())
            break;
    }
    CarryFacts(from, into);
    mend->lost = counted > 0 && static_cast<size_t>(counted) > mend->kept ? static_cast<size_t>(counted) - mend->kept : 0;
    return ERROR_SUCCESS;
}

DWORD OpenDatabase(const std::wstring& path, int flags, sqlite3** db)
{
    *db = NULL;
    const DWORD error = SqliteError(*db, sqlite3_open_v2(EncodeUtf8(path).c_str(), db, flags, NULL));
    if (*db)
        sqlite3_busy_timeout(*db, MEND_BUSY_TIMEOUT_MS);
    return error;
}

// What can be read of the damaged database at `path`, in a new one beside it.
DWORD RecoverInto(const std::wstring& path, const std::wstring& fresh, HistoryMend* mend)
{
    RemoveDatabaseFiles(fresh);
    sqlite3* into = NULL;
    sqlite3* from = NULL;
    DWORD error = OpenDatabase(fresh, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &into);
    if (error == ERROR_SUCCESS)
        error = PrepareHistorySchema(into);
    // A file that SQLite cannot open at all holds nothing to read.
    if (error == ERROR_SUCCESS && OpenDatabase(path, SQLITE_OPEN_READWRITE, &from) == ERROR_SUCCESS)
        error = CarryOver(from, into, mend);
    sqlite3_close(from);
    sqlite3_close(into);
    return error;
}

} // namespace

DWORD MoveAside(const std::wstring& path, std::wstring* aside)
{
    const std::wstring stamped = path + DAMAGED_SUFFIX + StampForFileName();
    DWORD error = ERROR_ALREADY_EXISTS;
    for (int k = 1; k <= MAX_ASIDE_NAMES && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS); ++k) {
        *aside = k == 1 ? stamped : stamped + L"-" + std::to_wstring(k);
        error = MoveFileExW(path.c_str(), aside->c_str(), MOVEFILE_WRITE_THROUGH) ? ERROR_SUCCESS : GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        aside->clear();
        return error;
    }
    for (const wchar_t* suffix : COMPANION_SUFFIXES)
        MoveFileExW((path + suffix).c_str(), (*aside + suffix).c_str(), MOVEFILE_WRITE_THROUGH);
    return ERROR_SUCCESS;
}

DWORD ReadReadableRecords(sqlite3* db, RecordId* after, int limit, std::vector<KeptRecord>* piece, bool* passedOver)
{
    Statement select(db, "SELECT " RECORD_COLUMNS " FROM records WHERE id > ?1 ORDER BY id LIMIT ?2");
    if (select.Prepared() != ERROR_SUCCESS)
        return select.Prepared();
    for (;;) {
        sqlite3_bind_int64(*select, 1, static_cast<sqlite3_int64>(*after));
        sqlite3_bind_int(*select, 2, limit);
        const DWORD error = ReadRecords(db, *select, piece);
        select.Reset();
        if (!piece->empty())
            *after = piece->back().id;
        // What was read before the damage is handed out; the next call passes over it.
        if (!IsDamage(error) || !piece->empty())
            return IsDamage(error) ? ERROR_SUCCESS : error;
        *passedOver = true;
        if (!PassOverDamage(db, after))
            return ERROR_SUCCESS;
    }
}

DWORD HistoryStore::Mend(HistoryMend* mend)
{
    ScopedLock hold(&lock);
    return MendLocked(mend);
}

// Looked at through a connection of its own: the store's may be what failed.
DWORD HistoryStore::MendLocked(HistoryMend* mend)
{
    *mend = HistoryMend();
    DisconnectLocked();
    sqlite3* check = NULL;
    DWORD error = OpenDatabase(path, SQLITE_OPEN_READWRITE, &check);
    if (error == ERROR_SUCCESS)
        error = Examine(check);
    if (IsDamage(error) && RebuildIndex(check)) {
        mend->indexRebuilt = true;
        error = ERROR_SUCCESS;
    }
    sqlite3_close(check);
    if (IsDamage(error))
        error = RecoverLocked(mend);
    return error == ERROR_SUCCESS ? ConnectLocked() : error;
}

DWORD HistoryStore::RecoverLocked(HistoryMend* mend)
{
    const std::wstring fresh = path + MENDING_SUFFIX;
    DWORD error = RecoverInto(path, fresh, mend);
    if (error == ERROR_SUCCESS)
        error = MoveAside(path, &mend->movedAside);
    if (error != ERROR_SUCCESS) {
        RemoveDatabaseFiles(fresh);
        return error;
    }
    return MoveFileExW(fresh.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) ? ERROR_SUCCESS : GetLastError();
}
