// A damaged history, wherever the damage shows (at the start, in a write, a
// read, a search, a save): a search index that is damaged alone is made again
// from the records in place; otherwise every record that can still be read
// goes into a new database, which takes the damaged one's name, and the
// damaged file is renamed aside, never deleted (HistoryStore::Mend).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "inbox_record.h"

struct sqlite3;

// What mending the history did; all empty when nothing was damaged.
struct HistoryMend {
    bool indexRebuilt;        // only the search index was damaged: it was made again in place
    std::wstring movedAside;  // the damaged database was renamed to this; empty when it stayed
    size_t kept;              // records carried over into the new database
    size_t lost;              // records the damaged database counted that could not be read
};

// A damaged database is renamed to its name with this and the local time of
// finding after it: "inbox.db.damaged-20261212-143507" (a "-2" and on after
// that when the name is taken).
const wchar_t DAMAGED_SUFFIX[] = L".damaged-";

// Renames a damaged database and its companions aside (never deletes them).
DWORD MoveAside(const std::wstring& path, std::wstring* aside);

// Up to `limit` records with ids above `*after`, oldest first, appended to
// `piece`; what cannot be read is passed over (`*passedOver` set) and the
// next record that can be read is looked for. `*after` moves past what was
// read or passed over; an empty piece means there is nothing more to read.
DWORD ReadReadableRecords(sqlite3* db, RecordId* after, int limit, std::vector<KeptRecord>* piece, bool* passedOver);
