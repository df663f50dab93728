/*
 * Maps inbox records to and from rows of the records table. BindRecord fills an insert's
 * parameters and ReadRecord reads a select's columns, both by the Column enum, so the statements'
 * columns must follow that order. The arrival is stored as UTC milliseconds plus a whole-minute
 * offset; texts are stored as raw UTF-16 bytes. An unreadable reason in the fixed words is stored
 * as a kind and a code page, and is rebuilt into the same words on reading. Values that a later
 * version might write are read back as the most cautious state, and SQLite results are turned into
 * Windows errors through SqliteError.
 */
#include "record_row.h"

#include <new>

#include "datagram.h"
#include "sqlite_calls.h"
#include "trust_crypto.h"

namespace {

// FILETIME ticks are 100 nanoseconds, so a millisecond is 10,000 ticks.
const LONGLONG TICKS_PER_MILLISECOND = 10000;
const LONGLONG TICKS_PER_MINUTE = 60 * 1000 * TICKS_PER_MILLISECOND;

// Each enumerator is a 0-based column index for reading, and that index plus 1 is the insert
// parameter's number.
enum Column {
    COLUMN_ID,
    COLUMN_ARRIVAL_UTC,
    COLUMN_UTC_OFFSET,
    COLUMN_SIZE,
    COLUMN_READABLE,
    COLUMN_TEXT,
    COLUMN_REASON,
    COLUMN_REASON_CODE_PAGE,
    COLUMN_ORIGIN,
    COLUMN_SENDER_COMPUTER,
    COLUMN_SENDER_USER,
    COLUMN_SENDER_ADDRESS,
    COLUMN_OUTGOING,
    COLUMN_REPLY_OUTCOME,
    COLUMN_NOT_KEPT,
    COLUMN_LAST_UTC,
    COLUMN_SENDER_KEY,
    COLUMN_SENDER_TRUST,
};

// Only a key of a key's size is kept or read back; any other reads as unsigned.
const size_t SENDER_KEY_BYTES = PUBLIC_KEY_SIZE;

LONGLONG Ticks(const SYSTEMTIME& time)
{
    FILETIME file = {};
    // A time that cannot be converted gives 0 ticks.
    if (!SystemTimeToFileTime(&time, &file))
        return 0;
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
}

SYSTEMTIME TimeAt(LONGLONG ticks)
{
    // The tick count is split into the low and high 32-bit halves of a FILETIME.
    FILETIME file = {static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<ULONGLONG>(ticks) >> 32)};
    SYSTEMTIME time = {};
    FileTimeToSystemTime(&file, &time);
    return time;
}

// The local arrival as UTC milliseconds and the offset in minutes that gives
// it back exactly; a local time the time zone cannot convert keeps offset 0.
void SplitArrival(const SYSTEMTIME& local, LONGLONG* utcMs, LONGLONG* offsetMinutes)
{
    SYSTEMTIME utc = {};
    const LONGLONG localTicks = Ticks(local);
    LONGLONG utcTicks = localTicks;
    // If the conversion fails, utcTicks stays equal to the local ticks, so the offset comes out as
    // 0.
    if (TzSpecificLocalTimeToSystemTime(NULL, &local, &utc))
        utcTicks = Ticks(utc);
    *offsetMinutes = (localTicks - utcTicks) / TICKS_PER_MINUTE;
    *utcMs = (localTicks - *offsetMinutes * TICKS_PER_MINUTE) / TICKS_PER_MILLISECOND;
}

int BindText(sqlite3_stmt* insert, int parameter, const std::wstring& text)
{
    // The bytes are bound without a terminator, and SQLITE_TRANSIENT makes SQLite copy them before
    // the string can go away.
    return sqlite3_bind_blob(insert, parameter, text.data(), static_cast<int>(text.size() * sizeof(wchar_t)),
                             SQLITE_TRANSIENT);
}

std::wstring ColumnText(sqlite3_stmt* select, int column)
{
    const void* bytes = sqlite3_column_blob(select, column);
    return WideFrom(bytes, sqlite3_column_bytes(select, column));
}

