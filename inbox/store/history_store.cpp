#include "history_store.h"

#include <shlobj.h>

#include <algorithm>
#include <iterator>
#include <new>

#include "history_import.h"
#include "history_repair.h"
#include "history_schema.h"
#include "record_row.h"
#include "scoped_lock.h"
#include "sqlite_calls.h"
#include "utf8.h"

namespace {

const wchar_t HISTORY_FOLDER[] = L"\\Scrivlet";
const wchar_t HISTORY_DATABASE[] = L"\\inbox.db";
const wchar_t SIDE_HISTORY_PREFIX[] = L"inbox-";
const wchar_t SIDE_HISTORY_EXTENSION[] = L".db";
const wchar_t WAL_SUFFIX[] = L"-wal";
// Records are read back this many at a time.
const int READ_PIECE = 1000;
// The ids given to this many of the latest records written after they waited
// are remembered, for those who still name them by their provisional ids.
const size_t MAX_REMEMBERED_WRITES = MAX_HISTORY_RECORDS;

std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

} // namespace

std::wstring SideHistoryPath(const std::wstring& path)
{
    return FolderOf(path) + SIDE_HISTORY_PREFIX + std::to_wstring(HISTORY_SCHEMA_VERSION) + SIDE_HISTORY_EXTENSION;
}

DWORD LocalHistoryPath(std::wstring* path)
{
    wchar_t folder[MAX_PATH];
    const HRESULT result = SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, NULL, SHGFP_TYPE_CURRENT,
                                            folder);
    if (FAILED(result))
        return HRESULT_CODE(result) != 0 ? HRESULT_CODE(result) : ERROR_PATH_NOT_FOUND;
    const std::wstring ours = std::wstring(folder) + HISTORY_FOLDER;
    if (!CreateDirectoryW(ours.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
        return GetLastError();
    *path = ours + HISTORY_DATABASE;
    return ERROR_SUCCESS;
}

HistoryStore::HistoryStore()
    : db(NULL), clearedThrough(0), stored(0), pastBoundAtOpen(false), importPending(false), clearedAside(false), lost(0),
      writeError(ERROR_SUCCESS), arrivedLost(0), arrivalFailed(false), nextProvisional(FIRST_PROVISIONAL_ID),
      settledThrough(FIRST_PROVISIONAL_ID - 1), published()
{
    InitializeCriticalSection(&lock);
    InitializeCriticalSection(&stateLock);
    InitializeCriticalSection(&arrivalLock);
}

HistoryStore::~HistoryStore()
{
    DisconnectLocked();
    DeleteCriticalSection(&arrivalLock);
    DeleteCriticalSection(&stateLock);
    DeleteCriticalSection(&lock);
}

DWORD HistoryStore::Open(const std::wstring& path_, HistoryOpening* opening)
{
    ScopedLock hold(&lock);
    path = path_;
    *opening = HistoryOpening();
    DWORD error = ConnectLocked();
    if (error == ERROR_NEWER_HISTORY) {
        // Left exactly as it is; texts are kept beside it until a newer inbox runs again.
        opening->newerKept = path;
        path = SideHistoryPath(path_);
        error = ConnectLocked();
    }
    // The next number is read from the newest records: damage there shows now.
    RecordId next = 0;
    if (error == ERROR_SUCCESS)
        error = NextIdLocked(&next);
    if (IsDamage(error)) {
        error = MendLocked(&opening->mended);
        if (error == ERROR_SUCCESS)
            error = NextIdLocked(&next);
    }
    // Numbers are kept for the old history's records before anything
    // arrives; the ids the database gives arrivals come after them.
    if (error == ERROR_SUCCESS)
        opening->importError = PrepareImport(db, FolderOf(path) + OLD_HISTORY_FILE, next, &importPending);
    if (error == ERROR_SUCCESS) {
        // A deleting of the oldest that a kill cut short is finished now, not
        // only once arrivals reach COMPACT_AT again.
        pastBoundAtOpen = stored > MAX_HISTORY_RECORDS;
        SettleRepliesLocked();
    }
    PublishStateLocked();
    return error;
}

bool HistoryStore::ImportPending() const
{
    ScopedLock hold(&lock);
    return importPending;
}

// A piece that fails ends the import until the next start.
DWORD HistoryStore::ImportStep(size_t* imported, DWORD* percent)
{
    ScopedLock hold(&lock);
    *imported = 0;
    *percent = 100;
    if (!importPending)
        return ERROR_SUCCESS;
    DWORD error = ConnectLocked();
    if (error == ERROR_SUCCESS)
        error = ImportPiece(db, FolderOf(path) + OLD_HISTORY_FILE, imported, percent);
    stored += *imported;
    importPending = error == ERROR_MORE_DATA;
    // Beyond the bound with the old records: the oldest go now.
    if (!importPending)
        pastBoundAtOpen = pastBoundAtOpen || stored > MAX_HISTORY_RECORDS;
    return error;
}

DWORD HistoryStore::ConnectLocked()
{
    if (db)
        return ERROR_SUCCESS;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    const bool logWasThere = GetFileAttributesW((path + WAL_SUFFIX).c_str()) != INVALID_FILE_ATTRIBUTES;
    const int result = sqlite3_open_v2(EncodeUtf8(path).c_str(), &db, flags, NULL);
    DWORD error = SqliteError(db, result);
    if (error == ERROR_SUCCESS)
        error = PrepareHistorySchema(db);
    sqlite3_int64 count = 0;
    if (error == ERROR_SUCCESS)
        error = QueryNumber(db, "SELECT count(*) FROM records", &count, 0);
    if (error != ERROR_SUCCESS) {
        // A newer inbox's log, left by that inbox, stays as it was.
        if (error == ERROR_NEWER_HISTORY && logWasThere)
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, NULL);
        DisconnectLocked();
        return error;
    }
    // A database held by another program is read as it is; its forms are folded again later.
    CheckSearchLocaleLocked();
    // What a Clear all set aside before a kill is dropped now.
    FindClearedAsideLocked();
    stored = static_cast<size_t>(count);
    return ERROR_SUCCESS;
}

