// The records the window lists, newest first: what the history keeps, up to
// as many as it keeps, each with its visible text in search form. When memory
// runs short, the oldest are let go from the list (the history still has
// them) rather than the inbox ending.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "history_store.h"
#include "inbox_record.h"
#include "text_search.h"

const size_t MAX_LISTED_RECORDS = MAX_HISTORY_RECORDS;
const size_t NOT_LISTED = static_cast<size_t>(-1);

// A record as the list keeps it: with its visible text in search form.
struct ListedRecord {
    KeptRecord kept;
    SearchableText searchable;
};

// The search form is made here, which takes a while for a long text: the
// receiving thread makes it for each arrival, so that the window only files
// them. Throws std::bad_alloc when memory runs short.
ListedRecord MakeListed(const KeptRecord& kept);

class RecordList {
public:
    size_t Count() const { return records.size(); }
    // Index 0 is the newest.
    const KeptRecord& At(size_t index) const { return Nth(index).kept; }
    // What the user sees of it (FullText), folded for searching (Searchable).
    const SearchableText& SearchableAt(size_t index) const { return Nth(index).searchable; }
    // The index of record `id`, or NOT_LISTED.
    size_t IndexOf(RecordId id) const;

    // Adds records that arrived in this order (oldest first), dropping the
    // oldest beyond the bound or when memory runs short.
    void Add(const std::vector<KeptRecord>& arrived);
    // The same for records made ready already; takes them from `arrived`.
    void Add(std::vector<ListedRecord>* arrived);
    void Remove(size_t index);
    // What became of the reply `id`, when it is listed.
    void SetReplyOutcome(RecordId id, ReplyOutcome outcome);
    // Drops the record `id` and all older ones.
    void RemoveThrough(RecordId id);

    typedef std::deque<ListedRecord>::const_iterator Iterator;
    // Oldest first, in the order of their ids: a walk through all of them
    // costs less this way than by index.
    Iterator begin() const { return records.begin(); }
    Iterator end() const { return records.end(); }

private:
    const ListedRecord& Nth(size_t index) const { return records[records.size() - 1 - index]; }

    std::deque<ListedRecord> records; // oldest first, so in the order of their ids
};
