// No sender pushes out the others (sender_share.h): the bound cuts the
// senders past their share, each losing its own oldest records; a flood is
// kept as its first texts and a count record of the rest.
#include "history_store.h"

#include <algorithm>
#include <new>

#include "history_schema.h"
#include "record_row.h"
#include "scoped_lock.h"
#include "sender_share.h"
#include "sqlite_calls.h"

namespace {

// Records are deleted this many at a time, each step one transaction, so
// that no step holds the database long.
const size_t COMPACT_STEP = 2000;

// The record that stands for the texts of a flood not kept, the first of
// them `first`: its sender and time, no text.
InboxRecord CountRecordOf(const InboxRecord& first)
{
    InboxRecord count = first;
    count.size = 0;
    count.readable = true;
    count.text.clear();
    count.outgoing = false;
    count.outcome = REPLY_SENDING;
    count.notKept = 1;
    count.lastArrival = first.arrival;
    return count;
}

} // namespace

// `*row` gets what to write for `waited` (itself, or a new count record
// numbered `next`); `*countedAs` the count record it was added to instead,
// 0 when it is to be written. A reply sent from here is never counted, nor
// a text that names no sender (the mailslot's): there is no flood to tell of.
DWORD HistoryStore::CountFloodLocked(const KeptRecord& waited, RecordId next, FloodCounts* floods, KeptRecord* row,
                                     RecordId* countedAs)
{
    *countedAs = 0;
    try {
        *row = waited;
        const std::wstring sender = SenderOf(waited.record);
        if (waited.record.outgoing || sender.empty())
            return ERROR_SUCCESS;
        FloodCounts::iterator found = floods->find(sender);
        if (found == floods->end()) {
            FloodState state = {0, 0, 0, 0};
            const DWORD error = ReadFloodLocked(sender, waited.record.arrival, &state);
            if (error != ERROR_SUCCESS)
                return error;
            found = floods->insert(std::make_pair(sender, state)).first;
        }
        FloodState& state = found->second;
        if (state.recent < FLOOD_KEPT) {
            ++state.recent;
            return ERROR_SUCCESS;
        }
        if (state.countId == 0) {
            row->record = CountRecordOf(waited.record);
            state.countId = next;
            countsWriting.push_back(next);
            return ERROR_SUCCESS;
        }
        ++state.added;
        state.lastUtcMs = std::max(state.lastUtcMs, ArrivalUtcMs(waited.record.arrival));
        *countedAs = state.countId;
        if (state.added == 1)
            countsWriting.push_back(state.countId);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

// What the batch counted, one change of each count record.
DWORD HistoryStore::WriteFloodCountsLocked(const FloodCounts& floods)
{
    Statement count(db, "UPDATE records SET not_kept = not_kept + ?2, last_utc = max(coalesce(last_utc, 0), ?3)"
                        " WHERE id = ?1");
    if (count.Prepared() != ERROR_SUCCESS)
        return count.Prepared();
    for (const std::pair<const std::wstring, FloodState>& flood : floods) {
        if (flood.second.added == 0)
            continue;
        sqlite3_bind_int64(*count, 1, static_cast<sqlite3_int64>(flood.second.countId));
        sqlite3_bind_int64(*count, 2, flood.second.added);
        sqlite3_bind_int64(*count, 3, flood.second.lastUtcMs);
        const int result = count.Step();
        if (result != SQLITE_DONE)
            return SqliteError(db, result);
        count.Reset();
    }
    return ERROR_SUCCESS;
}

// How many of the sender's records arrived within the flood's window before
// `arrival`, and the count record of its flood then, if it has one.
DWORD HistoryStore::ReadFloodLocked(const std::wstring& sender, const SYSTEMTIME& arrival, FloodState* state)
{
    const sqlite3_int64 since = ArrivalUtcMs(arrival) - FLOOD_WINDOW_MS;
    Statement recent(db, "SELECT count(*) FROM records WHERE " RECORD_SENDER " = ?1 AND arrival_utc > ?2");
    if (recent.Prepared() != ERROR_SUCCESS)
        return recent.Prepared();
    BindWide(*recent, 1, sender);
    sqlite3_bind_int64(*recent, 2, since);
    int result = recent.Step();
    if (result != SQLITE_ROW)
        return SqliteError(db, result);
    state->recent = static_cast<size_t>(sqlite3_column_int64(*recent, 0));
    if (state->recent < FLOOD_KEPT)
        return ERROR_SUCCESS;
    // Nothing of the sender's is written after its count record while the flood lasts: it is the newest.
    Statement open(db, "SELECT id FROM records WHERE " RECORD_SENDER " = ?1 AND arrival_utc > ?2 AND not_kept > 0"
                       " ORDER BY arrival_utc DESC LIMIT 1");
    if (open.Prepared() != ERROR_SUCCESS)
        return open.Prepared();
    BindWide(*open, 1, sender);
    sqlite3_bind_int64(*open, 2, since);
    result = open.Step();
    if (result == SQLITE_ROW)
        state->countId = static_cast<RecordId>(sqlite3_column_int64(*open, 0));
    return result == SQLITE_ROW || result == SQLITE_DONE ? ERROR_SUCCESS : SqliteError(db, result);
}

// The sender that is furthest past its share, and how many of its oldest
// records go in the next step; none when the database holds no more than
// the bound (counted there: another inbox of the user writes it too).
DWORD HistoryStore::NextCutLocked(std::wstring* sender, size_t* step)
{
    *step = 0;
    Statement select(db, "SELECT " RECORD_SENDER ", count(*), " RECORD_SENDER_PINNED " FROM records GROUP BY 1");
    if (select.Prepared() != ERROR_SUCCESS)
        return select.Prepared();
    std::vector<SenderCount> senders;
    size_t total = 0;
    int result = SQLITE_ROW;
    try {
        while ((result = select.Step()) == SQLITE_ROW) {
            const std::wstring name = ColumnWide(*select, 0);
            const size_t count = static_cast<size_t>(sqlite3_column_int64(*select, 1));
            senders.push_back(SenderCount{name, count, sqlite3_column_int(*select, 2) != 0});
            total += count;
        }
        if (result != SQLITE_DONE)
            return SqliteError(db, result);
        stored = total;
        if (total <= MAX_HISTORY_RECORDS)
            return ERROR_SUCCESS;
        const std::vector<size_t> over = RecordsOverShare(senders, MAX_HISTORY_RECORDS);
        const size_t most = static_cast<size_t>(std::max_element(over.begin(), over.end()) - over.begin());
        *sender = senders[most].sender;
        *step = std::min(over[most], COMPACT_STEP);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

DWORD HistoryStore::Compact(const volatile LONG* stop)
{
    for (;;) {
        if (stop && *stop != 0)
            return ERROR_CANCELLED;
        ScopedLock hold(&lock);
        if (stored <= MAX_HISTORY_RECORDS) {
            pastBoundAtOpen = false;
            break;
        }
        DWORD error = ConnectLocked();
        std::wstring sender;
        size_t step = 0;
        if (error == ERROR_SUCCESS)
            error = NextCutLocked(&sender, &step);
        if (error != ERROR_SUCCESS)
            return error;
        if (step == 0)
            continue;
        // The earliest arrivals of that sender go, whatever their numbers: an
        // old history moved over after receiving began was numbered after the
        // first arrivals.
        Statement remove(db, "DELETE FROM records WHERE id IN (SELECT id FROM records WHERE " RECORD_SENDER " = ?1"
                             " ORDER BY arrival_utc, id LIMIT ?2)");
        if (remove.Prepared() != ERROR_SUCCESS)
            return remove.Prepared();
        BindWide(*remove, 1, sender);
        sqlite3_bind_int64(*remove, 2, static_cast<sqlite3_int64>(step));
        const int result = remove.Step();
        if (result != SQLITE_DONE)
            return SqliteError(db, result);
        stored -= std::min(stored, static_cast<size_t>(sqlite3_changes(db)));
    }
    ScopedLock hold(&lock);
    // The pages freed go back to the file system.
    return db ? Execute(db, "PRAGMA incremental_vacuum") : ERROR_SUCCESS;
}
