// The history database's tables, and the way from each earlier schema to
// today's. `PRAGMA user_version` holds the schema's version; a database of a
// later version (from a newer inbox), or one whose schema this SQLite cannot
// use, is left exactly as it is (ERROR_NEWER_HISTORY).
//
//   records    one row per text kept (record_row.h), its id the RecordId, and
//              its search form: what a search looks through (SearchedText),
//              folded for the user's locale (text_search.h); NULL until the
//              keeper makes it. A count record (not_kept > 0) stands for the
//              texts of one sender's flood that were not kept (sender_share.h)
//   search     an FTS5 index of the search forms by trigrams, kept in step
//              with `records` by triggers
//   facts      named numbers about the history itself (FACT_IMPORTED and
//              the import's progress, FACT_SEARCH_LOCALE, FACT_LAST_ID)
#pragma once

#include <windows.h>

struct sqlite3;

const int HISTORY_SCHEMA_VERSION = 7;

// The database was written by a newer inbox, which this one leaves alone.
const DWORD ERROR_NEWER_HISTORY = ERROR_REVISION_MISMATCH;

// Set once the old history file's records are in the database, in the same
// transaction, so that they are never moved over twice.
#define FACT_IMPORTED "imported"
// While the old history file is moved over: the bytes of it moved over, the
// number its next record takes, and the first number after those kept for it.
#define FACT_IMPORT_OFFSET "import_offset"
#define FACT_IMPORT_NEXT_ID "import_next_id"
#define FACT_IMPORT_IDS_END "import_ids_end"
// The locale (LCID) the search forms are folded for; another one at start
// has them folded again.
#define FACT_SEARCH_LOCALE "search_locale"
// The highest record id ever given, so that no later record takes the id of
// one deleted.
#define FACT_LAST_ID "last_id"
// The tables a Clear all sets aside, named by these and the id it cleared
// through, until the keeper has dropped them (history_clear.cpp).
#define CLEARED_RECORDS_PREFIX "cleared_records_"
#define CLEARED_SEARCH_PREFIX "cleared_search_"
// An index of `records` by arrival: every id in a b-tree much smaller than
// the records, for reading all the ids.
#define RECORD_IDS_INDEX "records_by_arrival"

// Takes a deleted record's search form out of the index, one record at a
// time. Emptying the history swaps the records and the index for new ones
// instead (history_clear.cpp).
#define RECORDS_UNINDEXED_TRIGGER \
    "CREATE TRIGGER records_unindexed AFTER DELETE ON records BEGIN" \
    " INSERT INTO search(search, rowid, search_form) SELECT 'delete', old.id, old.search_form" \
    " WHERE old.search_form IS NOT NULL; END"

// Sets the connection up (WAL, the space given back in steps) and brings the
// schema to HISTORY_SCHEMA_VERSION, each step one transaction; a newer
// inbox's database is not changed (ERROR_NEWER_HISTORY).
DWORD PrepareHistorySchema(sqlite3* db);
