/*
 * Names a record's sender and splits the history's bound among senders. RecordsOverShare sorts the
 * senders into pinned and unpinned. CutToShare then water-fills each group's budget from its
 * smallest sender up, writing into one shared vector how many records each sender must lose.
 */
#include "sender_share.h"

#include <algorithm>

namespace {

// Cuts the senders of `group` (indexes into `senders`) down to the share of
// `budget` that water-filling gives: the smallest keep all of theirs while
// the rest share what is left equally.
void CutToShare(const std::vector<SenderCount>& senders, std::vector<size_t> group, size_t budget,
                std::vector<size_t>* over)
{
    // Smallest first, so each share counts what the smaller senders left: a budget of 10 over
    // counts 2, 5 and 9 gives shares 3, 4 and 4, keeps 2, 4 and 4, and over 0, 1 and 5.
    std::sort(group.begin(), group.end(),
              [&senders](size_t a, size_t b) { return senders[a].count < senders[b].count; });
    size_t left = group.size();
    for (size_t index : group) {
        const size_t share = budget / left;
        const size_t kept = std::min(senders[index].count, share);
        (*over)[index] = senders[index].count - kept;
        budget -= kept;
        --left;
    }
}

} // namespace

std::wstring SenderOf(const InboxRecord& record)
{
    if (record.senderKey.empty())
        return record.senderAddress;
    static const wchar_t DIGITS[] = L"0123456789ABCDEF";
    std::wstring hex;
    hex.reserve(record.senderKey.size() * 2);
    for (const char c : record.senderKey) {
        const BYTE b = static_cast<BYTE>(c);
        hex += DIGITS[b >> 4];
        hex += DIGITS[b & 0x0F];
    }
    return hex;
}

std::vector<size_t> RecordsOverShare(const std::vector<SenderCount>& senders, size_t bound)
{
    std::vector<size_t> over(senders.size(), 0);
    std::vector<size_t> pinned;
    std::vector<size_t> unpinned;
    size_t pinnedTotal = 0;
    for (size_t k = 0; k < senders.size(); ++k) {
        (senders[k].pinned ? pinned : unpinned).push_back(k);
        pinnedTotal += senders[k].pinned ? senders[k].count : 0;
    }
    // Pinned senders that fit keep everything. Otherwise every unpinned record goes and the pinned
    // senders share the whole bound.
    if (pinnedTotal <= bound) {
        CutToShare(senders, unpinned, bound - pinnedTotal, &over);
        return over;
    }
    for (size_t index : unpinned)
        over[index] = senders[index].count;
    CutToShare(senders, pinned, bound, &over);
    return over;
}
