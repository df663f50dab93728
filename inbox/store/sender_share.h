// Who sent a record, as the history's bound and a flood's count go by it, and
// each sender's share of the bound. No sender can push out the others: past
// the bound, the senders with the most records lose their own oldest first,
// down to a share that every sender with fewer keeps whole; the records of
// pinned senders go last.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "inbox_record.h"

// The sender as a SQL expression over a row of `records`, and the same of a
// record in memory: the one place that says who the sender is. A signed text's
// sender is the key that signed it (in hex, as SQLite's hex() writes it), from
// whatever address; an unsigned one's the address it came from (the
// mailslot's texts, which name none, count as one sender). The index
// records_by_sender is made on this very expression.
#define RECORD_SENDER "CASE WHEN sender_key IS NULL THEN coalesce(sender_address, '') ELSE hex(sender_key) END"
std::wstring SenderOf(const InboxRecord& record);

// Whether a sender's records go last, over its records: when one of them was
// verified, signed by the key this user pinned for its names. An address is
// never pinned.
#define RECORD_SENDER_PINNED "max(sender_trust = 1)"

struct SenderCount {
    std::wstring sender;
    size_t count;
    bool pinned;
};

// How many of each sender's records (in the order of `senders`) must go so
// that at most `bound` stay: a share of the bound that each sender with more
// is cut down to, while each with fewer keeps all of its own; the unpinned
// senders' records go before any pinned sender's.
std::vector<size_t> RecordsOverShare(const std::vector<SenderCount>& senders, size_t bound);

// A flood: a sender with this many records that arrived within the window
// before a new one has it counted, not kept (HistoryStore): the first texts
// of a flood are kept, the rest told as a count record. Texts that name no
// sender are never counted.
const size_t FLOOD_KEPT = 12500;
const LONGLONG FLOOD_WINDOW_MS = 10 * 60 * 1000;
