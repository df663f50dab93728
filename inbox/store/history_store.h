// The inbox's history: the one place where the texts are kept, a SQLite
// database per user (inbox.db, schema in history_schema.h), which every inbox
// of the user may write at once. Each batch of arrivals is written in one
// transaction, flushed to the disk before it counts as written, and the
// database gives the records their ids then; what cannot be written yet (the
// database held by another program, a full disk, a read-only folder) waits
// here in memory, in order and bounded, under provisional ids, and is written
// as soon as the database can be written again. Delete and Clear all are
// transactions of their own, tried again in the same way until they are done.
// The window lists what the history keeps, and marks what is still waiting.
//
// Shared by the receiving thread (Add), the keeper's thread (writing what
// waits, Delete, ClearThrough, Compact) and the window (State);
// one lock guards the connection, and the state is published under a lock of
// its own, so the window never waits for a write to read it.
#pragma once

#include <windows.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "history_repair.h"
#include "inbox_record.h"

struct sqlite3;

// The history keeps this many records, as the list does: past it each sender
// keeps a share (sender_share.h), and the oldest of those past it are deleted
// in steps, once there are COMPACT_AT.
const size_t MAX_HISTORY_RECORDS = 50000;
const size_t COMPACT_AT = 55000;
// Records that wait beyond this many: the oldest of them are let go (and counted).
const size_t MAX_WAITING_RECORDS = MAX_HISTORY_RECORDS;

// What the history is doing, for the window and the notification area.
struct HistoryState {
    DWORD writeError;           // why what waits cannot be written; 0 when nothing waits
    size_t waiting;             // records not yet in the database
    RecordId firstWaiting;      // the oldest of them (a provisional id)
    size_t pendingEdits;        // deletions not yet carried out in the database
    size_t lost;                // records let go because too many waited
    ULONG changes;              // counts the changes of the above, so that one seen by nobody can be told
};

// What became of a record that waited (HistoryStore::Fate).
enum RecordFate {
    RECORD_WAITING,
    RECORD_WRITTEN,
    RECORD_GONE,
};

// What opening the history found besides its records.
struct HistoryOpening {
    HistoryMend mended;         // what was done about a damaged database
    std::wstring newerKept;     // a newer inbox's database, left as it is while texts are kept beside it; empty when none
    DWORD importError;          // why the old history file cannot be moved over; 0 when it can or none is there
};

// The database in the user's local application data folder, with the folder
// created; an error code when there is no such folder.
DWORD LocalHistoryPath(std::wstring* path);
// Where texts are kept while the database at `path` is a newer inbox's:
// "inbox-6.db" beside it, by this inbox's schema version.
std::wstring SideHistoryPath(const std::wstring& path);

class HistoryStore {
public:
    HistoryStore();
    ~HistoryStore();

    // Opens (or starts) the database at `path`: a damaged one is mended
    // (Mend); a newer inbox's is left as it is and the texts are kept in a
    // database beside it (inbox-6.db) instead; the old history file beside
    // it is to be moved over once (ImportStep). No record is
    // read: the window reads what it lists (HistoryReader). What cannot be
    // written yet waits.
    DWORD Open(const std::wstring& path, HistoryOpening* opening);
    const std::wstring& Path() const { return path; }

    // Writes the records after those still waiting; what cannot be written
    // waits. `kept` gets them with their ids: the history's own for those
    // written (and flushed) now, a provisional one (IsProvisional) for those
    // that wait. Never waits for another thread's write (a Clear all, a
    // compaction): the records then wait for the next WriteWaiting.
    void Add(const std::vector<InboxRecord>& records, std::vector<KeptRecord>* kept);
    // What became of a record that Add gave the provisional id `id`: still
    // waiting, written (`written` gets its id), or gone without being
    // written (deleted or let go while it waited, or too long ago to tell).
    RecordFate Fate(RecordId id, RecordId* written) const;
    // The id the history now knows record `id` by: its own once written.
    RecordId CurrentId(RecordId id) const;
    // Each provisional id of `ids` that is written now becomes the history's
    // id of it; the others stay as they are.
    void WrittenIds(std::vector<RecordId>* ids) const;
    // Whether the written record `id` is a count record that texts were
    // added to lately (a flood's, sender_share.h): the list reads it again.
    bool IsCountRecord(RecordId id) const;
    // The history's id of the newest record up to `id` that is written: `id`
    // itself when it is the history's; 0 when none that waited is.
    RecordId WrittenThrough(RecordId id) const;
    // Whether records came while another thread was writing and wait for WriteWaiting.
    bool HasArrivals() const;
    // Writes what waits and carries out pending edits; the state afterwards.
    HistoryState WriteWaiting();
    // Writes only what waits, in a transaction of its own, so that no long
    // edit can take it down with it; the state afterwards.
    HistoryState WriteArrivals();
    // As of the last change; never waits for a write.
    HistoryState State() const;
    bool NeedsCompaction() const;

    // Moves the next piece of the old history file over (history_import.h),
    // on the keeper's thread, once receiving has begun: ERROR_MORE_DATA while
    // some is left. `*imported` gets the records it held, `*percent` how much
    // of the file is moved over.
    DWORD ImportStep(size_t* imported, DWORD* percent);
    bool ImportPending() const;

