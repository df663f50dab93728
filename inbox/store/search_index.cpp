// The history's search index: the search forms made on the keeper's thread,
// and the records found by them (history_store.h, search_index.h).
#include "search_index.h"

#include "history_store.h"

#include <algorithm>
#include <climits>
#include <new>

#include "history_schema.h"
#include "record_row.h"
#include "scoped_lock.h"
#include "sqlite_calls.h"
#include "text_search.h"

namespace {

// Search forms are made this many records at a time, the lock let go while
// they are folded.
const int FORMS_PER_STEP = 100;
// The trigram index finds words of at least this many characters.
const size_t TRIGRAM = 3;

size_t Characters(const std::wstring& word)
{
    size_t count = 0;
    for (wchar_t c : word)
        count += c >= 0xDC00 && c <= 0xDFFF ? 0 : 1;
    return count;
}

// A word as an FTS5 string: in double quotes, each quote doubled.
std::wstring Quoted(const std::wstring& word)
{
    std::wstring quoted = L"\"";
    for (wchar_t c : word)
        quoted += c == L'"' ? std::wstring(L"\"\"") : std::wstring(1, c);
    return quoted + L"\"";
}

// Conditions first through last - 1, joined by AND as a balanced tree:
// SQLite's parser nests a plain chain one level per AND, and refuses an
// expression deeper than 1,000 (a search of that many words).
std::string AllOf(const std::vector<std::string>& conditions, size_t first, size_t last)
{
    if (last - first == 1)
        return conditions[first];
    const size_t middle = first + (last - first) / 2;
    return "(" + AllOf(conditions, first, middle) + " AND " + AllOf(conditions, middle, last) + ")";
}

// The index narrows the records to those with every long word's trigrams;
// each word is then looked for in the form itself, as a plain scan would.
// Only the records from ?1 through ?2: the index is read for them alone. A
// word is a parameter of its own: the search box holds at most
// MAX_QUERY_LENGTH characters, so far fewer words than SQLite's 32,766
// parameters.
std::string MatchesQuery(const std::vector<std::wstring>& words, std::wstring* match)
{
    for (const std::wstring& word : words) {
        if (Characters(word) < TRIGRAM)
            continue;
        *match += (match->empty() ? L"" : L" AND ") + Quoted(word);
    }
    int parameter = 3;
    std::string sql = match->empty()
        ? "SELECT id FROM records WHERE id BETWEEN ?1 AND ?2 AND records.search_form IS NOT NULL"
        : "SELECT id FROM search CROSS JOIN records ON id = search.rowid WHERE search MATCH ?"
            + std::to_string(parameter++) + " AND search.rowid BETWEEN ?1 AND ?2 AND records.search_form IS NOT NULL";
    std::vector<std::string> each;
    for (size_t k = 0; k < words.size(); ++k)
        each.push_back("instr(records.search_form, ?" + std::to_string(parameter++) + ") > 0");
    if (!each.empty())
        sql += " AND " + AllOf(each, 0, each.size());
    return sql + " ORDER BY id";
}

} // namespace

DWORD HistoryStore::CheckSearchLocaleLocked()
{
    const sqlite3_int64 locale = GetUserDefaultLCID();
    sqlite3_int64 foldedFor = 0;
    DWORD error = QueryNumber(db, "SELECT value FROM facts WHERE name = '" FACT_SEARCH_LOCALE "'", &foldedFor, 0);
    if (error != ERROR_SUCCESS || foldedFor == locale)
        return error;
    error = Execute(db, "BEGIN IMMEDIATE");
    if (error != ERROR_SUCCESS)
        return error;
    Statement remember(db, "INSERT OR REPLACE INTO facts(name, value) VALUES('" FACT_SEARCH_LOCALE "', ?1)");
    error = remember.Prepared();
    if (error == ERROR_SUCCESS)
        error = Execute(db, "UPDATE records SET search_form = NULL WHERE search_form IS NOT NULL");
    if (error == ERROR_SUCCESS) {
        sqlite3_bind_int64(*remember, 1, locale);
        const int result = remember.Step();
        error = result == SQLITE_DONE ? ERROR_SUCCESS : SqliteError(db, result);
    }
    if (error == ERROR_SUCCESS)
        error = Execute(db, "COMMIT");
    if (error != ERROR_SUCCESS)
        Execute(db, "ROLLBACK");
    return error;
}

