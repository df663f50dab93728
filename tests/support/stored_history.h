// The inbox's history as tests see it from outside the inbox: read back from
// its database, seeded through the old history file it imports, held by
// another program, removed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "inbox_record.h"

struct sqlite3;
class HistoryStore;

// This user's history database (inbox.db).
std::wstring StoredHistoryPath();
// The old history file beside it (inbox-history.txt), which the inbox imports at its start.
std::wstring OldHistoryPath(const std::wstring& database);
// Every record the database at `database` keeps, oldest first; none when
// there is no database.
std::vector<KeptRecord> StoredRecords(const std::wstring& database);
// The same of this user's history, without the numbers.
std::vector<InboxRecord> StoredHistory();
// One look at the database while the inbox may write to it: how many records,
// the newest of them, and the bytes of the database and its write-ahead log.
struct StoredGlance {
    size_t count;
    bool any;
    InboxRecord newest;
    ULONGLONG bytes;
};
StoredGlance GlanceAtHistory(const std::wstring& database);
// Writes `bytes` as the old history file for the next start to import.
bool WriteOldHistory(const std::wstring& database, const std::string& bytes);
// Removes the database, its companions, the old history file and what an
// import or damage left beside it.
void RemoveStoredHistory(const std::wstring& database);

// Other inboxes of the same user writing the history at `database`, each a
// process (scrivlet-test-history-writer), started together once each has
// opened it: writer K writes the texts "writerK 0" to "writerK N-1",
// `textsEach` of them, `batch` a transaction. True when every one ended with
// all of its texts written and none let go; `seconds` gets the time from
// their start to the last one's end, `output` what they printed.
bool RunHistoryWriters(const std::wstring& database, int writers, int textsEach, int batch, double* seconds,
                       std::string* output);

// Runs `sql` on the database as another program would; false when it fails.
bool RunOnHistory(const std::wstring& database, const char* sql);
// Puts `count` direct texts from `address` (without a text) straight into
// the database, a millisecond apart from `firstUtcMs` (the history's time),
// numbered after what it holds: the bulk of a flood, quickly.
bool SeedDirectTexts(const std::wstring& database, const std::string& address, int count, LONGLONG firstUtcMs);

// Which page of a table or index to zero: its root, or the first or the
// last page below the root (a root with no pages below is zeroed itself).
enum ZeroedPart { ZERO_ROOT, ZERO_FIRST_CHILD, ZERO_LAST_CHILD };
// Damages the database as a failing disk would: zeroes a page of table or
// index `name`. False when it cannot.
bool ZeroPageOf(const std::wstring& database, const char* name, ZeroedPart part);

// Moves the old history file over, as the keeper does once receiving has
// begun; `*imported` gets how many records. The error of the piece that failed.
DWORD MoveOldHistoryOver(HistoryStore* history, size_t* imported);

// Makes every missing search form, as the keeper does between its other work.
DWORD MakeAllSearchForms(HistoryStore* history);

// Another program with the database open and its write lock taken, as a
// backup or a viewer might: nobody else can write until it lets go.
class HeldHistory {
public:
    explicit HeldHistory(const std::wstring& database);
    ~HeldHistory();
    bool Held() const { return held; }
    void LetGo();

private:
    sqlite3* db;
    bool held;
    HeldHistory(const HeldHistory&);
    HeldHistory& operator=(const HeldHistory&);
};