void HistoryStore::DisconnectLocked()
{
    if (db)
        sqlite3_close_v2(db);
    db = NULL;
}

// A reply still awaiting its receipt when the last inbox ended never got one.
DWORD HistoryStore::SettleRepliesLocked()
{
    Statement settle(db, "UPDATE records SET reply_outcome = ?1 WHERE outgoing = 1 AND reply_outcome = ?2");
    if (settle.Prepared() != ERROR_SUCCESS)
        return settle.Prepared();
    sqlite3_bind_int(*settle, 1, REPLY_NO_ANSWER);
    sqlite3_bind_int(*settle, 2, REPLY_SENDING);
    const int result = settle.Step();
    return result == SQLITE_DONE ? ERROR_SUCCESS : SqliteError(db, result);
}

void HistoryStore::Add(const std::vector<InboxRecord>& records, std::vector<KeptRecord>* kept)
{
    kept->clear();
    {
        ScopedLock numbering(&arrivalLock);
        try {
            kept->reserve(records.size());
            for (const InboxRecord& record : records) {
                const KeptRecord numbered = {nextProvisional++, record};
                arrived.push_back(numbered);
                kept->push_back(numbered);
            }
        } catch (const std::bad_alloc&) {
            arrivalFailed = true;
        }
        // Beyond the bound the oldest that wait are let go: the list still shows them.
        while (arrived.size() > MAX_WAITING_RECORDS) {
            arrived.pop_front();
            ++arrivedLost;
        }
    }
    // A receiving thread goes back to receiving (and its senders get their
    // receipts) while another thread's long edit holds the connection.
    if (!TryEnterCriticalSection(&lock)) {
        PublishArrivals(*kept);
        return;
    }
    WriteWaitingLocked();
    PublishStateLocked();
    LeaveCriticalSection(&lock);
    for (KeptRecord& record : *kept)
        record.id = CurrentId(record.id);
}

