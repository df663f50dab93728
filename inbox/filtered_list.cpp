/*
 * While a search is active, holds the ids of the matching records in ascending order and serves
 * the list from them mirrored, so position 0 is the newest match, the last id held. Without a
 * search, each call passes through to the records, whose index 0 is also the newest. SetQuery
 * filters what is held when the search reports a narrowing, and otherwise matches each record
 * afresh. Update prunes ids the records no longer hold, then appends matching arrivals.
 */
#include "filtered_list.h"

#include <algorithm>

void FilteredList::SetQuery(const std::wstring& query)
{
    const bool narrows = search.SetQuery(query);
    if (!search.Active()) {
        shown.clear();
        return;
    }
    if (narrows) {
        // Both are in the order of their ids: one walk through the records.
        std::vector<RecordId> kept;
        kept.reserve(shown.size());
        // The walk starts past the oldest record, the last index, and moves toward index 0 as the
        // held ids grow.
        size_t index = records->Count();
        for (RecordId id : shown) {
            while (index > 0 && records->At(index - 1).id < id)
                --index;
            if (index > 0 && records->At(index - 1).id == id && search.Matches(records->SearchFormAt(index - 1)))
                kept.push_back(id);
        }
        shown.swap(kept);
        return;
    }
    shown.clear();
    for (size_t index = records->Count(); index-- > 0;) {
        if (search.Matches(records->SearchFormAt(index)))
            shown.push_back(records->At(index).id);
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
    // Mirrored: with ids {4, 9, 12} held, id 12 is at 2 in the vector and at 0 in the list.
    return shown.size() - 1 - static_cast<size_t>(found - shown.begin());
}

size_t FilteredList::Update(size_t arrived)
{
    if (!search.Active())
        return arrived;
    Prune();
    size_t added = 0;
    const size_t newest = arrived < records->Count() ? arrived : records->Count();
    for (size_t index = newest; index-- > 0;) {
        const RecordId id = records->At(index).id;
        // Arrivals are walked oldest first and only ids newer than the newest held are appended,
        // which keeps the vector ascending.
        if ((shown.empty() || id > shown.back()) && search.Matches(records->SearchFormAt(index))) {
            shown.push_back(id);
            ++added;
        }
    }
    return added;
}

// Records leave the list by Delete, Clear all, the bound and a shortage of
// memory: whichever it was, what is shown keeps only what is still there.
void FilteredList::Prune()
{
    shown.erase(std::remove_if(shown.begin(), shown.end(),
                               [this](RecordId id) { return records->IndexOf(id) == NOT_LISTED; }),
                shown.end());
}
