#include "history_schema.h"

#include <string.h>

#include "sender_share.h"
#include "sqlite_calls.h"

namespace {

// How long a statement waits for another connection's lock (another inbox
// of the user writes too) before the records wait in memory instead and are
// tried again: long enough for another inbox's batch, short enough that
// receiving goes on meanwhile.
const int BUSY_TIMEOUT_MS = 500;
// Bytes of the write-ahead log kept between writes.
#define LOG_SIZE_LIMIT "4194304"

// Each entry takes the schema from its index to the next version.
const char* const MIGRATIONS[] = {
    // 0 -> 1
    "CREATE TABLE records("
    " id INTEGER PRIMARY KEY,"
    " arrival_utc INTEGER NOT NULL,"          // milliseconds since 1601-01-01 UTC
    " utc_offset_minutes INTEGER NOT NULL,"   // local time = UTC + this
    " size INTEGER NOT NULL,"                 // bytes of the datagram
    " readable INTEGER NOT NULL,"
    " text BLOB,"                             // UTF-16 as it arrived; an unreadable one's reason of unknown kind
    " reason INTEGER NOT NULL DEFAULT 0,"     // DatagramKind of an unreadable datagram
    " reason_code_page INTEGER NOT NULL DEFAULT 0,"
    " origin INTEGER NOT NULL DEFAULT 0,"     // RecordOrigin
    " sender_computer TEXT, sender_user TEXT, sender_address TEXT,"
    " outgoing INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE facts(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;",
    // 1 -> 2: the search index. Its trigrams are case-sensitive: the forms are folded already.
    "ALTER TABLE records ADD COLUMN search_form TEXT;"
    "CREATE VIRTUAL TABLE search USING fts5(search_form, content='records', content_rowid='id',"
    " tokenize='trigram case_sensitive 1');"
    // Only forms that are there go into the index, and only those come out:
    // a row without one was never in it.
    "CREATE TRIGGER records_indexed AFTER INSERT ON records BEGIN"
    " INSERT INTO search(rowid, search_form) SELECT new.id, new.search_form WHERE new.search_form IS NOT NULL;"
    " END;"
    RECORDS_UNINDEXED_TRIGGER ";"
    "CREATE TRIGGER records_reindexed AFTER UPDATE OF search_form ON records BEGIN"
    " INSERT INTO search(search, rowid, search_form) SELECT 'delete', old.id, old.search_form"
    " WHERE old.search_form IS NOT NULL;"
    " INSERT INTO search(rowid, search_form) SELECT new.id, new.search_form WHERE new.search_form IS NOT NULL;"
    " END;",
    // 2 -> 3: what became of a reply sent from here (ReplyOutcome).
    "ALTER TABLE records ADD COLUMN reply_outcome INTEGER NOT NULL DEFAULT 0;",
    // 3 -> 4: the search forms hold a direct sender's declared names too; they
    // are made again. The records still without one are found by an index of
    // their own, as every search looks through them.
    "UPDATE records SET search_form = NULL WHERE search_form IS NOT NULL;"
    "CREATE INDEX records_unformed ON records(id) WHERE search_form IS NULL;"
    // Every record's id in a b-tree of its own, small beside the texts: counting
    // the records and listing them reads it alone.
    "CREATE INDEX " RECORD_IDS_INDEX " ON records(arrival_utc);",
    // 4 -> 5: the replies sent from here in an index of their own, so that
    // settling those left awaiting a receipt at start reads them alone, not
    // every text of the history.
    "CREATE INDEX records_replies ON records(reply_outcome) WHERE outgoing = 1;",
    // 5 -> 6: who signed a direct text (its key, NULL for one unsigned) and
    // what this user's pins said of it then (SenderTrust).
    "ALTER TABLE records ADD COLUMN sender_key BLOB;"
    "ALTER TABLE records ADD COLUMN sender_trust INTEGER NOT NULL DEFAULT 0;",
    // 6 -> 7: each sender's share of the bound and a flood's count record
    // (sender_share.h): the records of one sender by arrival in an index of
    // their own; a count record's number of texts not kept and the arrival of
    // the last of them (its own arrival is the first's).
    "ALTER TABLE records ADD COLUMN not_kept INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE records ADD COLUMN last_utc INTEGER;"
    "CREATE INDEX records_by_sender ON records(" RECORD_SENDER ", arrival_utc);",
};
const int MIGRATION_COUNT = sizeof MIGRATIONS / sizeof MIGRATIONS[0];
static_assert(MIGRATION_COUNT == HISTORY_SCHEMA_VERSION, "one migration per version");

DWORD Migrate(sqlite3* db, int from)
{
    DWORD error = Execute(db, "BEGIN IMMEDIATE");
    if (error != ERROR_SUCCESS)
        return error;
    // Another inbox may have migrated meanwhile.
    sqlite3_int64 version = 0;
    error = QueryNumber(db, "PRAGMA user_version", &version, 0);
    if (error == ERROR_SUCCESS && version == from) {
        error = Execute(db, MIGRATIONS[from]);
        const std::string setVersion = "PRAGMA user_version = " + std::to_string(from + 1);
        if (error == ERROR_SUCCESS)
            error = Execute(db, setVersion.c_str());
    }
    if (error == ERROR_SUCCESS)
        error = Execute(db, "COMMIT");
    if (error != ERROR_SUCCESS)
        Execute(db, "ROLLBACK");
    return error;
}

// A schema line this SQLite cannot parse, or a search index it cannot open
// (a tokenizer's option it does not know), was written by a newer inbox: that
// is no damage, and the database is left as it is.
DWORD CheckSchemaUsable(sqlite3* db, const char* sql)
{
    const int result = sqlite3_exec(db, sql, NULL, NULL, NULL);
    const char* const unparsed = "malformed database schema";
    if ((result & 0xFF) == SQLITE_CORRUPT && strncmp(sqlite3_errmsg(db), unparsed, strlen(unparsed)) == 0)
        return ERROR_NEWER_HISTORY;
    return (result & 0xFF) == SQLITE_ERROR ? ERROR_NEWER_HISTORY : SqliteError(db, result);
}

} // namespace