RecordFate HistoryStore::Fate(RecordId id, RecordId* written) const
{
    *written = 0;
    if (!IsProvisional(id)) {
        *written = id;
        return RECORD_WRITTEN;
    }
    {
        ScopedLock numbering(&arrivalLock);
        if (id > settledThrough)
            return RECORD_WAITING;
    }
    ScopedLock hold(&stateLock);
    const std::map<RecordId, RecordId>::const_iterator found = writtenAs.find(id);
    if (found == writtenAs.end())
        return RECORD_GONE;
    *written = found->second;
    return RECORD_WRITTEN;
}

RecordId HistoryStore::CurrentId(RecordId id) const
{
    if (!IsProvisional(id))
        return id;
    ScopedLock hold(&stateLock);
    const std::map<RecordId, RecordId>::const_iterator found = writtenAs.find(id);
    return found == writtenAs.end() ? id : found->second;
}

void HistoryStore::WrittenIds(std::vector<RecordId>* ids) const
{
    ScopedLock hold(&stateLock);
    for (RecordId& id : *ids) {
        const std::map<RecordId, RecordId>::const_iterator found = IsProvisional(id) ? writtenAs.find(id)
                                                                                      : writtenAs.end();
        if (found != writtenAs.end())
            id = found->second;
    }
}

RecordId HistoryStore::WrittenThrough(RecordId id) const
{
    if (!IsProvisional(id))
        return id;
    ScopedLock hold(&stateLock);
    const std::map<RecordId, RecordId>::const_iterator after = writtenAs.upper_bound(id);
    return after == writtenAs.begin() ? 0 : std::prev(after)->second;
}

// Told before the records count as settled (SettleLocked), so that whoever
// finds one no longer waiting finds its id too.
void HistoryStore::RememberWritten(const std::vector<std::pair<RecordId, RecordId>>& written)
{
    ScopedLock hold(&stateLock);
    try {
        for (const std::pair<RecordId, RecordId>& pair : written)
            writtenAs.insert(writtenAs.end(), pair);
    } catch (const std::bad_alloc&) {
        // Those not remembered count as gone.
    }
    while (writtenAs.size() > MAX_REMEMBERED_WRITES)
        writtenAs.erase(writtenAs.begin());
}

void HistoryStore::RememberCounts()
{
    ScopedLock hold(&stateLock);
    try {
        countIds.insert(countsWriting.begin(), countsWriting.end());
    } catch (const std::bad_alloc&) {
        // The list shows what it had of them.
    }
    while (countIds.size() > MAX_REMEMBERED_WRITES)
        countIds.erase(countIds.begin());
    countsWriting.clear();
}

bool HistoryStore::IsCountRecord(RecordId id) const
{
    ScopedLock hold(&stateLock);
    return countIds.count(id) > 0;
}

// Every provisional id below the oldest that waits is written or gone.
void HistoryStore::SettleLocked()
{
    ScopedLock numbering(&arrivalLock);
    const RecordId first = !waiting.empty() ? waiting.front().id
        : !arrived.empty()                  ? arrived.front().id
                                            : nextProvisional;
    settledThrough = first - 1;
}

bool HistoryStore::HasArrivals() const
{
    ScopedLock numbering(&arrivalLock);
    return !arrived.empty();
}

// What came while another thread wrote joins what waits, within the bound.
void HistoryStore::TakeArrivedLocked()
{
    ScopedLock numbering(&arrivalLock);
    try {
        while (!arrived.empty()) {
            waiting.push_back(arrived.front());
            arrived.pop_front();
        }
    } catch (const std::bad_alloc&) {
        // The rest stays for the next writer.
    }
    if (arrivalFailed)
        writeError = ERROR_NOT_ENOUGH_MEMORY;
    arrivalFailed = false;
    lost += arrivedLost;
    arrivedLost = 0;
    while (waiting.size() > MAX_WAITING_RECORDS) {
        waiting.pop_front();
        ++lost;
    }
}