int BindSenderKey(sqlite3_stmt* insert, int parameter, const std::string& key)
{
    // A key of any other length, empty included, is stored as NULL.
    if (key.size() != SENDER_KEY_BYTES)
        return sqlite3_bind_null(insert, parameter);
    return sqlite3_bind_blob(insert, parameter, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

// A number of a later version, or a signed state without its key, reads as
// the most cautious state: a changed key is never shown as verified.
SenderTrust SenderTrustFrom(int number, const std::string& key)
{
    // A trust of 1 or 2 with a full key is kept as it is; any other nonzero number, such as 7,
    // becomes KEY_CHANGED; any number without a full key becomes UNSIGNED.
    if (number == TRUST_UNSIGNED || key.size() != SENDER_KEY_BYTES)
        return TRUST_UNSIGNED;
    return number == TRUST_VERIFIED || number == TRUST_NEW_SENDER ? static_cast<SenderTrust>(number)
                                                                  : TRUST_KEY_CHANGED;
}

// A number of a later version reads as the most cautious outcome: not known to be received.
ReplyOutcome ReplyOutcomeFrom(int number)
{
    // An unknown number, such as 4, reads as no answer, never as received.
    return number >= REPLY_SENDING && number <= REPLY_NOT_SENT ? static_cast<ReplyOutcome>(number) : REPLY_NO_ANSWER;
}

} // namespace

LONGLONG ArrivalUtcMs(const SYSTEMTIME& local)
{
    LONGLONG utcMs = 0;
    LONGLONG offsetMinutes = 0;
    SplitArrival(local, &utcMs, &offsetMinutes);
    return utcMs;
}

int BindRecord(sqlite3_stmt* insert, const KeptRecord& kept)
{
    const InboxRecord& record = kept.record;
    LONGLONG utcMs = 0;
    LONGLONG offsetMinutes = 0;
    SplitArrival(record.arrival, &utcMs, &offsetMinutes);
    // A reason in the words UnreadableReason writes is kept as its kind;
    // any other (an older history's) as its words.
    DWORD codePage = 0;
    // wordsKept is true when the record is readable or when its reason is not in the fixed words;
    // only then is the text column filled, and otherwise the kind and code page stand for the
    // reason.
    const DatagramKind reason = record.readable ? DATAGRAM_TEXT : UnreadableKind(record.text, &codePage);
    const bool wordsKept = record.readable || reason == DATAGRAM_TEXT;
    // Every bind runs in list order, and the loop below returns the first failure.
    const int results[] = {
        sqlite3_bind_int64(insert, COLUMN_ID + 1, static_cast<sqlite3_int64>(kept.id)),
        sqlite3_bind_int64(insert, COLUMN_ARRIVAL_UTC + 1, utcMs),
        sqlite3_bind_int64(insert, COLUMN_UTC_OFFSET + 1, offsetMinutes),
        sqlite3_bind_int64(insert, COLUMN_SIZE + 1, record.size),
        sqlite3_bind_int(insert, COLUMN_READABLE + 1, record.readable ? 1 : 0),
        wordsKept ? BindText(insert, COLUMN_TEXT + 1, record.text) : sqlite3_bind_null(insert, COLUMN_TEXT + 1),
        sqlite3_bind_int(insert, COLUMN_REASON + 1, reason),
        sqlite3_bind_int64(insert, COLUMN_REASON_CODE_PAGE + 1, codePage),
        sqlite3_bind_int(insert, COLUMN_ORIGIN + 1, record.origin),
        BindWide(insert, COLUMN_SENDER_COMPUTER + 1, record.senderComputer),
        BindWide(insert, COLUMN_SENDER_USER + 1, record.senderUser),
        BindWide(insert, COLUMN_SENDER_ADDRESS + 1, record.senderAddress),
        sqlite3_bind_int(insert, COLUMN_OUTGOING + 1, record.outgoing ? 1 : 0),
        sqlite3_bind_int(insert, COLUMN_REPLY_OUTCOME + 1, record.outcome),
        sqlite3_bind_int64(insert, COLUMN_NOT_KEPT + 1, record.notKept),
        record.notKept > 0 ? sqlite3_bind_int64(insert, COLUMN_LAST_UTC + 1, ArrivalUtcMs(record.lastArrival))
                           : sqlite3_bind_null(insert, COLUMN_LAST_UTC + 1),
        BindSenderKey(insert, COLUMN_SENDER_KEY + 1, record.senderKey),
        sqlite3_bind_int(insert, COLUMN_SENDER_TRUST + 1, record.senderKey.size() == SENDER_KEY_BYTES ? record.trust
                                                                                                       : TRUST_UNSIGNED),
    };
    for (int result : results) {
        if (result != SQLITE_OK)
            return result;
    }
    return SQLITE_OK;
}

DWORD InsertRecords(sqlite3* db, const std::vector<KeptRecord>& records)
{
    // One prepared statement is reused and reset after each row. A failure stops the loop, but
    // rows stepped before it are not undone here.
    Statement insert(db, "INSERT INTO records(" RECORD_COLUMNS ") VALUES(" RECORD_PARAMETERS ")");
    if (insert.Prepared() != ERROR_SUCCESS)
        return insert.Prepared();
    for (const KeptRecord& record : records) {
        int result = BindRecord(*insert, record);
        // A bind failure skips the step; any result other than SQLITE_DONE goes to SqliteError.
        if (result == SQLITE_OK)
            result = insert.Step();
        if (result != SQLITE_DONE)
            return SqliteError(db, result);
        insert.Reset();
    }
    return ERROR_SUCCESS;
}

KeptRecord ReadRecord(sqlite3_stmt* select)
{
    KeptRecord kept = {};
    kept.id = static_cast<RecordId>(sqlite3_column_int64(select, COLUMN_ID));
    InboxRecord& record = kept.record;
    const LONGLONG utcMs = sqlite3_column_int64(select, COLUMN_ARRIVAL_UTC);
    const LONGLONG offsetMinutes = sqlite3_column_int64(select, COLUMN_UTC_OFFSET);
    // The local arrival is rebuilt as UTC plus the stored offset, reversing SplitArrival.
    record.arrival = TimeAt(utcMs * TICKS_PER_MILLISECOND + offsetMinutes * TICKS_PER_MINUTE);
    record.size = static_cast<DWORD>(sqlite3_column_int64(select, COLUMN_SIZE));
    record.readable = sqlite3_column_int(select, COLUMN_READABLE) != 0;
    const DatagramKind reason = static_cast<DatagramKind>(sqlite3_column_int(select, COLUMN_REASON));
    // This mirrors BindRecord: the text column is read only where the words were stored.
    if (record.readable || reason == DATAGRAM_TEXT) {
        record.text = ColumnText(select, COLUMN_TEXT);
    } else {
        // The reason is rebuilt from its kind and code page by UnreadableReason, so it has the
        // fixed words again.
        const DecodedDatagram datagram = {reason, record.size, 0,
                                          static_cast<DWORD>(sqlite3_column_int64(select, COLUMN_REASON_CODE_PAGE)),
                                          std::wstring()};
        record.text = UnreadableReason(datagram);
    }
    // Any origin number other than direct reads as mailslot.
    record.origin = sqlite3_column_int(select, COLUMN_ORIGIN) == ORIGIN_DIRECT ? ORIGIN_DIRECT : ORIGIN_MAILSLOT;
    record.senderComputer = ColumnWide(select, COLUMN_SENDER_COMPUTER);
    record.senderUser = ColumnWide(select, COLUMN_SENDER_USER);
    record.senderAddress = ColumnWide(select, COLUMN_SENDER_ADDRESS);
    record.outgoing = sqlite3_column_int(select, COLUMN_OUTGOING) != 0;
    record.outcome = ReplyOutcomeFrom(sqlite3_column_int(select, COLUMN_REPLY_OUTCOME));
    record.notKept = static_cast<DWORD>(sqlite3_column_int64(select, COLUMN_NOT_KEPT));
    if (record.notKept > 0)
        record.lastArrival = TimeAt(sqlite3_column_int64(select, COLUMN_LAST_UTC) * TICKS_PER_MILLISECOND
                                    + offsetMinutes * TICKS_PER_MINUTE);
    const void* key = sqlite3_column_blob(select, COLUMN_SENDER_KEY);
    // The key is taken only when it is exactly key-sized; otherwise it stays empty, and
    // SenderTrustFrom then reads the record as unsigned.
    if (key && sqlite3_column_bytes(select, COLUMN_SENDER_KEY) == static_cast<int>(SENDER_KEY_BYTES))
        record.senderKey.assign(static_cast<const char*>(key), SENDER_KEY_BYTES);
    record.trust = SenderTrustFrom(sqlite3_column_int(select, COLUMN_SENDER_TRUST), record.senderKey);
    return kept;
}

DWORD ReadRecords(sqlite3* db, sqlite3_stmt* select, std::vector<KeptRecord>* records)
{
    int result = SQLITE_ROW;
    try {
        // The loop ends at the first result that is not a row; that result, SQLITE_DONE at a
        // normal end, goes to SqliteError.
        while ((result = sqlite3_step(select)) == SQLITE_ROW)
            records->push_back(ReadRecord(select));
    } catch (const std::bad_alloc&) {
        // On running out of memory, the rows read so far stay in `records`, and the statement is
        // left where it stopped.
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return SqliteError(db, result);
}

DWORD ReadIds(sqlite3* db, sqlite3_stmt* select, std::vector<RecordId>* ids)
{
    int result = SQLITE_ROW;
    try {
        while ((result = sqlite3_step(select)) == SQLITE_ROW)
            ids->push_back(static_cast<RecordId>(sqlite3_column_int64(select, 0)));
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return SqliteError(db, result);
}