DWORD PrepareHistorySchema(sqlite3* db)
{
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    // A text is confirmed to its sender once written: each commit reaches
    // the disk before it returns, so that not even a power loss takes it.
    Execute(db, "PRAGMA synchronous = FULL");
    // The log, grown by a large transaction (a compaction step, an import),
    // is cut back to this once its records are in the database.
    Execute(db, "PRAGMA journal_size_limit = " LOG_SIZE_LIMIT);
    sqlite3_int64 version = 0;
    // Reading the version reads the file's header: a file that is no database says so here.
    DWORD error = QueryNumber(db, "PRAGMA user_version", &version, 0);
    if (error != ERROR_SUCCESS)
        return error;
    if (version > HISTORY_SCHEMA_VERSION)
        return ERROR_NEWER_HISTORY;
    error = CheckSchemaUsable(db, "SELECT count(*) FROM sqlite_master");
    if (error != ERROR_SUCCESS)
        return error;
    if (version == 0) {
        // Only an empty database takes a new auto_vacuum mode.
        error = Execute(db, "PRAGMA auto_vacuum = INCREMENTAL");
        if (error != ERROR_SUCCESS)
            return error;
    }
    if (version < HISTORY_SCHEMA_VERSION) {
        sqlite3_int64 mode = 0;
        error = QueryNumber(db, "PRAGMA journal_mode = WAL", &mode, 0);
        if (error != ERROR_SUCCESS)
            return error;
    }
    for (int from = static_cast<int>(version); error == ERROR_SUCCESS && from < HISTORY_SCHEMA_VERSION; ++from)
        error = Migrate(db, from);
    return error == ERROR_SUCCESS ? CheckSchemaUsable(db, "SELECT rowid FROM search LIMIT 0") : error;
}