// Told without `lock`: the window and the keeper see that texts wait until
// the next writer tells the whole state.
void HistoryStore::PublishArrivals(const std::vector<KeptRecord>& kept)
{
    if (kept.empty())
        return;
    ScopedLock hold(&stateLock);
    if (published.waiting == 0)
        published.firstWaiting = kept.front().id;
    published.waiting += kept.size();
    ++published.changes;
}

HistoryState HistoryStore::WriteWaiting()
{
    ScopedLock hold(&lock);
    WriteWaitingLocked();
    PublishStateLocked();
    return StateLocked();
}

HistoryState HistoryStore::WriteArrivals()
{
    ScopedLock hold(&lock);
    WriteWaitingLocked(false);
    PublishStateLocked();
    return StateLocked();
}

HistoryState HistoryStore::State() const
{
    ScopedLock hold(&stateLock);
    return published;
}

void HistoryStore::PublishStateLocked()
{
    HistoryState now = StateLocked();
    ScopedLock hold(&stateLock);
    const bool changed = now.writeError != published.writeError || now.waiting != published.waiting
        || now.firstWaiting != published.firstWaiting || now.pendingEdits != published.pendingEdits
        || now.lost != published.lost;
    now.changes = published.changes + (changed ? 1 : 0);
    published = now;
}

HistoryState HistoryStore::StateLocked() const
{
    const size_t edits = deletions.size() + outcomes.size() + (clearedThrough != 0 ? 1 : 0);
    ScopedLock numbering(&arrivalLock);
    const size_t count = waiting.size() + arrived.size();
    RecordId first = 0;
    if (!waiting.empty())
        first = waiting.front().id;
    else if (!arrived.empty())
        first = arrived.front().id;
    HistoryState state = {count == 0 && edits == 0 ? ERROR_SUCCESS : writeError, count, first, edits,
                          lost + arrivedLost, published.changes};
    return state;
}

bool HistoryStore::NeedsCompaction() const
{
    ScopedLock hold(&lock);
    return stored >= COMPACT_AT || (pastBoundAtOpen && stored > MAX_HISTORY_RECORDS);
}

// Pending edits first (unless `edits` is false), then what waits: one
// transaction, so that a kill leaves either all of it or none.
DWORD HistoryStore::WriteWaitingLocked(bool edits)
{
    TakeArrivedLocked();
    SettleLocked();
    const bool editsPending = !deletions.empty() || !outcomes.empty() || clearedThrough != 0;
    if (waiting.empty() && (!edits || !editsPending))
        return writeError = editsPending ? writeError : ERROR_SUCCESS;
    DWORD error = ConnectLocked();
    if (error == ERROR_SUCCESS)
        error = Execute(db, "BEGIN IMMEDIATE");
    if (error != ERROR_SUCCESS) {
        // Opened afresh for the next try: whatever held the database may
        // have left this connection's view of it behind.
        DisconnectLocked();
        return writeError = error;
    }
    const size_t before = stored;
    std::vector<std::pair<RecordId, RecordId>> written;
    countsWriting.clear();
    error = edits ? ApplyEditsLocked() : ERROR_SUCCESS;
    if (error == ERROR_SUCCESS)
        error = InsertWaitingLocked(&written);
    // With synchronous FULL the commit returns once the log is on the disk.
    if (error == ERROR_SUCCESS)
        error = Execute(db, "COMMIT");
    if (error != ERROR_SUCCESS) {
        Execute(db, "ROLLBACK");
        stored = before;
        return writeError = error;
    }
    RememberWritten(written);
    RememberCounts();
    waiting.clear();
    SettleLocked();
    if (!edits)
        return writeError = editsPending ? writeError : ERROR_SUCCESS;
    deletions.clear();
    outcomes.clear();
    clearedThrough = 0;
    return writeError = ERROR_SUCCESS;
}

DWORD HistoryStore::ApplyEditsLocked()
{
    DWORD error = clearedThrough != 0 ? DeleteThroughLocked(clearedThrough) : ERROR_SUCCESS;
    for (size_t k = 0; error == ERROR_SUCCESS && k < deletions.size(); ++k)
        error = DeleteLocked("DELETE FROM records WHERE id = ?1", static_cast<LONGLONG>(deletions[k]));
    return error == ERROR_SUCCESS ? WriteOutcomesLocked() : error;
}

