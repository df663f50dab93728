// The records the window lists, newest first. The oldest are dropped beyond
// a bound, so that no flood can take all memory; the history keeps them.
#pragma once

#include <deque>
#include <vector>

#include "inbox_record.h"

const size_t MAX_LISTED_RECORDS = 50000;

class RecordList {
public:
    size_t Count() const { return records.size(); }
    // Index 0 is the newest.
    const InboxRecord& At(size_t index) const { return records[records.size() - 1 - index]; }

    // Adds records that arrived in this order (oldest first); returns how many
    // of the oldest were dropped to stay within the bound.
    size_t Add(const std::vector<InboxRecord>& arrived);
    void Remove(size_t index);
    // Drops all but the `count` newest.
    void KeepNewest(size_t count);

private:
    std::deque<InboxRecord> records; // oldest first
};
