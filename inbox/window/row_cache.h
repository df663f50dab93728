// The rows the list read last from the history, a few screens of them: the
// list view asks for the same rows again with every repaint.
#pragma once

#include <map>

#include "inbox_record.h"

// Rows beyond this many: those used longest ago are let go.
const size_t ROW_CACHE_CAPACITY = 512;

class RowCache {
public:
    RowCache() : clock(0) {}

    // The row of `id`, or NULL; valid until the next Keep.
    const KeptRecord* Find(RecordId id);
    // Keeps `row`, letting go of the rows used longest ago when there are
    // too many; when memory runs short it is not kept.
    void Keep(const KeptRecord& row);
    void Forget(RecordId id) { rows.erase(id); }
    // A reply's outcome changed: the row kept shows it too.
    void SetReplyOutcome(RecordId id, ReplyOutcome outcome);
    void ForgetThrough(RecordId id);

private:
    struct Entry {
        KeptRecord row;
        unsigned long long used;
    };
    void LetGoOfTheLeastUsed();

    std::map<RecordId, Entry> rows;
    unsigned long long clock;
};
