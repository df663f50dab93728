/*
 * Records are kept oldest first, in rising id order, which lets IndexOf binary search by id, while
 * every index given or returned counts from the newest end, so index 0 is the last element.
 */
#include "record_list.h"

#include <algorithm>
#include <cstddef>
#include <new>

void RecordList::Add(const std::vector<KeptRecord>& arrived)
{
    for (const KeptRecord& record : arrived) {
        // When memory runs out, the oldest half and one more are let go and the push is tried
        // again; with 5 listed, 3 go.
        for (;;) {
            try {
                records.push_back(Listed{record, Searchable(FullText(record.record))});
                break;
            } catch (const std::bad_alloc&) {
                // With nothing left to free, this record and all that follow stay unlisted.
                if (records.empty())
                    return;
                records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(records.size() / 2 + 1));
            }
        }
        if (records.size() > MAX_LISTED_RECORDS)
            records.pop_front();
    }
}

size_t RecordList::IndexOf(RecordId id) const
{
    const std::deque<Listed>::const_iterator found = std::lower_bound(
        records.begin(), records.end(), id, [](const Listed& entry, RecordId wanted) { return entry.kept.id < wanted; });
    if (found == records.end() || found->kept.id != id)
        return NOT_LISTED;
    return records.size() - 1 - static_cast<size_t>(found - records.begin());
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
