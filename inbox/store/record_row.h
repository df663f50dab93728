// One record as a row of the `records` table (history_schema.h): the arrival
// as UTC with the local offset, the text as it arrived (UTF-16, so that any
// character is kept), an unreadable datagram's reason as its kind and
// number, not as words.
#pragma once

#include <sqlite3.h>

#include <vector>

#include "inbox_record.h"

// The columns, in the order InsertRecord binds and ReadRecord reads them.
#define RECORD_COLUMNS                                                                                        \
    "id, arrival_utc, utc_offset_minutes, size, readable, text, reason, reason_code_page, origin, "        \
    "sender_computer, sender_user, sender_address, outgoing, reply_outcome, not_kept, last_utc, sender_key, "   \
    "sender_trust"
#define RECORD_PARAMETERS "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18"

// A local time as the history keeps it: milliseconds since 1601-01-01 UTC.
LONGLONG ArrivalUtcMs(const SYSTEMTIME& local);

// Binds the record to an INSERT of RECORD_COLUMNS; a SQLite result.
int BindRecord(sqlite3_stmt* insert, const KeptRecord& record);
// Inserts the records, their ids kept, in the transaction the caller holds.
DWORD InsertRecords(sqlite3* db, const std::vector<KeptRecord>& records);
// The record in the current row of a SELECT of RECORD_COLUMNS.
KeptRecord ReadRecord(sqlite3_stmt* select);
// Every row of a prepared SELECT of RECORD_COLUMNS, appended to `records`;
// a Win32 error code.
DWORD ReadRecords(sqlite3* db, sqlite3_stmt* select, std::vector<KeptRecord>* records);
// The first column of every row of a prepared SELECT, as record ids,
// appended to `ids`; a Win32 error code.
DWORD ReadIds(sqlite3* db, sqlite3_stmt* select, std::vector<RecordId>* ids);
