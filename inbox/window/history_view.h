// What the list shows, newest first: every record of the history (up to as
// many as it keeps), or while a search is typed those that contain every word
// of it. Only their ids are held; the rows are read from the history when the
// list asks for them, through the window's own connection (HistoryReader),
// and a few screens of them are kept (RowCache). Records that arrived are held
// whole until the history has them written, so that those still waiting
// (the database held, the disk full) are listed as well, under their
// provisional ids (IsProvisional) until they are written.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "history_reader.h"
#include "history_store.h"
#include "record_list.h"
#include "row_cache.h"
#include "text_search.h"

const size_t MAX_LISTED_RECORDS = MAX_HISTORY_RECORDS;
const size_t NOT_LISTED = static_cast<size_t>(-1);
// The window looks through the history for a search about this long at a
// time, so that it answers the next keystroke meanwhile.
const DWORD SEARCH_SLICE_MS = 20;

class HistoryView {
public:
    HistoryView() : unsearchedThrough(0), searchStep(0), damageSeen(false) {}

    // Reads the ids of the latest records of the history at `path`; no row
    // yet. Again after a mending or an import: what arrived and still waits
    // stays listed, and a search starts over.
    DWORD Open(const std::wstring& path);
    // Closes the connection to the history, until the next Open, so that its
    // file can be renamed; rows not at hand show empty meanwhile.
    void LetGo();
    // Whether a read found the history damaged since the last call.
    bool TakeDamageSeen();

    // Every record listed, whether shown or not.
    size_t Total() const { return all.size(); }
    RecordId NewestId() const { return all.empty() ? 0 : all.back(); }
    // The newest record listed that the history has written; 0 for none.
    RecordId NewestWrittenId() const;
    // What is shown: index 0 is the newest.
    size_t Count() const { return Shown().size(); }
    RecordId IdAt(size_t index) const { return Shown()[Shown().size() - 1 - index]; }
    // The index in what is shown of record `id`, or NOT_LISTED.
    size_t IndexOf(RecordId id) const;
    // The record shown at `index`, or NULL when the history can no longer
    // give it; valid until the next call.
    const KeptRecord* At(size_t index);
    const KeptRecord* Newest() { return Row(NewestId()); }
    // The record `id`, shown or not, or NULL; valid until the next call.
    const KeptRecord* Row(RecordId id);
    // The list is about to show the items `from` to `to`: read together.
    void Prepare(size_t from, size_t to);

    // Files records that arrived in this order (oldest first); takes them
    // from `arrived`. Returns how many of them are shown.
    size_t Add(std::vector<ListedRecord>* arrived);
    void Remove(RecordId id);
    // Drops the record `id` and all older ones.
    void RemoveThrough(RecordId id);
    // Drops what a Clear all takes: the records written up to
    // `writtenThrough`, and those still waiting up to `waitingThrough`.
    void ClearThrough(RecordId writtenThrough, RecordId waitingThrough);
    // What became of the reply `id`, as the history has it or will.
    void SetReplyOutcome(RecordId id, ReplyOutcome outcome);
    // Lets go of the arrivals the history has written, and lists those that
    // waited under the ids the history gave them; `picked`, a listed id,
    // becomes its new one.
    void Recorded(const HistoryStore& history, RecordId* picked);

    // Shows the records that match `query` (all of them for a blank one):
    // those that arrive from now on at once, the history's as ContinueSearch
    // looks through it, newest first.
    void SetQuery(const std::wstring& query);
    // Looks through more of the history for the search, newest first, for
    // about `budgetMs` (at least one step): the matches found are shown below
    // those found before. ERROR_MORE_DATA while some is still to look through.
    DWORD ContinueSearch(DWORD budgetMs);
    bool Searching() const { return search.Active(); }
    const std::vector<std::wstring>& Words() const { return search.Words(); }

private:
    const std::vector<RecordId>& Shown() const { return search.Active() ? matches : all; }
    void Read(const RecordId* ids, size_t count);
    bool File(ListedRecord* arrived);
    void Rename(RecordId from, RecordId to);
    DWORD SearchStep(RecordId through, RecordId* from);
    void DropOldest(size_t count);
    void NoteDamage(DWORD error);

    HistoryReader reader;
    std::vector<RecordId> all;     // oldest first, so in the order of their ids
    std::vector<RecordId> matches; // while searching, the same way
    RecordId unsearchedThrough;    // the records up to this one are still to look through; 0 for none
    RecordId searchStep;           // records looked through at a time
    std::map<RecordId, ListedRecord> arrivals; // not yet known to be written
    RowCache rows;
    TextSearch search;
    bool damageSeen;
};
