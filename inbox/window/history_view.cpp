#include "history_view.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace {

// A row the list asks for that is not at hand comes with this many after it,
// so that a screen is read at once.
const size_t ROWS_READ_TOGETHER = 32;

void EraseThrough(std::vector<RecordId>* ids, RecordId id)
{
    ids->erase(ids->begin(), std::upper_bound(ids->begin(), ids->end(), id));
}

void EraseOne(std::vector<RecordId>* ids, RecordId id)
{
    const std::vector<RecordId>::iterator found = std::lower_bound(ids->begin(), ids->end(), id);
    if (found != ids->end() && *found == id)
        ids->erase(found);
}

} // namespace

DWORD HistoryView::Open(const std::wstring& path)
{
    all.clear();
    matches.clear();
    DWORD error = reader.Open(path);
    if (error == ERROR_SUCCESS)
        error = reader.ReadLatestIds(MAX_LISTED_RECORDS, &all);
    return error;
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
        Read(std::vector<RecordId>(1, id));
        row = rows.Find(id);
    }
    return row;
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
    Read(missing);
}

void HistoryView::Read(const std::vector<RecordId>& ids)
{
    if (ids.empty())
        return;
    std::vector<KeptRecord> read;
    try {
        reader.ReadRecords(ids, &read);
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
            all.push_back(id);
            if (match)
                matches.push_back(id);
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

void HistoryView::Recorded(const HistoryState& state)
{
    if (state.waiting == 0)
        arrivals.clear();
    else
        arrivals.erase(arrivals.begin(), arrivals.lower_bound(state.firstWaiting));
}

// The history finds what it has written; what still waits is looked through here.
DWORD HistoryView::SetQuery(const std::wstring& query)
{
    search.SetQuery(query);
    matches.clear();
    if (!search.Active())
        return ERROR_SUCCESS;
    DWORD error = ERROR_SUCCESS;
    try {
        std::vector<RecordId> found;
        error = reader.FindMatches(search.Words(), &found);
        for (const auto& arrived : arrivals) {
            if (search.Matches(arrived.second.searchable))
                found.push_back(arrived.first);
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        std::set_intersection(all.begin(), all.end(), found.begin(), found.end(), std::back_inserter(matches));
    } catch (const std::bad_alloc&) {
        matches.clear();
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    return error;
}
