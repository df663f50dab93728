/*
 * Test helpers that reach the inbox's SQLite history database directly rather than through the
 * inbox. They read records, take a count-plus-newest snapshot in one transaction, seed rows with
 * raw SQL or an old history file for import, and delete the database with its -wal, -shm, side and
 * damaged copies. Another helper zeroes a b-tree page to damage the file as a disk would.
 * HeldHistory keeps an exclusive transaction open so other writers block until LetGo.
 * RunHistoryWriters launches writer processes, releases them together once each has set its ready
 * event, and gathers their exit codes and output.
 */
#include "stored_history.h"

#include <sqlite3.h>

#include <memory>

#include "child_process.h"
#include "file_bytes.h"
#include "history_import.h"
#include "history_store.h"
#include "history_repair.h"
#include "record_row.h"
#include "utf8.h"

std::wstring StoredHistoryPath()
{
    std::wstring path;
    LocalHistoryPath(&path);
    return path;
}

std::wstring OldHistoryPath(const std::wstring& database)
{
    return database.substr(0, database.find_last_of(L'\\') + 1) + OLD_HISTORY_FILE;
}

std::vector<KeptRecord> StoredRecords(const std::wstring& database)
{
    std::vector<KeptRecord> records;
    // A missing database gives an empty list rather than a failure; the read-only open below would
    // never create the file either.
    if (GetFileAttributesW(database.c_str()) == INVALID_FILE_ATTRIBUTES)
        return records;
    sqlite3* db = NULL;
    if (sqlite3_open_v2(EncodeUtf8(database).c_str(), &db, SQLITE_OPEN_READONLY, NULL) == SQLITE_OK) {
        // Waits up to five seconds for a writer's lock instead of failing at once with
        // SQLITE_BUSY.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* select = NULL;
        if (sqlite3_prepare_v2(db, "SELECT " RECORD_COLUMNS " FROM records ORDER BY id", -1, &select, NULL)
            == SQLITE_OK) {
            while (sqlite3_step(select) == SQLITE_ROW)
                records.push_back(ReadRecord(select));
        }
        sqlite3_finalize(select);
    }
    // Runs even when opening failed, since sqlite3_open_v2 can still hand back a handle that must
    // be released; closing NULL does nothing.
    sqlite3_close(db);
    return records;
}

StoredGlance GlanceAtHistory(const std::wstring& database)
{
    StoredGlance glance = {};
    // The write-ahead log is counted too, since committed rows may sit in the -wal file until a
    // checkpoint; zero bytes in both means no database and an all-zero glance.
    glance.bytes = FileSize(database) + FileSize(database + L"-wal");
    if (glance.bytes == 0)
        return glance;
    sqlite3* db = NULL;
    if (sqlite3_open_v2(EncodeUtf8(database).c_str(), &db, SQLITE_OPEN_READONLY, NULL) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* select = NULL;
        // One read transaction for both answers.
        sqlite3_exec(db, "BEGIN", NULL, NULL, NULL);
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &select, NULL) == SQLITE_OK
            && sqlite3_step(select) == SQLITE_ROW)
            glance.count = static_cast<size_t>(sqlite3_column_int64(select, 0));
        sqlite3_finalize(select);
        select = NULL;
        // The highest id is taken as the newest; on an empty table any stays false and newest
        // stays value-initialised.
        if (sqlite3_prepare_v2(db, "SELECT " RECORD_COLUMNS " FROM records ORDER BY id DESC LIMIT 1", -1, &select,
                               NULL) == SQLITE_OK
            && sqlite3_step(select) == SQLITE_ROW) {
            glance.newest = ReadRecord(select).record;
            glance.any = true;
        }
        sqlite3_finalize(select);
        sqlite3_exec(db, "COMMIT", NULL, NULL, NULL);
    }
    sqlite3_close(db);
    return glance;
}

std::vector<InboxRecord> StoredHistory()
{
    std::vector<InboxRecord> records;
    for (const KeptRecord& kept : StoredRecords(StoredHistoryPath()))
        records.push_back(kept.record);
    return records;
}

bool WriteOldHistory(const std::wstring& database, const std::string& bytes)
{
    return WriteWholeFile(OldHistoryPath(database), bytes);
}

void RemoveStoredHistory(const std::wstring& database)
{
    const std::wstring old = OldHistoryPath(database);
    const std::wstring side = SideHistoryPath(database);
    // Each path is tried whether or not it exists; DeleteFileW simply fails on a missing one.
    for (const std::wstring& path : {database, database + L"-wal", database + L"-shm", old, old + IMPORTED_SUFFIX, side,
                                     side + L"-wal", side + L"-shm"})
        DeleteFileW(path.c_str());
    // Damaged databases put aside: "inbox.db.damaged-...".
    const std::wstring pattern = database + L".damaged-*";
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    // FindFirstFileW reports bare file names, so the folder part, up to and including the last
    // backslash, is put back before each delete.
    const std::wstring folder = database.substr(0, database.find_last_of(L'\\') + 1);
    do
        DeleteFileW((folder + found.cFileName).c_str());
    while (FindNextFileW(search, &found));
    FindClose(search);
}