// An outcome of a record deleted meanwhile changes nothing.
DWORD HistoryStore::WriteOutcomesLocked()
{
    if (outcomes.empty())
        return ERROR_SUCCESS;
    Statement update(db, "UPDATE records SET reply_outcome = ?2 WHERE id = ?1");
    if (update.Prepared() != ERROR_SUCCESS)
        return update.Prepared();
    for (const std::pair<RecordId, ReplyOutcome>& outcome : outcomes) {
        sqlite3_bind_int64(*update, 1, static_cast<sqlite3_int64>(outcome.first));
        sqlite3_bind_int(*update, 2, outcome.second);
        const int result = update.Step();
        if (result != SQLITE_DONE)
            return SqliteError(db, result);
        update.Reset();
    }
    return ERROR_SUCCESS;
}

// A DELETE of one parameter; what it took is no longer counted as stored.
DWORD HistoryStore::DeleteLocked(const char* sql, LONGLONG value)
{
    Statement remove(db, sql);
    if (remove.Prepared() != ERROR_SUCCESS)
        return remove.Prepared();
    sqlite3_bind_int64(*remove, 1, value);
    const int result = remove.Step();
    if (result != SQLITE_DONE)
        return SqliteError(db, result);
    stored -= std::min(stored, static_cast<size_t>(sqlite3_changes(db)));
    return ERROR_SUCCESS;
}

// The next id, inside the write transaction: above every record's and every
// id given before, whichever inbox of the user gave it, so that an id never
// names two records, not even after the newest were deleted.
DWORD HistoryStore::NextIdLocked(RecordId* next)
{
    sqlite3_int64 last = 0;
    const DWORD error = QueryNumber(db,
                                    "SELECT max(coalesce((SELECT max(id) FROM records), 0),"
                                    " coalesce((SELECT value FROM facts WHERE name = '" FACT_LAST_ID "'), 0),"
                                    " coalesce((SELECT value - 1 FROM facts WHERE name = '" FACT_IMPORT_IDS_END "'), 0))",
                                    &last, 0);
    *next = static_cast<RecordId>(last) + 1;
    return error;
}

