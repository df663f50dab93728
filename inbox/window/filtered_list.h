// What the list shows: every record, or while a search is typed only those
// that contain every word of it, newest first in both cases.
#pragma once

#include <string>
#include <vector>

#include "record_list.h"
#include "text_search.h"

class FilteredList {
public:
    explicit FilteredList(const RecordList* records_) : records(records_) {}

    // Shows the records that match `query` (all of them for a blank one).
    void SetQuery(const std::wstring& query);
    bool Searching() const { return search.Active(); }
    const std::vector<std::wstring>& Words() const { return search.Words(); }

    size_t Count() const;
    const KeptRecord& At(size_t index) const;
    // The index in what is shown of record `id`, or NOT_LISTED.
    size_t IndexOf(RecordId id) const;

    // After the records list changed: the newest `arrived` are new (those
    // that match are shown first), and any record it no longer has is gone.
    // Returns how many of the new ones are shown.
    size_t Update(size_t arrived);

private:
    void KeepListed(bool narrowing);

    const RecordList* records;
    TextSearch search;
    std::vector<RecordId> shown; // while searching: the matches, oldest first
};
