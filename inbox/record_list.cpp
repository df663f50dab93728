#include "record_list.h"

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
