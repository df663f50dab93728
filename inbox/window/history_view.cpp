#include "history_view.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "sqlite_calls.h"

namespace {

// A row the list asks for that is not at hand comes with this many after it,
// so that a screen is read at once.
const size_t ROWS_READ_TOGETHER = 32;
// A search looks through the history so many records at a time, newest
// first: as few as this at first, so that a keystroke shows its newest
// matches soon, and more while the steps take little of the slice.
const RecordId FIRST_SEARCH_STEP = 100;
const RecordId LONGEST_SEARCH_STEP = 4000;

void EraseThrough(std::vector<RecordId>* ids, RecordId id)
{
    ids->erase(ids->begin(), std::upper_bound(ids->begin(), ids->end(), id));
}

// Whether it was there.
bool EraseOne(std::vector<RecordId>* ids, RecordId id)
{
    const std::vector<RecordId>::iterator found = std::lower_bound(ids->begin(), ids->end(), id);
    if (found == ids->end() || *found != id)
        return false;
    ids->erase(found);
    return true;
}

// Arrivals come from more than one receiving thread, and records written
// after they waited take ids below those still waiting: each goes in its place.
void InsertInOrder(std::vector<RecordId>* ids, RecordId id)
{
    ids->insert(std::upper_bound(ids->begin(), ids->end(), id), id);
}

} // namespace

DWORD HistoryView::Open(const std::wstring& path)
{
    all.clear();
    matches.clear();
    rows = RowCache();
    DWORD error = reader.Open(path);
    if (error == ERROR_SUCCESS)
        error = reader.ReadLatestIds(MAX_LISTED_RECORDS, &all);
    NoteDamage(error);
    try {
        for (const std::pair<const RecordId, ListedRecord>& arrived : arrivals)
            all.push_back(arrived.first);
    } catch (const std::bad_alloc&) {
        arrivals.clear();
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.size() > MAX_LISTED_RECORDS)
        DropOldest(all.size() - MAX_LISTED_RECORDS);
    unsearchedThrough = search.Active() ? NewestId() : 0;
    searchStep = FIRST_SEARCH_STEP;
    return error;
}

RecordId HistoryView::NewestWrittenId() const
{
    const std::vector<RecordId>::const_iterator provisional = std::lower_bound(all.begin(), all.end(),
                                                                               FIRST_PROVISIONAL_ID);
    return provisional == all.begin() ? 0 : *(provisional - 1);
}

void HistoryView::LetGo()
{
    reader.Open(std::wstring());
}

bool HistoryView::TakeDamageSeen()
{
    const bool seen = damageSeen;
    damageSeen = false;
    return seen;
}

void HistoryView::NoteDamage(DWORD error)
{
    damageSeen = damageSeen || IsDamage(error);
}

size_t HistoryView::IndexOf(RecordId id) const
{
    const std::vector<RecordId>& shown = Shown();
    const std::vector<RecordId>::const_iterator found = std::lower_bound(shown.begin(), shown.end(), id);
    if (found == shown.end() || *found != id)
        return NOT_LISTED;
    return shown.size() - 1 - static_cast<size_t>(found - shown.begin());
}

const KeptRecord* HistoryView::At(size_t index)
{
    if (index >= Count())
        return NULL;
    const RecordId id = IdAt(index);
    const std::map<RecordId, ListedRecord>::const_iterator arrived = arrivals.find(id);
    if (arrived != arrivals.end())
        return &arrived->second.kept;
    const KeptRecord* row = rows.Find(id);
    if (!row) {
        Prepare(index, index + ROWS_READ_TOGETHER);
        row = rows.Find(id);
    }
    return row;
}

const KeptRecord* HistoryView::Row(RecordId id)
{
    const size_t index = IndexOf(id);
    if (index != NOT_LISTED)
        return At(index);
    const std::map<RecordId, ListedRecord>::const_iterator arrived = arrivals.find(id);
    if (arrived != arrivals.end())
        return &arrived->second.kept;
    const KeptRecord* row = rows.Find(id);
    if (!row && id != 0) {
        Read(&id, 1);
        row = rows.Find(id);
    }
    return row;
}

