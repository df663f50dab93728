#include "stored_history.h"

#include <sqlite3.h>

#include <memory>

#include "child_process.h"
#include "file_bytes.h"
#include "history_import.h"
#include "history_store.h"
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
    if (GetFileAttributesW(database.c_str()) == INVALID_FILE_ATTRIBUTES)
        return records;
    sqlite3* db = NULL;
    if (sqlite3_open_v2(EncodeUtf8(database).c_str(), &db, SQLITE_OPEN_READONLY, NULL) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* select = NULL;
        if (sqlite3_prepare_v2(db, "SELECT " RECORD_COLUMNS " FROM records ORDER BY id", -1, &select, NULL)
            == SQLITE_OK) {
            while (sqlite3_step(select) == SQLITE_ROW)
                records.push_back(ReadRecord(select));
        }
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return records;
}

StoredGlance GlanceAtHistory(const std::wstring& database)
{
    StoredGlance glance = {};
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
    for (const std::wstring& path : {database, database + L"-wal", database + L"-shm", old,
                                     old + IMPORTED_SUFFIX})
        DeleteFileW(path.c_str());
    // Damaged databases put aside: "inbox.db.damaged-...".
    const std::wstring pattern = database + L".damaged-*";
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    const std::wstring folder = database.substr(0, database.find_last_of(L'\\') + 1);
    do
        DeleteFileW((folder + found.cFileName).c_str());
    while (FindNextFileW(search, &found));
    FindClose(search);
}

HeldHistory::HeldHistory(const std::wstring& database) : db(NULL), held(false)
{
    if (sqlite3_open_v2(EncodeUtf8(database).c_str(), &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK)
        return;
    // Letting go changes nothing: no checkpoint, no log taken away from under the inbox.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, NULL);
    // An inbox's write under way (a batch, search forms) is waited for.
    sqlite3_busy_timeout(db, 5000);
    held = sqlite3_exec(db, "BEGIN EXCLUSIVE", NULL, NULL, NULL) == SQLITE_OK;
}

HeldHistory::~HeldHistory()
{
    LetGo();
}

void HeldHistory::LetGo()
{
    if (held)
        sqlite3_exec(db, "ROLLBACK", NULL, NULL, NULL);
    held = false;
    if (db)
        sqlite3_close(db);
    db = NULL;
}

DWORD MakeAllSearchForms(HistoryStore* history)
{
    DWORD result = ERROR_MORE_DATA;
    for (int step = 0; result == ERROR_MORE_DATA && step < 1000; ++step)
        result = history->MakeSearchForms();
    return result;
}

namespace {

const DWORD WRITER_READY_BOUND_MS = 60000;
// Each wait for a writer's end is bounded by ChildProcess; a writer gets this many.
const int WRITER_EXIT_WAITS = 20;

} // namespace

bool RunHistoryWriters(const std::wstring& database, int writers, int textsEach, int batch, double* seconds,
                       std::string* output)
{
    *seconds = 0;
    output->clear();
    const std::wstring start = L"scrivlet-history-writers-" + std::to_wstring(GetCurrentProcessId());
    HANDLE go = CreateEventW(NULL, TRUE, FALSE, start.c_str());
    if (!go)
        return false;
    std::vector<std::unique_ptr<ChildProcess>> children;
    std::vector<HANDLE> ready;
    bool started = true;
    for (int k = 0; k < writers && started; ++k) {
        const std::wstring tag = L"writer" + std::to_wstring(k);
        ready.push_back(CreateEventW(NULL, TRUE, FALSE, (start + L"." + tag).c_str()));
        children.emplace_back(new ChildProcess(L"scrivlet-test-history-writer.exe"));
        started = ready.back() != NULL
            && children.back()->Start(L"\"" + database + L"\" " + tag + L" " + std::to_wstring(textsEach) + L" "
                                      + std::to_wstring(batch) + L" " + start);
    }
    started = started
        && WaitForMultipleObjects(static_cast<DWORD>(ready.size()), ready.data(), TRUE, WRITER_READY_BOUND_MS)
            == WAIT_OBJECT_0;
    const ULONGLONG began = GetTickCount64();
    SetEvent(go);
    bool written = started;
    for (const std::unique_ptr<ChildProcess>& child : children) {
        DWORD code = STILL_ACTIVE;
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
