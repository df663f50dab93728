/*
 * Caches rows by id in a map, each stamped with a use clock: Find restamps the row it returns, and
 * Keep makes room by letting go of the quarter with the oldest stamps before it adds one. When
 * memory runs short, the cache is emptied rather than failing its caller. ForgetThrough relies on
 * the map's order of ids.
 */
#include "row_cache.h"

#include <algorithm>
#include <new>
#include <vector>

const KeptRecord* RowCache::Find(RecordId id)
{
    const std::map<RecordId, Entry>::iterator found = rows.find(id);
    if (found == rows.end())
        return NULL;
    found->second.used = ++clock;
    return &found->second.row;
}

void RowCache::Keep(const KeptRecord& row)
{
    if (rows.size() >= ROW_CACHE_CAPACITY)
        LetGoOfTheLeastUsed();
    try {
        // A row with the same id is replaced and gets a fresh stamp.
        rows[row.id] = Entry{row, ++clock};
    } catch (const std::bad_alloc&) {
        rows.clear();
    }
}

void RowCache::ForgetThrough(RecordId id)
{
    // upper_bound makes `id` itself one of those erased.
    rows.erase(rows.begin(), rows.upper_bound(id));
}

// A quarter goes at once, so that the cost of finding them is shared by many rows.
void RowCache::LetGoOfTheLeastUsed()
{
    std::vector<unsigned long long> uses;
    try {
        uses.reserve(rows.size());
        for (const auto& entry : rows)
            uses.push_back(entry.second.used);
    } catch (const std::bad_alloc&) {
        rows.clear();
        return;
    }
    // With 512 rows, 129 go; at least one goes even when fewer than four are kept.
    const size_t going = uses.size() / 4 + 1;
    std::nth_element(uses.begin(), uses.begin() + static_cast<std::ptrdiff_t>(going - 1), uses.end());
    // Every stamp comes from its own ++clock, so exactly `going` rows have a stamp up to `last`.
    const unsigned long long last = uses[going - 1];
    for (std::map<RecordId, Entry>::iterator at = rows.begin(); at != rows.end();)
        at = at->second.used <= last ? rows.erase(at) : std::next(at);
}

void RowCache::SetReplyOutcome(RecordId id, ReplyOutcome outcome)
{
    const std::map<RecordId, Entry>::iterator found = rows.find(id);
    if (found != rows.end())
        found->second.row.record.outcome = outcome;
}