void HistoryView::SetReplyOutcome(RecordId id, ReplyOutcome outcome)
{
    const std::map<RecordId, ListedRecord>::iterator arrived = arrivals.find(id);
    if (arrived != arrivals.end())
        arrived->second.kept.record.outcome = outcome;
    rows.SetReplyOutcome(id, outcome);
}

void HistoryView::Prepare(size_t from, size_t to)
{
    const size_t end = std::min(std::min(to + 1, Count()), from + ROW_CACHE_CAPACITY / 2);
    std::vector<RecordId> missing;
    try {
        for (size_t index = from; index < end; ++index) {
            const RecordId id = IdAt(index);
            if (arrivals.find(id) == arrivals.end() && !rows.Find(id))
                missing.push_back(id);
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    Read(missing.data(), missing.size());
}

// What cannot be read (memory short, the database gone) is shown empty.
void HistoryView::Read(const RecordId* ids, size_t count)
{
    if (count == 0)
        return;
    std::vector<KeptRecord> read;
    try {
        NoteDamage(reader.ReadRecords(std::vector<RecordId>(ids, ids + count), &read));
    } catch (const std::bad_alloc&) {
        return;
    }
    for (const KeptRecord& row : read)
        rows.Keep(row);
}

size_t HistoryView::Add(std::vector<ListedRecord>* arrived)
{
    size_t shown = 0;
    for (ListedRecord& record : *arrived)
        shown += File(&record) ? 1 : 0;
    arrived->clear();
    if (all.size() > MAX_LISTED_RECORDS)
        DropOldest(all.size() - MAX_LISTED_RECORDS);
    return shown;
}

// Keeps the record at the newest end; when memory runs short, the oldest
// half is let go (the history still has them) and it is tried again. True
// when it is shown.
bool HistoryView::File(ListedRecord* arrived)
{
    const RecordId id = arrived->kept.id;
    const bool match = search.Active() && search.Matches(arrived->searchable);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            // A flood's count record comes with each text counted into it: listed once.
            if (!std::binary_search(all.begin(), all.end(), id))
                InsertInOrder(&all, id);
            if (match && !std::binary_search(matches.begin(), matches.end(), id))
                InsertInOrder(&matches, id);
            arrivals[id] = std::move(*arrived);
            return match;
        } catch (const std::bad_alloc&) {
            Remove(id);
            rows = RowCache();
            DropOldest(all.size() / 2 + 1);
        }
    }
    return false;
}

void HistoryView::DropOldest(size_t count)
{
    if (count > 0 && !all.empty())
        RemoveThrough(all[std::min(count, all.size()) - 1]);
}

void HistoryView::Remove(RecordId id)
{
    EraseOne(&all, id);
    EraseOne(&matches, id);
    arrivals.erase(id);
    rows.Forget(id);
}

void HistoryView::RemoveThrough(RecordId id)
{
    EraseThrough(&all, id);
    EraseThrough(&matches, id);
    arrivals.erase(arrivals.begin(), arrivals.upper_bound(id));
    rows.ForgetThrough(id);
}

void HistoryView::ClearThrough(RecordId writtenThrough, RecordId waitingThrough)
{
    RemoveThrough(std::min(writtenThrough, FIRST_PROVISIONAL_ID - 1));
    if (!IsProvisional(waitingThrough))
        return;
    for (std::vector<RecordId>* ids : {&all, &matches})
        ids->erase(std::lower_bound(ids->begin(), ids->end(), FIRST_PROVISIONAL_ID),
                   std::upper_bound(ids->begin(), ids->end(), waitingThrough));
    arrivals.erase(arrivals.lower_bound(FIRST_PROVISIONAL_ID), arrivals.upper_bound(waitingThrough));
}