// `written` gets each record's provisional id and the id it is written with.
DWORD HistoryStore::InsertWaitingLocked(std::vector<std::pair<RecordId, RecordId>>* written)
{
    if (waiting.empty())
        return ERROR_SUCCESS;
    RecordId next = 0;
    const DWORD error = NextIdLocked(&next);
    if (error != ERROR_SUCCESS)
        return error;
    try {
        written->reserve(waiting.size());
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    Statement insert(db, "INSERT INTO records(" RECORD_COLUMNS ") VALUES(" RECORD_PARAMETERS ")");
    if (insert.Prepared() != ERROR_SUCCESS)
        return insert.Prepared();
    FloodCounts floods;
    for (const KeptRecord& waited : waiting) {
        // A flood's text past its first ones is counted instead (history_share.cpp).
        KeptRecord record;
        RecordId countedAs = 0;
        const DWORD counted = CountFloodLocked(waited, next, &floods, &record, &countedAs);
        if (counted != ERROR_SUCCESS)
            return counted;
        if (countedAs != 0) {
            written->push_back(std::make_pair(waited.id, countedAs));
            continue;
        }
        int result = BindRecord(*insert, record);
        if (result == SQLITE_OK)
            result = sqlite3_bind_int64(*insert, 1, static_cast<sqlite3_int64>(next));
        if (result == SQLITE_OK)
            result = insert.Step();
        if (result != SQLITE_DONE)
            return SqliteError(db, result);
        ++stored;
        written->push_back(std::make_pair(waited.id, next++));
        insert.Reset();
    }
    const DWORD counted = WriteFloodCountsLocked(floods);
    if (counted != ERROR_SUCCESS)
        return counted;
    Statement remember(db, "INSERT OR REPLACE INTO facts(name, value) VALUES('" FACT_LAST_ID "', ?1)");
    if (remember.Prepared() != ERROR_SUCCESS)
        return remember.Prepared();
    sqlite3_bind_int64(*remember, 1, static_cast<sqlite3_int64>(next - 1));
    const int result = remember.Step();
    return result == SQLITE_DONE ? ERROR_SUCCESS : SqliteError(db, result);
}

void HistoryStore::ForgetWaitingThrough(RecordId id)
{
    TakeArrivedLocked();
    while (!waiting.empty() && waiting.front().id <= id)
        waiting.pop_front();
}

DWORD HistoryStore::Delete(RecordId id)
{
    ScopedLock hold(&lock);
    TakeArrivedLocked();
    const std::deque<KeptRecord>::iterator waits = std::find_if(
        waiting.begin(), waiting.end(), [id](const KeptRecord& record) { return record.id == id; });
    if (waits != waiting.end()) {
        // Never written: nothing to do in the database.
        waiting.erase(waits);
        SettleLocked();
        PublishStateLocked();
        return ERROR_SUCCESS;
    }
    const RecordId written = CurrentId(id);
    if (IsProvisional(written))
        return ERROR_SUCCESS;
    if (written > clearedThrough) {
        try {
            deletions.push_back(written);
        } catch (const std::bad_alloc&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    const DWORD error = WriteWaitingLocked();
    PublishStateLocked();
    return error;
}

DWORD HistoryStore::SetReplyOutcome(RecordId id, ReplyOutcome outcome)
{
    ScopedLock hold(&lock);
    TakeArrivedLocked();
    for (KeptRecord& record : waiting) {
        if (record.id == id) {
            // Written with the record itself.
            record.record.outcome = outcome;
            return ERROR_SUCCESS;
        }
    }
    const RecordId written = CurrentId(id);
    if (IsProvisional(written))
        return ERROR_SUCCESS;
    try {
        outcomes.push_back(std::make_pair(written, outcome));
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    const DWORD error = WriteWaitingLocked();
    PublishStateLocked();
    return error;
}

DWORD HistoryStore::ClearThrough(RecordId id, RecordId alsoThrough)
{
    ScopedLock hold(&lock);
    ForgetWaitingThrough(std::max(id, alsoThrough));
    SettleLocked();
    clearedThrough = std::max(clearedThrough, std::max(WrittenThrough(id), WrittenThrough(alsoThrough)));
    deletions.erase(std::remove_if(deletions.begin(), deletions.end(), [this](RecordId deleted) {
                        return deleted <= clearedThrough;
                    }),
                    deletions.end());
    const DWORD error = WriteWaitingLocked();
    PublishStateLocked();
    return error;
}

DWORD HistoryStore::ReadAll(DWORD (*take)(void* context, const std::vector<KeptRecord>& piece), void* context,
                            size_t* unread)
{
    *unread = 0;
    sqlite3_int64 counted = 0;
    size_t read = 0;
    bool passedOver = false;
    RecordId after = 0;
    for (;;) {
        std::vector<KeptRecord> piece;
        {
            ScopedLock hold(&lock);
            DWORD error = ConnectLocked();
            if (error == ERROR_SUCCESS && after == 0)
                QueryNumber(db, "SELECT count(*) FROM records", &counted, 0);
            if (error == ERROR_SUCCESS)
                error = ReadReadableRecords(db, &after, READ_PIECE, &piece, &passedOver);
            if (error != ERROR_SUCCESS)
                return error;
        }
        if (piece.empty())
            break;
        read += piece.size();
        const DWORD error = take(context, piece);
        if (error != ERROR_SUCCESS)
            return error;
    }
    // Counted before the reading (by the index, which may well be whole);
    // records deleted meanwhile are not among those missing.
    if (passedOver)
        *unread = counted > 0 && static_cast<size_t>(counted) > read ? static_cast<size_t>(counted) - read : 1;
    return ERROR_SUCCESS;
}