HeldHistory::HeldHistory(const std::wstring& database) : db(NULL), held(false)
{
    // Opened read-write without SQLITE_OPEN_CREATE, so a missing database is not created and Held
    // stays false.
    if (sqlite3_open_v2(EncodeUtf8(database).c_str(), &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK)
        return;
    // Letting go changes nothing: no checkpoint, no log taken away from under the inbox.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, NULL);
    // An inbox's write under way (a batch, search forms) is waited for.
    sqlite3_busy_timeout(db, 5000);
    // BEGIN EXCLUSIVE takes the write lock at once rather than at the first write, so Held tells
    // whether the lock was actually obtained within the busy timeout.
    held = sqlite3_exec(db, "BEGIN EXCLUSIVE", NULL, NULL, NULL) == SQLITE_OK;
}

HeldHistory::~HeldHistory()
{
    LetGo();
}

void HeldHistory::LetGo()
{
    // A second call, such as the destructor's after an explicit LetGo, finds held false and db
    // NULL and does nothing.
    if (held)
        sqlite3_exec(db, "ROLLBACK", NULL, NULL, NULL);
    held = false;
    if (db)
        sqlite3_close(db);
    db = NULL;
}

bool RunOnHistory(const std::wstring& database, const char* sql)
{
    sqlite3* db = NULL;
    // Short-circuits: when opening fails the SQL is not run, and the handle is still closed below.
    const bool done = sqlite3_open_v2(EncodeUtf8(database).c_str(), &db, SQLITE_OPEN_READWRITE, NULL) == SQLITE_OK
        && sqlite3_exec(db, sql, NULL, NULL, NULL) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

bool SeedDirectTexts(const std::wstring& database, const std::string& address, int count, LONGLONG firstUtcMs)
{
    // A recursive CTE yields i from 0 upward while i + 1 < count, and each row gets id max(id) + 1
    // + i and arrival firstUtcMs + i. With count 3 and a highest id of 10, ids 11, 12 and 13
    // arrive at firstUtcMs, +1 and +2 ms.
    const std::string sql = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < "
        + std::to_string(count) + ") INSERT INTO records(id, arrival_utc, utc_offset_minutes, size, readable, origin,"
        " sender_address) SELECT (SELECT coalesce(max(id), 0) FROM records) + 1 + i, " + std::to_string(firstUtcMs)
        + " + i, 0, 8, 1, 1, '" + address + "' FROM n";
    return RunOnHistory(database, sql.c_str());
}

namespace {

// The b-tree page kinds whose cells begin with the page number of a child.
const BYTE INTERIOR_INDEX_PAGE = 0x02;
const BYTE INTERIOR_TABLE_PAGE = 0x05;
// Where a page's header starts: page 1 begins with the file's header.
const size_t FILE_HEADER_SIZE = 100;

// Looks up the root page number of a table or index in sqlite_master; the result is 0 when the
// name is unknown or the database cannot be opened.
int RootPageOf(const std::wstring& database, const char* name)
{
    sqlite3* db = NULL;
    sqlite3_stmt* query = NULL;
    int root = 0;
    if (sqlite3_open_v2(EncodeUtf8(database).c_str(), &db, SQLITE_OPEN_READONLY, NULL) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = ?1", -1, &query, NULL) == SQLITE_OK
        && sqlite3_bind_text(query, 1, name, -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW)
        root = sqlite3_column_int(query, 0);
    sqlite3_finalize(query);
    sqlite3_close(db);
    return root;
}

// Reads `size` bytes at `at` as a big-endian number, as the SQLite file format stores its
// integers; bytes 0x10 0x00 give 4096. The caller keeps at + size within bytes.
unsigned BigEndian(const std::string& bytes, size_t at, size_t size)
{
    unsigned value = 0;
    for (size_t k = 0; k < size; ++k)
        value = value << 8 | static_cast<BYTE>(bytes[at + k]);
    return value;
}

} // namespace

bool ZeroPageOf(const std::wstring& database, const char* name, ZeroedPart part)
{
    const int root = RootPageOf(database, name);
    std::string bytes = ReadWholeFile(database);
    if (root <= 0 || bytes.size() < FILE_HEADER_SIZE)
        return false;
    const unsigned sizeField = BigEndian(bytes, 16, 2);
    // The page size is the two bytes at offset 16 of the file header, and the value 1 stands for
    // 65536, which two bytes cannot hold.
    const size_t pageSize = sizeField == 1 ? 65536 : sizeField;
    size_t page = static_cast<size_t>(root);
    // Page n starts at (n - 1) * pageSize, but page 1's b-tree header follows the 100-byte file
    // header; root 3 with 4096-byte pages has its header at 8192.
    const size_t header = (page - 1) * pageSize + (page == 1 ? FILE_HEADER_SIZE : 0);
    if (header + 12 > bytes.size())
        return false;
    const BYTE kind = static_cast<BYTE>(bytes[header]);
    // A leaf root, or ZERO_ROOT, leaves page as the root, so the root itself is zeroed.
    if (part != ZERO_ROOT && (kind == INTERIOR_INDEX_PAGE || kind == INTERIOR_TABLE_PAGE)) {
        // An interior page's header holds its last child at 8; the pointers
        // to its cells follow the 12 bytes of the header, each cell starting
        // with its child.
        const size_t cell = (page - 1) * pageSize + BigEndian(bytes, header + 12, 2);
        page = part == ZERO_LAST_CHILD ? BigEndian(bytes, header + 8, 4) : BigEndian(bytes, cell, 4);
    }
    // Rejects a child number of zero or one reaching past the file's end, which a damaged header
    // could give.
    if (page == 0 || page * pageSize > bytes.size())
        return false;
    // The page is overwritten with zeros in place, so the file keeps its length and only that page
    // changes.
    bytes.replace((page - 1) * pageSize, pageSize, pageSize, '\0');
    return WriteWholeFile(database, bytes);
}

DWORD MoveOldHistoryOver(HistoryStore* history, size_t* imported)
{
    *imported = 0;
    // ImportStep returns ERROR_MORE_DATA while pieces remain; every call's piece count is added,
    // the last one's too, and the final code is returned.
    DWORD step = ERROR_MORE_DATA;
    while (step == ERROR_MORE_DATA) {
        size_t piece = 0;
        DWORD percent = 0;
        step = history->ImportStep(&piece, &percent);
        *imported += piece;
    }
    return step;
}

DWORD MakeAllSearchForms(HistoryStore* history)
{
    DWORD result = ERROR_MORE_DATA;
    // Capped at 1000 steps, so a store that keeps reporting ERROR_MORE_DATA cannot hang the test;
    // ERROR_MORE_DATA is then what comes back.
    for (int step = 0; result == ERROR_MORE_DATA && step < 1000; ++step)
        result = history->MakeSearchForms();
    return result;
}

namespace {

// How long all writers together get to set their ready events.
const DWORD WRITER_READY_BOUND_MS = 60000;
// Each wait for a writer's end is bounded by ChildProcess; a writer gets this many.
const int WRITER_EXIT_WAITS = 20;

} // namespace

bool RunHistoryWriters(const std::wstring& database, int writers, int textsEach, int batch, double* seconds,
                       std::string* output)
{
    *seconds = 0;
    output->clear();
    // The process id keeps concurrent test runs from sharing events; writer K's ready event is
    // this name followed by .writerK.
    const std::wstring start = L"scrivlet-history-writers-" + std::to_wstring(GetCurrentProcessId());
    // A manual-reset event, so setting it once releases every waiting writer, not just one.
    HANDLE go = CreateEventW(NULL, TRUE, FALSE, start.c_str());
    if (!go)
        return false;
    std::vector<std::unique_ptr<ChildProcess>> children;
    std::vector<HANDLE> ready;
    bool started = true;
    // Launching stops at the first failure to create an event or start a process.
    for (int k = 0; k < writers && started; ++k) {
        const std::wstring tag = L"writer" + std::to_wstring(k);
        ready.push_back(CreateEventW(NULL, TRUE, FALSE, (start + L"." + tag).c_str()));
        children.emplace_back(new ChildProcess(L"scrivlet-test-history-writer.exe"));
        started = ready.back() != NULL
            && children.back()->Start(L"\"" + database + L"\" " + tag + L" " + std::to_wstring(textsEach) + L" "
                                      + std::to_wstring(batch) + L" " + start);
    }
    // Waits for all ready events at once; a timeout or failure marks the run as not started, and
    // go is still set below so launched writers are not left blocked.
    started = started
        && WaitForMultipleObjects(static_cast<DWORD>(ready.size()), ready.data(), TRUE, WRITER_READY_BOUND_MS)
            == WAIT_OBJECT_0;
    // Timing begins just before the release, so seconds covers the writing and not process
    // start-up.
    const ULONGLONG began = GetTickCount64();
    SetEvent(go);
    bool written = started;
    for (const std::unique_ptr<ChildProcess>& child : children) {
        DWORD code = STILL_ACTIVE;
        // ChildProcess bounds each WaitForExit, so a writer still running after WRITER_EXIT_WAITS
        // waits counts as failed, as does any nonzero exit code; nothing is waited on when
        // start-up failed.
        for (int wait = 0; wait < WRITER_EXIT_WAITS && code == STILL_ACTIVE && started; ++wait)
            code = child->WaitForExit();
        written = written && code == 0;
    }
    *seconds = static_cast<double>(GetTickCount64() - began) / 1000;
    for (const std::unique_ptr<ChildProcess>& child : children)
        *output += child->Output();
    for (HANDLE event : ready) {
        if (event)
            CloseHandle(event);
    }
    CloseHandle(go);
    return written;
}