DWORD HistoryStore::MakeSearchForms()
{
    std::vector<KeptRecord> missing;
    {
        ScopedLock hold(&lock);
        if (!db)
            return ERROR_SUCCESS;
        // The user may have changed the locale since: then every form is made again.
        DWORD error = CheckSearchLocaleLocked();
        if (error == ERROR_SUCCESS)
            error = ReadMissingFormsLocked(&missing);
        if (error != ERROR_SUCCESS || missing.empty())
            return error;
    }
    std::vector<std::wstring> forms;
    try {
        for (const KeptRecord& kept : missing)
            forms.push_back(SearchForm(SearchedText(kept.record)));
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    ScopedLock hold(&lock);
    const DWORD error = db ? WriteFormsLocked(missing, forms) : ERROR_SUCCESS;
    return error == ERROR_SUCCESS ? ERROR_MORE_DATA : error;
}

DWORD HistoryStore::ReadMissingFormsLocked(std::vector<KeptRecord>* missing)
{
    Statement select(db, "SELECT " RECORD_COLUMNS " FROM records WHERE search_form IS NULL ORDER BY id LIMIT ?1");
    if (select.Prepared() != ERROR_SUCCESS)
        return select.Prepared();
    sqlite3_bind_int(*select, 1, FORMS_PER_STEP);
    return ReadRecords(db, *select, missing);
}

// Only where no form was made meanwhile: a record deleted or folded again since stays as it is.
DWORD HistoryStore::WriteFormsLocked(const std::vector<KeptRecord>& records, const std::vector<std::wstring>& forms)
{
    DWORD error = Execute(db, "BEGIN IMMEDIATE");
    if (error != ERROR_SUCCESS)
        return error;
    Statement update(db, "UPDATE records SET search_form = ?2 WHERE id = ?1 AND search_form IS NULL");
    error = update.Prepared();
    for (size_t k = 0; error == ERROR_SUCCESS && k < records.size(); ++k) {
        sqlite3_bind_int64(*update, 1, static_cast<sqlite3_int64>(records[k].id));
        BindWide(*update, 2, forms[k]);
        const int result = update.Step();
        error = result == SQLITE_DONE ? update.Reset() : SqliteError(db, result);
    }
    if (error == ERROR_SUCCESS)
        error = Execute(db, "COMMIT");
    if (error != ERROR_SUCCESS)
        Execute(db, "ROLLBACK");
    return error;
}

// Taking each record's trigrams out of the index one at a time makes emptying
// a full history take long; instead the records and the index are swapped for
// new ones holding what stays (arrivals since the command), when fewer stay
// than go.
DWORD HistoryStore::DeleteThroughLocked(RecordId id)
{
    if (FewerStayThanGoLocked(id)) {
        const DWORD swapped = SwapClearedLocked(id);
        if (swapped != ERROR_ALREADY_EXISTS)
            return swapped;
    }
    return DeleteLocked("DELETE FROM records WHERE id <= ?1", static_cast<LONGLONG>(id));
}

bool HistoryStore::FewerStayThanGoLocked(RecordId id)
{
    Statement count(db, "SELECT count(*) FROM records WHERE id > ?1");
    if (count.Prepared() != ERROR_SUCCESS)
        return false;
    sqlite3_bind_int64(*count, 1, static_cast<sqlite3_int64>(id));
    if (count.Step() != SQLITE_ROW)
        return false;
    const size_t staying = static_cast<size_t>(sqlite3_column_int64(*count, 0));
    return staying < stored - std::min(stored, staying);
}

DWORD HistoryStore::FindMatches(const std::vector<std::wstring>& words, std::vector<RecordId>* ids)
{
    ids->clear();
    ScopedLock hold(&lock);
    if (!db)
        return ERROR_NOT_READY;
    return FindIndexedMatches(db, words, 1, LLONG_MAX, ids);
}

DWORD FindIndexedMatches(sqlite3* db, const std::vector<std::wstring>& words, RecordId from, RecordId through,
                         std::vector<RecordId>* ids)
{
    std::wstring match;
    Statement select(db, MatchesQuery(words, &match).c_str());
    if (select.Prepared() != ERROR_SUCCESS)
        return select.Prepared();
    sqlite3_bind_int64(*select, 1, static_cast<sqlite3_int64>(from));
    sqlite3_bind_int64(*select, 2, static_cast<sqlite3_int64>(through));
    int parameter = 3;
    if (!match.empty())
        BindWide(*select, parameter++, match);
    for (const std::wstring& word : words)
        BindWide(*select, parameter++, word);
    return ReadIds(db, *select, ids);
}

// Read and folded a piece at a time, so that a history without any search
// form yet never needs all its texts in memory at once.
DWORD FindUnindexedMatches(sqlite3* db, const std::vector<std::wstring>& words, RecordId from, RecordId through,
                           std::vector<RecordId>* ids)
{
    Statement select(db, "SELECT " RECORD_COLUMNS " FROM records WHERE search_form IS NULL AND id >= ?1 AND id <= ?3"
                         " ORDER BY id LIMIT ?2");
    if (select.Prepared() != ERROR_SUCCESS)
        return select.Prepared();
    RecordId after = from;
    try {
        for (;;) {
            std::vector<KeptRecord> piece;
            sqlite3_bind_int64(*select, 1, static_cast<sqlite3_int64>(after));
            sqlite3_bind_int(*select, 2, FORMS_PER_STEP);
            sqlite3_bind_int64(*select, 3, static_cast<sqlite3_int64>(through));
            const DWORD error = ReadRecords(db, *select, &piece);
            select.Reset();
            if (error != ERROR_SUCCESS || piece.empty())
                return error;
            for (const KeptRecord& kept : piece) {
                if (ContainsEveryWord(SearchForm(SearchedText(kept.record)), words))
                    ids->push_back(kept.id);
            }
            after = piece.back().id + 1;
        }
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}
