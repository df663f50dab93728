#include "history_reader.h"

#include <algorithm>
#include <new>

#include "history_schema.h"
#include "record_row.h"
#include "search_index.h"
#include "sqlite_calls.h"
#include "utf8.h"

namespace {

// A read waits this long at most for the database to be readable (only
// while another connection sets its write-ahead log up).
const int READ_BUSY_TIMEOUT_MS = 100;

// Ends a read transaction however the reads in it went.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db_) : db(db_), error(Execute(db_, "BEGIN")) {}
    ~ReadTransaction()
    {
        if (error == ERROR_SUCCESS)
            Execute(db, "COMMIT");
    }
    DWORD Began() const { return error; }

private:
    sqlite3* db;
    DWORD error;
};

DWORD ReadEveryId(sqlite3* db, const char* sql, std::vector<RecordId>* ids)
{
    Statement select(db, sql);
    return select.Prepared() != ERROR_SUCCESS ? select.Prepared() : ReadIds(db, *select, ids);
}

} // namespace

HistoryReader::HistoryReader() : db(NULL), readOne(NULL)
{
}

HistoryReader::~HistoryReader()
{
    Disconnect();
}

DWORD HistoryReader::Open(const std::wstring& path_)
{
    Disconnect();
    path = path_;
    return Connect();
}

// Read and write, though it only reads: a read-only connection could not set
// up the shared memory of the write-ahead log when it is the first.
DWORD HistoryReader::Connect()
{
    if (db)
        return ERROR_SUCCESS;
    if (path.empty())
        return ERROR_NOT_READY;
    const int result = sqlite3_open_v2(EncodeUtf8(path).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, NULL);
    DWORD error = SqliteError(db, result);
    if (error == ERROR_SUCCESS) {
        sqlite3_busy_timeout(db, READ_BUSY_TIMEOUT_MS);
        error = SqliteError(db, sqlite3_prepare_v3(db, "SELECT " RECORD_COLUMNS " FROM records WHERE id = ?1", -1,
                                                   SQLITE_PREPARE_PERSISTENT, &readOne, NULL));
    }
    if (error != ERROR_SUCCESS)
        Disconnect();
    return error;
}

void HistoryReader::Disconnect()
{
    sqlite3_finalize(readOne);
    readOne = NULL;
    if (db)
        sqlite3_close_v2(db);
    db = NULL;
}

DWORD HistoryReader::ReadLatestIds(size_t limit, std::vector<RecordId>* ids)
{
    DWORD error = Connect();
    if (error != ERROR_SUCCESS)
        return error;
    // Through the small index of every record, not the records themselves:
    // the latest by their arrival, whatever their numbers, then in the
    // order of their numbers, which the list keeps.
    error = ReadEveryId(db, "SELECT id FROM records INDEXED BY " RECORD_IDS_INDEX " ORDER BY arrival_utc, id", ids);
    if (error != ERROR_SUCCESS && ids->empty())
        error = ReadEveryId(db, "SELECT id FROM records ORDER BY arrival_utc, id", ids);
    if (ids->size() > limit)
        ids->erase(ids->begin(), ids->end() - static_cast<std::ptrdiff_t>(limit));
    std::sort(ids->begin(), ids->end());
    return error;
}

DWORD HistoryReader::ReadRecords(const std::vector<RecordId>& ids, std::vector<KeptRecord>* records)
{
    DWORD error = Connect();
    if (error != ERROR_SUCCESS)
        return error;
    ReadTransaction reading(db);
    for (size_t k = 0; error == ERROR_SUCCESS && k < ids.size(); ++k) {
        sqlite3_bind_int64(readOne, 1, static_cast<sqlite3_int64>(ids[k]));
        error = ::ReadRecords(db, readOne, records);
        sqlite3_reset(readOne);
    }
    return error;
}

DWORD HistoryReader::FindMatches(const std::vector<std::wstring>& words, RecordId from, RecordId through,
                                 std::vector<RecordId>* ids)
{
    DWORD error = Connect();
    if (error != ERROR_SUCCESS)
        return error;
    // One snapshot: a form made between the two lookups moves no record out of both.
    ReadTransaction reading(db);
    std::vector<RecordId> unindexed;
    error = reading.Began();
    if (error == ERROR_SUCCESS)
        error = FindIndexedMatches(db, words, from, through, ids);
    if (error == ERROR_SUCCESS)
        error = FindUnindexedMatches(db, words, from, through, &unindexed);
    if (error != ERROR_SUCCESS)
        return error;
    try {
        const size_t indexed = ids->size();
        ids->insert(ids->end(), unindexed.begin(), unindexed.end());
        std::inplace_merge(ids->begin(), ids->begin() + static_cast<std::ptrdiff_t>(indexed), ids->end());
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}
