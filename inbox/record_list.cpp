#include "record_list.h"

#include <cstddef>
#include <new>

void RecordList::Add(const std::vector<KeptRecord>& arrived)
{
    for (const KeptRecord& record : arrived) {
        for (;;) {
            try {
                records.push_back(record);
                break;
            } catch (const std::bad_alloc&) {
                if (records.empty())
                    return;
                records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(records.size() / 2 + 1));
            }
        }
        if (records.size() > MAX_LISTED_RECORDS)
            records.pop_front();
    }
}

void RecordList::Remove(size_t index)
{
    records.erase(records.end() - 1 - static_cast<std::ptrdiff_t>(index));
}

void RecordList::RemoveThrough(RecordId id)
{
    while (!records.empty() && records.front().id <= id)
        records.pop_front();
}
