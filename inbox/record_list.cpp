#include "record_list.h"

#include <cstddef>

size_t RecordList::Add(const std::vector<InboxRecord>& arrived)
{
    records.insert(records.end(), arrived.begin(), arrived.end());
    size_t dropped = 0;
    while (records.size() > MAX_LISTED_RECORDS) {
        records.pop_front();
        ++dropped;
    }
    return dropped;
}

void RecordList::Remove(size_t index)
{
    records.erase(records.end() - 1 - static_cast<std::ptrdiff_t>(index));
}

void RecordList::KeepNewest(size_t count)
{
    if (count < records.size())
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(count));
}
