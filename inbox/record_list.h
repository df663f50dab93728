// The records the window lists, newest first: what the history keeps, up to
// as many as it keeps. When memory runs short, the oldest are let go from the
// list (the history still has them) rather than the inbox ending.
#pragma once

#include <deque>
#include <vector>

#include "history_file.h"
#include "inbox_record.h"

const size_t MAX_LISTED_RECORDS = MAX_HISTORY_RECORDS;

class RecordList {
public:
    size_t Count() const { return records.size(); }
    // Index 0 is the newest.
    const KeptRecord& At(size_t index) const { return records[records.size() - 1 - index]; }

    // Adds records that arrived in this order (oldest first), dropping the
    // oldest beyond the bound or when memory runs short.
    void Add(const std::vector<KeptRecord>& arrived);
    void Remove(size_t index);
    // Drops the record `id` and all older ones.
    void RemoveThrough(RecordId id);

private:
    std::deque<KeptRecord> records; // oldest first
};