void HistoryView::Recorded(const HistoryStore& history, RecordId* picked)
{
    std::vector<RecordId> listed;
    try {
        listed.reserve(arrivals.size());
        for (const std::pair<const RecordId, ListedRecord>& arrived : arrivals)
            listed.push_back(arrived.first);
    } catch (const std::bad_alloc&) {
        return;
    }
    std::vector<RecordId> now(listed);
    history.WrittenIds(&now);
    for (size_t k = 0; k < listed.size(); ++k) {
        if (IsProvisional(now[k]))
            continue;
        // A flood's text counted, not kept: the list shows its count record
        // once, read from the history with its count now.
        if (history.IsCountRecord(now[k])) {
            Remove(listed[k]);
            rows.Forget(now[k]);
            if (!std::binary_search(all.begin(), all.end(), now[k]))
                InsertInOrder(&all, now[k]);
            if (*picked == listed[k])
                *picked = now[k];
            continue;
        }
        // Read from the history from now on; the rows in view are kept at hand.
        const std::map<RecordId, ListedRecord>::iterator arrived = arrivals.find(listed[k]);
        KeptRecord row = std::move(arrived->second.kept);
        arrivals.erase(arrived);
        row.id = now[k];
        rows.Keep(row);
        if (now[k] != listed[k]) {
            Rename(listed[k], now[k]);
            if (*picked == listed[k])
                *picked = now[k];
        }
    }
}

void HistoryView::Rename(RecordId from, RecordId to)
{
    EraseOne(&all, from);
    InsertInOrder(&all, to);
    if (EraseOne(&matches, from))
        InsertInOrder(&matches, to);
}

void HistoryView::SetQuery(const std::wstring& query)
{
    search.SetQuery(query);
    matches.clear();
    unsearchedThrough = search.Active() ? NewestId() : 0;
    searchStep = FIRST_SEARCH_STEP;
}

// Another step is taken only when it still fits in the budget, as long as
// the last one took for its records.
DWORD HistoryView::ContinueSearch(DWORD budgetMs)
{
    const DWORD started = GetTickCount();
    DWORD error = ERROR_SUCCESS;
    DWORD expected = 0;
    do {
        const DWORD stepStarted = GetTickCount();
        // The newest record still to look through; a gap in the ids is passed over at once.
        const std::vector<RecordId>::const_iterator after = std::upper_bound(all.begin(), all.end(), unsearchedThrough);
        if (after == all.begin()) {
            unsearchedThrough = 0;
            break;
        }
        RecordId from = 0;
        const DWORD step = SearchStep(*(after - 1), &from);
        error = step != ERROR_SUCCESS ? step : error;
        unsearchedThrough = from - 1;
        const DWORD stepped = GetTickCount() - stepStarted;
        const RecordId last = searchStep;
        if (stepped < budgetMs / 4)
            searchStep = std::min(searchStep * 2, LONGEST_SEARCH_STEP);
        else if (stepped > budgetMs / 2)
            searchStep = std::max(searchStep / 2, FIRST_SEARCH_STEP);
        expected = static_cast<DWORD>(stepped * searchStep / last);
    } while (unsearchedThrough > 0 && GetTickCount() - started + expected < budgetMs);
    return unsearchedThrough > 0 ? ERROR_MORE_DATA : error;
}

// The records up to `through`, `searchStep` of them at most: the history
// finds what it has written (those whose search form is still to be made
// too); what still waits is looked through here. The matches go below those
// found before.
DWORD HistoryView::SearchStep(RecordId through, RecordId* from)
{
    *from = through > searchStep ? through - searchStep + 1 : 1;
    DWORD error = ERROR_SUCCESS;
    try {
        std::vector<RecordId> found;
        error = reader.FindMatches(search.Words(), *from, through, &found);
        NoteDamage(error);
        if (error != ERROR_SUCCESS)
            found.clear();
        for (std::map<RecordId, ListedRecord>::const_iterator arrived = arrivals.lower_bound(*from);
             arrived != arrivals.end() && arrived->first <= through; ++arrived) {
            if (search.Matches(arrived->second.searchable))
                found.push_back(arrived->first);
        }
        std::sort(found.begin(), found.end());
        std::vector<RecordId> listed;
        std::set_intersection(std::lower_bound(all.begin(), all.end(), *from),
                              std::upper_bound(all.begin(), all.end(), through), found.begin(), found.end(),
                              std::back_inserter(listed));
        listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
        // A record written while the search went on may have been found already under its provisional id.
        std::vector<RecordId> merged;
        merged.reserve(matches.size() + listed.size());
        std::set_union(listed.begin(), listed.end(), matches.begin(), matches.end(), std::back_inserter(merged));
        matches.swap(merged);
    } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    return error;
}
