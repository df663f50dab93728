// Reading the history file back (the format is in history_format.h). The file
// may have been cut off by a full disk or a killed process, or changed by hand:
// only complete, well-formed records are read, the rest is skipped.
#pragma once

#include <string>
#include <vector>

#include "inbox_record.h"

struct ParsedRecord {
    InboxRecord record;
    size_t offset;  // where the record starts in the bytes parsed
    size_t length;  // its bytes, the empty line after it included
};

// Appends the records in `bytes` to `records`, in order, and returns how many
// bytes were used. With `whole`, that is all of them; otherwise it stops at
// a record or line that the bytes end in the middle of, for the caller to
// parse again with what follows.
size_t ParseHistoryRecords(const std::string& bytes, bool whole, std::vector<ParsedRecord>* records);

// The last `latest` records in `bytes`, oldest first.
std::vector<InboxRecord> ParseHistory(const std::string& bytes, size_t latest);
