// The window's own connection to the history, which only reads: in WAL mode
// it reads while the receiving threads and the keeper write, so that the
// list never waits for a write, however long one takes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "inbox_record.h"

struct sqlite3;
struct sqlite3_stmt;

class HistoryReader {
public:
    HistoryReader();
    ~HistoryReader();

    // Connects to the database at `path`, which the store has opened (and
    // brought to today's schema) already.
    DWORD Open(const std::wstring& path);

    // The ids of the latest `limit` records, oldest first.
    DWORD ReadLatestIds(size_t limit, std::vector<RecordId>* ids);
    // Those of the records `ids` that the database has, appended to `records`.
    DWORD ReadRecords(const std::vector<RecordId>& ids, std::vector<KeptRecord>* records);
    // Of the records `from` through `through`, those that hold every one of
    // `words` (each in search form, QueryWords), oldest first: those found
    // by the index and those whose search form is still to be made, as of
    // one moment.
    DWORD FindMatches(const std::vector<std::wstring>& words, RecordId from, RecordId through,
                      std::vector<RecordId>* ids);

private:
    DWORD Connect();
    void Disconnect();

    std::wstring path;
    sqlite3* db;
    sqlite3_stmt* readOne; // kept prepared: the list reads a few rows at a time

    HistoryReader(const HistoryReader&);
    HistoryReader& operator=(const HistoryReader&);
};