    // On the keeper's thread, never the window's. What cannot be done now
    // stays pending and is done with the next write.
    // Ids given by Add, provisional ones included.
    DWORD Delete(RecordId id);
    // Every record up to `id`, and up to `alsoThrough` when given: the list
    // names its newest written record and its newest waiting one.
    DWORD ClearThrough(RecordId id, RecordId alsoThrough = 0);
    // What became of the reply `id`; on the thread that sent it, never the
    // window's. What cannot be written now waits as a pending edit.
    DWORD SetReplyOutcome(RecordId id, ReplyOutcome outcome);
    // Deletes all but the latest MAX_HISTORY_RECORDS, in steps, and gives
    // the space back to the file system; ERROR_CANCELLED between two steps
    // once `*stop` is set (what is done stays done).
    DWORD Compact(const volatile LONG* stop = NULL);
    // What a Clear all set aside (history_clear.cpp), on the keeper's
    // thread: one step of emptying and dropping it and giving its space
    // back, ERROR_MORE_DATA while some is left.
    DWORD DropClearedStep();
    bool ClearedAsidePending() const;

    // The search index (search_index.cpp). One step of making the search
    // forms still missing (of arrivals, of an older database, or all after
    // the user's locale changed, which each step looks at), on the keeper's
    // thread: ERROR_MORE_DATA while some are still missing.
    DWORD MakeSearchForms();
    // The records whose search form holds every one of `words` (each in
    // search form, QueryWords), oldest first; those without a search form yet
    // are not among them.
    DWORD FindMatches(const std::vector<std::wstring>& words, std::vector<RecordId>* ids);

    // Every record kept that can be read, oldest first, in pieces (for
    // saving the history as text); `*unread` gets how many could not be read.
    DWORD ReadAll(DWORD (*take)(void* context, const std::vector<KeptRecord>& piece), void* context, size_t* unread);

    // After SQLite reported damage (history_repair.h): a damaged search index
    // is made again; damaged records are left behind in the damaged file,
    // renamed aside, and what can be read is kept in a new database of the
    // same name. Nothing is done when no damage is found; what could not be
    // looked at (the file held) is the error, to be tried again. The window's
    // connection must be closed meanwhile: a file open there cannot be renamed.
    DWORD Mend(HistoryMend* mend);

private:
    DWORD ConnectLocked();
    void DisconnectLocked();
    DWORD MendLocked(HistoryMend* mend);
    DWORD RecoverLocked(HistoryMend* mend);
    DWORD CheckSearchLocaleLocked();
    DWORD ReadMissingFormsLocked(std::vector<KeptRecord>* missing);
    DWORD WriteFormsLocked(const std::vector<KeptRecord>& records, const std::vector<std::wstring>& forms);
    DWORD WriteWaitingLocked(bool edits = true);
    DWORD ApplyEditsLocked();
    DWORD DeleteLocked(const char* sql, LONGLONG value);
    DWORD DeleteThroughLocked(RecordId id);
    bool FewerStayThanGoLocked(RecordId id);
    DWORD SwapClearedLocked(RecordId id);
    DWORD GiveBackStepLocked();
    DWORD FindClearedAsideLocked();
    DWORD WriteOutcomesLocked();
    DWORD SettleRepliesLocked();
    DWORD NextIdLocked(RecordId* next);
    DWORD InsertWaitingLocked(std::vector<std::pair<RecordId, RecordId>>* written);
    // Each sender's flood in the batch being written: how many of its records
    // arrived within the window,
    // and its count record (0 for none yet) with what the batch adds to it.
    struct FloodState {
        size_t recent;
        RecordId countId;
        DWORD added;
        LONGLONG lastUtcMs;
    };
    typedef std::map<std::wstring, FloodState> FloodCounts;
    DWORD CountFloodLocked(const KeptRecord& waited, RecordId next, FloodCounts* floods, KeptRecord* row,
                           RecordId* countedAs);
    DWORD ReadFloodLocked(const std::wstring& sender, const SYSTEMTIME& arrival, FloodState* state);
    DWORD WriteFloodCountsLocked(const FloodCounts& floods);
    DWORD NextCutLocked(std::wstring* sender, size_t* step);
    void RememberWritten(const std::vector<std::pair<RecordId, RecordId>>& written);
    void RememberCounts();
    void SettleLocked();
    void ForgetWaitingThrough(RecordId id);
    void TakeArrivedLocked();
    void PublishArrivals(const std::vector<KeptRecord>& kept);
    HistoryState StateLocked() const;
    void PublishStateLocked();

    mutable CRITICAL_SECTION lock;
    std::wstring path;
    sqlite3* db;
    std::deque<KeptRecord> waiting;   // not yet in the database, oldest first
    std::vector<RecordId> deletions;  // single records still to delete
    std::vector<std::pair<RecordId, ReplyOutcome>> outcomes;  // replies' outcomes still to write
    RecordId clearedThrough;          // every record up to this one is still to delete; 0 for none
    size_t stored;                    // records in the database
    bool pastBoundAtOpen;             // more than the bound found at the open: a deleting cut short
    bool importPending;               // the old history file is still to be moved over
    bool clearedAside;                // a Clear all's old records are still to drop
    size_t lost;
    DWORD writeError;
    // Taken by the receiving threads without `lock`, which a long edit holds;
    // moved into `waiting` by whichever thread writes next.
    mutable CRITICAL_SECTION arrivalLock;
    std::deque<KeptRecord> arrived;   // under arrivalLock, oldest first
    size_t arrivedLost;               // under arrivalLock: let go beyond the bound, not yet counted in `lost`
    bool arrivalFailed;               // under arrivalLock: an allocation failed while numbering
    RecordId nextProvisional;         // under arrivalLock
    RecordId settledThrough;          // under arrivalLock: no provisional id up to this one waits
    mutable CRITICAL_SECTION stateLock;
    HistoryState published;
    std::map<RecordId, RecordId> writtenAs;  // under stateLock: the latest provisional ids written, and their ids
    std::set<RecordId> countIds;             // under stateLock: count records written to lately
    std::vector<RecordId> countsWriting;     // count records of the write under way

    HistoryStore(const HistoryStore&);
    HistoryStore& operator=(const HistoryStore&);
};
