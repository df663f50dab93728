#include "filtered_list.h"

#include <algorithm>

void FilteredList::SetQuery(const std::wstring& query)
{
    const bool narrows = search.SetQuery(query);
    if (!search.Active()) {
        shown.clear();
    } else if (narrows) {
        KeepListed(true);
    } else {
        shown.clear();
        shown.reserve(records->Count());
        for (const ListedRecord& record : *records) {
            if (search.Matches(record.searchable))
                shown.push_back(record.kept.id);
        }
    }
}

size_t FilteredList::Count() const
{
    return search.Active() ? shown.size() : records->Count();
}

const KeptRecord& FilteredList::At(size_t index) const
{
    if (!search.Active())
        return records->At(index);
    return records->At(records->IndexOf(shown[shown.size() - 1 - index]));
}

size_t FilteredList::IndexOf(RecordId id) const
{
    if (!search.Active())
        return records->IndexOf(id);
    const std::vector<RecordId>::const_iterator found = std::lower_bound(shown.begin(), shown.end(), id);
    if (found == shown.end() || *found != id)
        return NOT_LISTED;
    return shown.size() - 1 - static_cast<size_t>(found - shown.begin());
}

size_t FilteredList::Update(size_t arrived)
{
    if (!search.Active())
        return arrived;
    KeepListed(false);
    size_t added = 0;
    const size_t newest = arrived < records->Count() ? arrived : records->Count();
    for (size_t index = newest; index-- > 0;) {
        const RecordId id = records->At(index).id;
        if ((shown.empty() || id > shown.back()) && search.Matches(records->SearchableAt(index))) {
            shown.push_back(id);
            ++added;
        }
    }
    return added;
}

// What is shown keeps only the records still listed (records leave the list
// by Delete, Clear all, the bound and a shortage of memory) and, when the
// query narrows, that match it. Both are in the order of their ids: one walk.
void FilteredList::KeepListed(bool narrowing)
{
    size_t kept = 0;
    RecordList::Iterator record = records->begin();
    for (const RecordId id : shown) {
        while (record != records->end() && record->kept.id < id)
            ++record;
        if (record != records->end() && record->kept.id == id
            && (!narrowing || search.StillMatches(record->searchable)))
            shown[kept++] = id;
    }
    shown.resize(kept);
}
