#include "record_list.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <new>

namespace {

// Keeps the record `make` gives at the newest end; when memory runs short,
// the oldest half is let go (the history still has them) and it is tried
// again. False when even an empty list has no room for it.
bool KeepNewest(std::deque<ListedRecord>* records, const std::function<ListedRecord()>& make)
{
    for (;;) {
        try {
            records->push_back(make());
            break;
        } catch (const std::bad_alloc&) {
            if (records->empty())
                return false;
            records->erase(records->begin(), records->begin() + static_cast<std::ptrdiff_t>(records->size() / 2 + 1));
        }
    }
    if (records->size() > MAX_LISTED_RECORDS)
        records->pop_front();
    return true;
}

} // namespace

ListedRecord MakeListed(const KeptRecord& kept)
{
    return ListedRecord{kept, Searchable(FullText(kept.record))};
}

void RecordList::Add(const std::vector<KeptRecord>& arrived)
{
    for (const KeptRecord& record : arrived) {
        if (!KeepNewest(&records, [&record]() { return MakeListed(record); }))
            return;
    }
}

void RecordList::Add(std::vector<ListedRecord>* arrived)
{
    for (ListedRecord& record : *arrived) {
        if (!KeepNewest(&records, [&record]() { return std::move(record); }))
            break;
    }
    arrived->clear();
}

size_t RecordList::IndexOf(RecordId id) const
{
    const std::deque<ListedRecord>::const_iterator found = std::lower_bound(
        records.begin(), records.end(), id, [](const ListedRecord& entry, RecordId wanted) { return entry.kept.id < wanted; });
    if (found == records.end() || found->kept.id != id)
        return NOT_LISTED;
    return records.size() - 1 - static_cast<size_t>(found - records.begin());
}

void RecordList::SetReplyOutcome(RecordId id, ReplyOutcome outcome)
{
    const size_t index = IndexOf(id);
    if (index != NOT_LISTED)
        records[records.size() - 1 - index].kept.record.outcome = outcome;
}

void RecordList::Remove(size_t index)
{
    records.erase(records.end() - 1 - static_cast<std::ptrdiff_t>(index));
}

void RecordList::RemoveThrough(RecordId id)
{
    while (!records.empty() && records.front().kept.id <= id)
        records.pop_front();
}
