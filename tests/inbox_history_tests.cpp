// The inbox's history as a library: the record format read back exactly,
// the old history file moved into the database, records that wait while the
// database cannot be written, the bound on its size, damage, and deleting
// and clearing.
#include <windows.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string.h>

#include <string>
#include <vector>

#include "history_export.h"
#include "history_import.h"
#include "history_reader.h"
#include "history_store.h"
#include "history_format.h"
#include "history_keeper.h"
#include "file_bytes.h"
#include "history_parser.h"
#include "import_patch.h"
#include "history_view.h"
#include "record_list.h"
#include "remote_window.h"
#include "stored_history.h"
#include "text_search.h"
#include "utf8.h"

namespace {

InboxRecord Text(const std::wstring& text, WORD second = 7)
{
    InboxRecord record = {};
    record.arrival = SYSTEMTIME{2026, 12, 6, 12, 14, 35, second, 123};
    record.size = 8 + static_cast<DWORD>(text.size());
    record.readable = true;
    record.text = text;
    return record;
}

// ---- the history format --------------------------------------------------------

InboxRecord Record(WORD second, const std::wstring& text, bool readable = true, DWORD size = 0)
{
    InboxRecord record = {};
    record.arrival.wYear = 2026;
    record.arrival.wMonth = 12;
    record.arrival.wDay = 12;
    record.arrival.wHour = 14;
    record.arrival.wMinute = 35;
    record.arrival.wSecond = second;
    record.arrival.wMilliseconds = 123;
    record.readable = readable;
    record.text = text;
    record.size = size ? size : static_cast<DWORD>(text.size() + 8);
    return record;
}

// A reply sent from here to PC-12\anna at 192.168.1.20.
InboxRecord ReplyTo(WORD second, const std::wstring& text, ReplyOutcome outcome)
{
    InboxRecord record = Record(second, text);
    record.origin = ORIGIN_DIRECT;
    record.senderAddress = L"192.168.1.20";
    record.senderComputer = L"PC-12";
    record.senderUser = L"anna";
    record.outgoing = true;
    record.outcome = outcome;
    return record;
}

void ExpectSame(const InboxRecord& expected, const InboxRecord& actual)
{
    EXPECT_EQ(0, memcmp(&expected.arrival, &actual.arrival, sizeof expected.arrival));
    EXPECT_EQ(expected.size, actual.size);
    EXPECT_EQ(expected.readable, actual.readable);
    EXPECT_EQ(expected.text, actual.text);
}

TEST(HistoryFormat, ReadsAsAPersonWouldWriteIt)
{
    EXPECT_EQ("--- 2026-12-12 14:35:01.123 | 10 bytes | reply to 192.168.1.20 | PC-12 | anna | no answer | 1 line\r\n"
              "  ok\r\n\r\n",
              FormatHistoryRecord(ReplyTo(1, L"ok", REPLY_NO_ANSWER)));
    EXPECT_EQ("--- 2026-12-12 14:35:07.123 | 19 bytes | 2 lines\r\n  Hello\r\n  world\r\n\r\n",
              FormatHistoryRecord(Record(7, L"Hello\r\nworld", true, 19)));
    EXPECT_EQ("--- 2026-12-12 14:35:08.123 | 1 byte | unreadable: too short\r\n\r\n",
              FormatHistoryRecord(Record(8, L"too short", false, 1)));
    EXPECT_EQ("--- 2026-12-12 14:35:09.123 | 8 bytes | 0 lines\r\n\r\n", FormatHistoryRecord(Record(9, L"", true, 8)));
}

TEST(HistoryFormat, ATextCannotForgeARecord)
{
    const InboxRecord forger = Record(7, L"x\n--- 2026-12-12 14:35:07.123 | 9 bytes | 1 line\n  y\n");
    const std::vector<InboxRecord> back = ParseHistory(FormatHistoryRecord(forger), 10);
    ASSERT_EQ(1u, back.size());
    EXPECT_EQ(forger.text, back[0].text);
}

TEST(HistoryFormat, RecordsComeBackAsTheyWereWritten)
{
    const std::vector<InboxRecord> written = {
        Record(1, L"one"),
        Record(2, L"Gr\x00FC\x00DF" L"e\r\n\r\n\tindented \xD83D\xDE00"),
        Record(3, L"code page 1252, not UTF-8 (65001)", false, 12),
        Record(4, L""),
        Record(5, L"trailing line break\r\n"),
    };
    std::string bytes;
    for (const InboxRecord& record : written)
        bytes += FormatHistoryRecord(record);
    const std::vector<InboxRecord> back = ParseHistory(bytes, 10);
    ASSERT_EQ(written.size(), back.size());
    for (size_t i = 0; i < written.size(); ++i)
        ExpectSame(written[i], back[i]);
}

TEST(HistoryFormat, KeepsOnlyTheLatest)
{
    std::string bytes;
    for (WORD second = 0; second < 30; ++second)
        bytes += FormatHistoryRecord(Record(second, L"text " + std::to_wstring(second)));
    const std::vector<InboxRecord> back = ParseHistory(bytes, 5);
    ASSERT_EQ(5u, back.size());
    EXPECT_EQ(L"text 25", back.front().text);
    EXPECT_EQ(L"text 29", back.back().text);
}

struct DamageCase {
    const char* name;
    std::string damage; // put between two good records
};

void PrintTo(const DamageCase& param, std::ostream* out)
{
    *out << param.name;
}

class DamagedHistoryCases : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedHistoryCases, SkipTheDamageAndKeepTheRest)
{
    const std::string bytes = FormatHistoryRecord(Record(1, L"before")) + GetParam().damage
        + FormatHistoryRecord(Record(2, L"after"));
    const std::vector<InboxRecord> back = ParseHistory(bytes, 10);
    ASSERT_EQ(2u, back.size());
    EXPECT_EQ(L"before", back[0].text);
    EXPECT_EQ(L"after", back[1].text);
}

const DamageCase kDamageCases[] = {
    {"Garbage", std::string("\xFF\xFE garbage \x00\x01\r\n", 15)},
    {"TooFewLines", "--- 2026-12-12 14:35:07.123 | 9 bytes | 3 lines\r\n  a\r\n\r\n"},
    {"TooManyLines", "--- 2026-12-12 14:35:07.123 | 9 bytes | 1 line\r\n  a\r\n  b\r\n\r\n"},
    {"LineWithoutIndent", "--- 2026-12-12 14:35:07.123 | 9 bytes | 1 line\r\na\r\n\r\n"},
    {"InvalidUtf8InText", "--- 2026-12-12 14:35:07.123 | 9 bytes | 1 line\r\n  \xC0\xAF\r\n\r\n"},
    {"BadMonth", "--- 2026-13-12 14:35:07.123 | 9 bytes | 1 line\r\n  a\r\n\r\n"},
    {"HugeSize", "--- 2026-12-12 14:35:07.123 | 999999999 bytes | 1 line\r\n  a\r\n\r\n"},
    {"HugeLineCount", "--- 2026-12-12 14:35:07.123 | 9 bytes | 4000000000 lines\r\n  a\r\n\r\n"},
    {"EmptyReason", "--- 2026-12-12 14:35:07.123 | 9 bytes | unreadable: \r\n\r\n"},
    {"HeaderCutShort", "--- 2026-12-12 14:3\r\n"},
    {"NotEndedByAnEmptyLine", "--- 2026-12-12 14:35:07.123 | 9 bytes | 1 line\r\n  a\r\nx\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DamagedHistoryCases, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

TEST(HistoryFormat, ARecordCutOffAtTheEndIsSkipped)
{
    const std::string whole = FormatHistoryRecord(Record(1, L"kept")) + FormatHistoryRecord(Record(2, L"cut\nhere"));
    for (size_t cut = 1; cut < FormatHistoryRecord(Record(2, L"cut\nhere")).size(); ++cut) {
        const std::vector<InboxRecord> back = ParseHistory(whole.substr(0, whole.size() - cut), 10);
        ASSERT_EQ(1u, back.size()) << "cut by " << cut;
        EXPECT_EQ(L"kept", back[0].text);
    }
}

// A file changed by hand may hold raw controls: they are read as they are,
// and shown as symbols like any text.
TEST(HistoryFormat, RawControlsFromTheFileAreShownAsSymbols)
{
    const std::string bytes = "--- 2026-12-12 14:35:07.123 | 12 bytes | 1 line\r\n  a\xE2\x80\xAE" "b\x1B\r\n\r\n";
    const std::vector<InboxRecord> back = ParseHistory(bytes, 10);
    ASSERT_EQ(1u, back.size());
    EXPECT_EQ(L"a\x202E" L"b\x1B", back[0].text);
    EXPECT_EQ(L"a[U+202E]b\x241B", Summary(back[0]));
}

// An unreadable record keeps its reason in the history's fixed words; the
// list says it from the string table, with one byte counted as one. A
// reason of another wording is shown as it is, made visible.
TEST(HistoryFormat, AnUnreadableRecordIsListedWithItsReasonFromTheStringTable)
{
    const struct {
        const char* reason;
        DWORD size;
        const wchar_t* listed;
    } cases[] = {
        {"too short for a text message (at least 8 bytes)", 1,
         L"Unreadable, 1 byte: too short for a text message (at least 8 bytes)"},
        {"code page 1252, not UTF-8 (65001)", 12, L"Unreadable, 12 bytes: code page 1252, not UTF-8 (65001)"},
        {"larger than any text Scrivlet sends (at most 431 bytes)", 2008,
         L"Unreadable, 2008 bytes: larger than any text Scrivlet sends (at most 431 bytes)"},
        {"the text is not valid UTF-8", 13, L"Unreadable, 13 bytes: the text is not valid UTF-8"},
        {"too short [U+202E]", 9, L"Unreadable, 9 bytes: too short [U+202E]"},
    };
    for (const auto& c : cases) {
        const std::string bytes = "--- 2026-12-12 14:35:07.123 | " + std::to_string(c.size)
            + (c.size == 1 ? " byte" : " bytes") + " | unreadable: " + c.reason + "\r\n\r\n";
        const std::vector<InboxRecord> back = ParseHistory(bytes, 10);
        ASSERT_EQ(1u, back.size()) << c.reason;
        EXPECT_EQ(c.listed, Summary(back[0])) << c.reason;
        EXPECT_EQ(0u, FullText(back[0]).find(std::wstring(c.listed) + L".\r\nAnyone on the network")) << c.reason;
        EXPECT_EQ(bytes, FormatHistoryRecord(back[0])) << "the history keeps the reason as it was";
    }
}

struct RoundTripCase {
    const char* name;
    std::wstring text;
};

const RoundTripCase kRoundTrips[] = {
    {"Plain", L"Hello"},
    {"CrLfAndLfKeptApart", L"one\r\ntwo\nthree"},
    {"EndsWithABreak", L"line\r\n"},
    {"EndsWithALf", L"line\n"},
    {"OnlyBreaks", L"\r\n\n\r\n"},
    {"LoneCarriageReturns", L"over\rwrite\r"},
    {"TheOverrideAndItsCode", L"\x202E" L"txt.exe and [U+202E]txt.exe"},
    {"EscapeAndPictureOfEscape", L"\x1B[1m and \x241B[1m"},
    {"ForgedHeadingInside", L"a\r\n--- 2030-01-01 00:00:00.000 | 9 bytes | 1 line\r\n  x\r\n"},
    {"TagsCarryingAHiddenMessage", L"hi\xDB40\xDC48\xDB40\xDC49"},
    {"NulAndDelete", std::wstring(L"a\0b\x7F", 4)},
    {"Brackets", L"[ [U [U+ [U+00 ]"},
};

class HistoryRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(HistoryRoundTrip, ReadsBackTheTextAsItArrived)
{
    const InboxRecord written = Text(GetParam().text);
    const std::string bytes = FormatHistoryRecord(written);
    const std::vector<InboxRecord> read = ParseHistory(bytes, 10);
    ASSERT_EQ(1u, read.size()) << bytes;
    EXPECT_EQ(written.text, read[0].text) << bytes;
    EXPECT_EQ(written.size, read[0].size);
    EXPECT_EQ(123, read[0].arrival.wMilliseconds);
    // Safe in any editor or console: no control but the line breaks, no
    // record heading made by the text.
    for (unsigned char c : bytes)
        EXPECT_TRUE(c >= 0x20 || c == '\r' || c == '\n') << "byte " << static_cast<int>(c) << " in " << bytes;
    EXPECT_EQ(0u, bytes.find("--- "));
    EXPECT_EQ(std::string::npos, bytes.find("\n--- ")) << bytes;
    EXPECT_EQ(std::string::npos, bytes.find("\xE2\x80\xAE")) << "no raw override in the file";
}

INSTANTIATE_TEST_SUITE_P(Texts, HistoryRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST(HistoryFormat, RecordsWrittenByTheEarlierVersionStayReadable)
{
    // Written as the visible form, every break as CR LF.
    const std::string earlier = "--- 2026-12-06 11:09:01.000 | 30 bytes | 2 lines\r\n"
                                "  \xE2\x90\x9B[1mURGENT [U+202E]txt\r\n"
                                "  second\r\n"
                                "\r\n";
    const std::vector<InboxRecord> read = ParseHistory(earlier, 10);
    ASSERT_EQ(1u, read.size());
    EXPECT_EQ(L"\x241B[1mURGENT \x202Etxt\r\nsecond", read[0].text);
}

TEST(HistoryFormat, TellsWhereEachRecordIsAndWhatIsUnfinished)
{
    const std::string first = FormatHistoryRecord(Text(L"first"));
    const std::string second = FormatHistoryRecord(Text(L"second\r\nline"));
    const std::string bytes = first + "damaged line\r\n" + second;
    std::vector<ParsedRecord> parsed;
    EXPECT_EQ(bytes.size(), ParseHistoryRecords(bytes, false, &parsed));
    ASSERT_EQ(2u, parsed.size());
    EXPECT_EQ(0u, parsed[0].offset);
    EXPECT_EQ(first.size(), parsed[0].length);
    EXPECT_EQ(first.size() + 14, parsed[1].offset);
    EXPECT_EQ(second.size(), parsed[1].length);

    // Cut in the middle of the second record: what is not whole is left for later.
    parsed.clear();
    const std::string cut = bytes.substr(0, bytes.size() - 6);
    EXPECT_EQ(first.size() + 14, ParseHistoryRecords(cut, false, &parsed));
    EXPECT_EQ(1u, parsed.size());
}

// ---- the database ----------------------------------------------------------------------

// Pages of the database that hold nothing, as its header says.
int FreePages(const std::wstring& database)
{
    sqlite3* db = NULL;
    int pages = -1;
    sqlite3_stmt* query = NULL;
    if (sqlite3_open_v2(EncodeUtf8(database).c_str(), &db, SQLITE_OPEN_READONLY, NULL) == SQLITE_OK
        && sqlite3_prepare_v2(db, "PRAGMA freelist_count", -1, &query, NULL) == SQLITE_OK
        && sqlite3_step(query) == SQLITE_ROW)
        pages = sqlite3_column_int(query, 0);
    sqlite3_finalize(query);
    sqlite3_close(db);
    return pages;
}

// The text of the trigger named `name`, and whether the search index agrees
// with the records' forms (FTS5's own check, which reads every form).
struct IndexCheck {
    std::string trigger;
    bool agrees;
};

IndexCheck CheckIndex(const std::wstring& database, const char* name)
{
    IndexCheck check = {"", false};
    sqlite3* db = NULL;
    sqlite3_stmt* query = NULL;
    if (sqlite3_open_v2(EncodeUtf8(database).c_str(), &db, SQLITE_OPEN_READWRITE, NULL) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1", -1, &query,
                              NULL) == SQLITE_OK
        && sqlite3_bind_text(query, 1, name, -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW)
        check.trigger = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    sqlite3_finalize(query);
    check.agrees = db
        && sqlite3_exec(db, "INSERT INTO search(search, rank) VALUES('integrity-check', 1)", NULL, NULL, NULL) == SQLITE_OK;
    sqlite3_close(db);
    return check;
}

class HistoryInDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        path = std::wstring(folder) + L"scrivlet-history-test\\inbox.db";
        CreateDirectoryW((std::wstring(folder) + L"scrivlet-history-test").c_str(), NULL);
        RemoveStoredHistory(path);
    }
    void TearDown() override { RemoveStoredHistory(path); }

    std::vector<std::wstring> Texts() const
    {
        std::vector<std::wstring> texts;
        for (const KeptRecord& kept : StoredRecords(path))
            texts.push_back(kept.record.text);
        return texts;
    }

    // Opens the history as the inbox does at its start; `loaded` gets what
    // its window lists then, read through the window's own connection.
    DWORD Open(HistoryStore* history, std::vector<KeptRecord>* loaded = NULL)
    {
        opening = HistoryOpening();
        imported = 0;
        DWORD error = history->Open(path, &opening);
        if (error == ERROR_SUCCESS)
            MoveOver(history);
        if (error != ERROR_SUCCESS || !loaded)
            return error;
        loaded->clear();
        HistoryReader reader;
        std::vector<RecordId> ids;
        error = reader.Open(history->Path());
        if (error == ERROR_SUCCESS)
            error = reader.ReadLatestIds(MAX_HISTORY_RECORDS, &ids);
        if (error == ERROR_SUCCESS)
            error = reader.ReadRecords(ids, loaded);
        return error;
    }

    // As the keeper does once receiving has begun; a piece that fails is told as the start's import error.
    void MoveOver(HistoryStore* history)
    {
        const DWORD error = MoveOldHistoryOver(history, &imported);
        if (opening.importError == ERROR_SUCCESS)
            opening.importError = error;
    }

    void AddTexts(HistoryStore* history, int from, int to)
    {
        std::vector<InboxRecord> batch;
        std::vector<KeptRecord> kept;
        for (int k = from; k < to; ++k) {
            batch.push_back(Text(L"text " + std::to_wstring(k)));
            if (batch.size() == 1000 || k + 1 == to) {
                history->Add(batch, &kept);
                batch.clear();
            }
        }
    }

    std::wstring path;
    HistoryOpening opening;
    size_t imported;  // records moved over from the old history file by the last Open
};

// The history file of earlier versions moves over byte for byte: every record
// the parser reads, written back as text, gives the file's own bytes.
TEST_F(HistoryInDatabase, ImportsTheOldHistoryFileByteExactOnceAndRenamesIt)
{
    InboxRecord unreadable = Record(9, L"code page 1252, not UTF-8 (65001)", false, 12);
    InboxRecord olderWording = Record(10, L"some reason of an older version", false, 3);
    const std::vector<InboxRecord> records = {
        Record(1, L"tags \xDB40\xDC41\xDB40\xDC42 and a flag \xD83C\xDFF4\xDB40\xDC67\xDB40\xDC62\xDB40\xDC65"
                  L"\xDB40\xDC6E\xDB40\xDC67\xDB40\xDC7F"),
        Record(2, L"over\rwrite, a lone CR"),
        Record(3, std::wstring(L"a NUL \0 inside", 14)),
        Record(4, L"[U+202E] written out and \x202E the real one"),
        Record(5, L"one\ntwo\r\nthree\n"),
        unreadable,
        olderWording,
        Record(11, L"\x1B[1m and \x241B[1m"),
    };
    std::string bytes;
    std::vector<std::string> each;
    for (const InboxRecord& record : records) {
        each.push_back(FormatHistoryRecord(record));
        bytes += each.back();
    }
    // A damaged stretch of 5 MB without a line feed, then one more record,
    // then a record cut off (a kill while it was written).
    const std::string last = FormatHistoryRecord(Record(12, L"after the long stretch"));
    each.push_back(last);
    const std::string cut = FormatHistoryRecord(Record(13, L"cut off"));
    const std::string old = bytes + std::string(5 * 1024 * 1024, 'x') + "\r\n" + last + cut.substr(0, cut.size() - 7);
    ASSERT_TRUE(WriteOldHistory(path, old));

    HistoryStore history;
    std::vector<KeptRecord> loaded;
    ASSERT_EQ(0u, Open(&history, &loaded));
    EXPECT_EQ(0u, opening.importError);
    EXPECT_EQ(each.size(), imported);
    ASSERT_EQ(each.size(), loaded.size());
    for (size_t k = 0; k < each.size(); ++k)
        EXPECT_EQ(each[k], FormatHistoryRecord(loaded[k].record)) << k;
    EXPECT_EQ(L"some reason of an older version", loaded[6].record.text) << "an unknown wording kept as it was";
    EXPECT_EQ(old, ReadWholeFile(OldHistoryPath(path) + IMPORTED_SUFFIX)) << "the old file kept, renamed";
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(OldHistoryPath(path).c_str()));

    // A file of that name that comes back is never imported a second time.
    std::vector<KeptRecord> kept;
    history.Add({Text(L"new")}, &kept);
    ASSERT_TRUE(WriteOldHistory(path, bytes));
    HistoryStore again;
    ASSERT_EQ(0u, Open(&again, &loaded));
    EXPECT_EQ(0u, imported);
    ASSERT_EQ(each.size() + 1, loaded.size());
    EXPECT_EQ(L"new", loaded.back().record.text);
    EXPECT_GT(loaded.back().id, loaded[each.size() - 1].id);
}

// The old history is moved over after receiving has begun: texts that
// arrived meanwhile are numbered after the numbers kept for it, so the old
// texts come first in the list, and the latest by arrival are the new ones.
TEST_F(HistoryInDatabase, AnImportAfterArrivalsKeepsTheOldTextsInTheirPlaceInTime)
{
    std::string old;
    for (WORD second = 1; second <= 3; ++second)
        old += FormatHistoryRecord(Record(second, L"old " + std::to_wstring(second)));
    ASSERT_TRUE(WriteOldHistory(path, old));
    HistoryStore history;
    opening = HistoryOpening();
    ASSERT_EQ(0u, history.Open(path, &opening));
    EXPECT_TRUE(history.ImportPending()) << "not before receiving begins";
    EXPECT_TRUE(Texts().empty());
    InboxRecord later = Text(L"new 1");
    later.arrival.wDay = 13;
    InboxRecord latest = Text(L"new 2");
    latest.arrival.wDay = 14;
    std::vector<KeptRecord> kept;
    history.Add({later, latest}, &kept);
    ASSERT_EQ(0u, history.State().waiting);

    MoveOver(&history);
    EXPECT_EQ(0u, opening.importError);
    EXPECT_EQ(3u, imported);
    EXPECT_FALSE(history.ImportPending());
    EXPECT_EQ((std::vector<std::wstring>{L"old 1", L"old 2", L"old 3", L"new 1", L"new 2"}), Texts());

    HistoryReader reader;
    ASSERT_EQ(0u, reader.Open(path));
    std::vector<RecordId> ids;
    ASSERT_EQ(0u, reader.ReadLatestIds(2, &ids));
    EXPECT_EQ((std::vector<RecordId>{kept[0].id, kept[1].id}), ids) << "the latest by arrival";
    std::vector<KeptRecord> listed;
    ids.clear();
    ASSERT_EQ(0u, reader.ReadLatestIds(MAX_HISTORY_RECORDS, &ids));
    ASSERT_EQ(0u, reader.ReadRecords(ids, &listed));
    ASSERT_EQ(5u, listed.size());
    EXPECT_EQ(L"old 1", listed.front().record.text);
    EXPECT_EQ(L"new 2", listed.back().record.text);
}

// A file with records of both formats (the earlier version's, its visible
// form with every break CR LF, and today's) that ends inside its last record
// or without its last line break, as a kill or a full disk left it: the
// complete records move over, nothing is made up, and a Delete, a Clear all
// and new arrivals afterwards neither lose nor forge a record.
TEST_F(HistoryInDatabase, ImportsTheCompleteRecordsOfAFileCutShort)
{
    const std::string earlier = "--- 2026-12-06 11:09:01.000 | 30 bytes | 2 lines\r\n"
                                "  \xE2\x90\x9B[1mURGENT [U+202E]txt\r\n"
                                "  second\r\n"
                                "\r\n";
    const std::vector<InboxRecord> today = {
        Record(2, L"today's \x1B[1m, a lone\rCR and tags \xDB40\xDC41"),
        Record(3, std::wstring(L"NUL \0 and [U+0041] as text", 27)),
    };
    std::string complete = earlier;
    for (const InboxRecord& record : today)
        complete += FormatHistoryRecord(record);
    const std::string last = FormatHistoryRecord(Record(4, L"the last\r\none"));
    const struct {
        const char* where;
        size_t kept; // bytes of the last record in the file
    } cuts[] = {
        {"without its final line break", last.size() - 1},
        {"without its empty line", last.size() - 2},
        {"inside its text", last.find("the l") + 5},
        {"after its heading", last.find("\r\n") + 2},
        {"inside its heading", 10},
    };
    for (const auto& cut : cuts) {
        RemoveStoredHistory(path);
        const std::string file = complete + last.substr(0, cut.kept);
        ASSERT_TRUE(WriteOldHistory(path, file));
        {
            HistoryStore history;
            std::vector<KeptRecord> loaded;
            ASSERT_EQ(0u, Open(&history, &loaded)) << cut.where;
            EXPECT_EQ(0u, opening.importError) << cut.where;
            EXPECT_EQ(3u, imported) << cut.where;
            ASSERT_EQ(3u, loaded.size()) << cut.where;
            EXPECT_EQ(L"\x241B[1mURGENT \x202Etxt\r\nsecond", loaded[0].record.text) << cut.where;
            for (size_t k = 0; k < today.size(); ++k) {
                EXPECT_EQ(today[k].text, loaded[k + 1].record.text) << cut.where;
                EXPECT_EQ(FormatHistoryRecord(today[k]), FormatHistoryRecord(loaded[k + 1].record)) << cut.where;
            }
            EXPECT_EQ(file, ReadWholeFile(OldHistoryPath(path) + IMPORTED_SUFFIX)) << cut.where;

            std::vector<KeptRecord> kept;
            history.Add({Text(L"arrived")}, &kept);
            ASSERT_EQ(1u, kept.size());
            EXPECT_GT(kept[0].id, loaded.back().id) << cut.where << ": a number of its own";
            EXPECT_EQ(0u, history.Delete(loaded[1].id)) << cut.where;
            EXPECT_EQ(0u, history.ClearThrough(loaded[0].id)) << cut.where;
            history.Add({Text(L"arrived later")}, &kept);
        }
        HistoryStore again;
        std::vector<KeptRecord> loaded;
        ASSERT_EQ(0u, Open(&again, &loaded)) << cut.where;
        EXPECT_EQ(0u, imported) << cut.where;
        EXPECT_EQ((std::vector<std::wstring>{today[1].text, L"arrived", L"arrived later"}), Texts()) << cut.where;
    }
}

InboxRecord FromDirect(WORD second, const std::wstring& text, const std::wstring& address,
                       const std::wstring& computer, const std::wstring& user)
{
    InboxRecord record = Record(second, text);
    record.origin = ORIGIN_DIRECT;
    record.senderAddress = address;
    record.senderComputer = computer;
    record.senderUser = user;
    return record;
}

// Where each text came from (or, for a reply sent from here, where it went
// and what became of it) moves over with it, is kept in the database (read
// back by another connection) and is written back by "Save history as
// text..." byte for byte, whatever the names a sender declared hold.
TEST_F(HistoryInDatabase, KeepsEachRecordsOriginThroughImportDatabaseAndExport)
{
    const std::vector<InboxRecord> records = {
        Record(1, L"through the mailslot"),
        FromDirect(2, L"direct over IPv4", L"192.168.1.20", L"PC-12", L"anna"),
        FromDirect(3, L"direct over IPv6", L"fe80::1%3", L"\x30B5\x30FC\x30D0", L"\x00E9mile"),
        FromDirect(4, L"names that try to add a field", L"10.0.0.7", L"PC | 13", L"ann\ta\r\nbob"),
        FromDirect(5, L"no user declared", L"127.0.0.1", L"PC-14", L""),
        ReplyTo(6, L"a reply received", REPLY_RECEIVED),
        ReplyTo(7, L"a reply not answered", REPLY_NO_ANSWER),
        ReplyTo(8, L"a reply not sent", REPLY_NOT_SENT),
    };
    std::string old;
    for (const InboxRecord& record : records)
        old += FormatHistoryRecord(record);
    ASSERT_TRUE(WriteOldHistory(path, old));
    {
        HistoryStore importing;
        ASSERT_EQ(0u, Open(&importing));
        EXPECT_EQ(records.size(), imported);
    }

    HistoryStore history;
    std::vector<KeptRecord> loaded;
    ASSERT_EQ(0u, Open(&history, &loaded));
    ASSERT_EQ(records.size(), loaded.size());
    for (size_t k = 0; k < records.size(); ++k) {
        EXPECT_EQ(records[k].origin, loaded[k].record.origin) << k;
        EXPECT_EQ(records[k].senderAddress, loaded[k].record.senderAddress) << k;
        EXPECT_EQ(records[k].senderComputer, loaded[k].record.senderComputer) << k;
        EXPECT_EQ(records[k].senderUser, loaded[k].record.senderUser) << k;
        EXPECT_EQ(records[k].outgoing, loaded[k].record.outgoing) << k;
        EXPECT_EQ(records[k].outcome, loaded[k].record.outcome) << k;
    }

    const std::wstring target = path + L".origins.txt";
    size_t unread = 0;
    ASSERT_EQ(0u, SaveHistoryAsText(&history, target, &unread));
    EXPECT_EQ(0u, unread);
    EXPECT_EQ(old, ReadWholeFile(target));
    DeleteFileW(target.c_str());
}

TEST_F(HistoryInDatabase, AnImportThatFailsLeavesTheFileAsItWasAndIsTriedAgain)
{
    {
        HistoryStore created;
        ASSERT_EQ(0u, Open(&created));
    }
    // The database is there and another program holds it: the import cannot write.
    const std::string old = FormatHistoryRecord(Record(1, L"from before"));
    ASSERT_TRUE(WriteOldHistory(path, old));
    {
        HeldHistory holder(path);
        ASSERT_TRUE(holder.Held());
        HistoryStore history;
        std::vector<KeptRecord> loaded;
        ASSERT_EQ(0u, Open(&history, &loaded));
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), opening.importError);
        EXPECT_TRUE(loaded.empty());
        EXPECT_EQ(old, ReadWholeFile(OldHistoryPath(path))) << "left as it was";
    }
    HistoryStore history;
    std::vector<KeptRecord> loaded;
    ASSERT_EQ(0u, Open(&history, &loaded));
    EXPECT_EQ(0u, opening.importError);
    ASSERT_EQ(1u, loaded.size());
    EXPECT_EQ(L"from before", loaded[0].record.text);
}

// A file that is not a database (or is damaged) is put aside, never deleted,
// and a new history started; the window is told where the old one is.
TEST_F(HistoryInDatabase, PutsADamagedDatabaseAsideAndStartsAnew)
{
    const struct {
        const char* what;
        std::string bytes;
    } damaged[] = {
        {"not a database", std::string(8192, 'x')},
        {"a header cut short", std::string("SQLite format 3\0", 16) + std::string(84, '\xFF')},
    };
    for (const auto& damage : damaged) {
        RemoveStoredHistory(path);
        ASSERT_TRUE(WriteWholeFile(path, damage.bytes)) << damage.what;

        HistoryStore history;
        std::vector<KeptRecord> loaded;
        ASSERT_EQ(0u, Open(&history, &loaded)) << damage.what;
        EXPECT_TRUE(loaded.empty());
        ASSERT_FALSE(opening.mended.movedAside.empty()) << damage.what;
        EXPECT_EQ(0u, opening.mended.movedAside.find(path + L".damaged-")) << damage.what;
        EXPECT_EQ(damage.bytes, ReadWholeFile(opening.mended.movedAside)) << damage.what << ": kept as it was";
        std::vector<KeptRecord> kept;
        history.Add({Text(L"after the damage")}, &kept);
        EXPECT_EQ(0u, history.State().waiting) << damage.what;
        EXPECT_EQ((std::vector<std::wstring>{L"after the damage"}), Texts()) << damage.what;
    }
}

TEST_F(HistoryInDatabase, TextsWaitWhileTheDatabaseIsHeldAndAreWrittenInOrderAfterwards)
{
    std::vector<KeptRecord> kept;
    {
        HistoryStore earlier;
        ASSERT_EQ(0u, Open(&earlier));
        earlier.Add(std::vector<InboxRecord>{Text(L"before")}, &kept);
        ASSERT_EQ(0u, earlier.State().waiting);
    }
    HistoryStore history;
    std::vector<KeptRecord> loaded;
    ASSERT_EQ(0u, Open(&history, &loaded));
    ASSERT_EQ(1u, loaded.size());

    // Another program holds the database and lets nobody else write to it.
    HeldHistory holder(path);
    ASSERT_TRUE(holder.Held());
    history.Add(std::vector<InboxRecord>{Text(L"while held 1")}, &kept);
    const RecordId firstHeld = kept[0].id;
    history.Add(std::vector<InboxRecord>{Text(L"while held 2")}, &kept);
    HistoryState state = history.WriteWaiting();
    EXPECT_EQ(2u, state.waiting);
    EXPECT_EQ(firstHeld, state.firstWaiting);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), state.writeError);
    holder.LetGo();

    state = history.WriteWaiting();
    EXPECT_EQ(0u, state.waiting);
    EXPECT_EQ(0u, state.writeError);
    EXPECT_EQ((std::vector<std::wstring>{L"before", L"while held 1", L"while held 2"}), Texts());
}

// A reply sent from here is kept as an outgoing record; its outcome is
// written when it is known, waits like any edit while the database is held,
// and one still awaited when the inbox ended reads back as unanswered.
TEST_F(HistoryInDatabase, KeepsARepliesOutcomeWrittenOrWaitingAndSettlesOneLeftAwaited)
{
    const InboxRecord reply = ReplyTo(7, L"my reply", REPLY_SENDING);
    std::vector<KeptRecord> kept;
    {
        HistoryStore history;
        ASSERT_EQ(0u, Open(&history));
        history.Add(std::vector<InboxRecord>{reply, reply, reply}, &kept);
        ASSERT_EQ(3u, kept.size());
        ASSERT_EQ(0u, history.SetReplyOutcome(kept[0].id, REPLY_NO_ANSWER));
        HeldHistory holder(path);
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), history.SetReplyOutcome(kept[1].id, REPLY_RECEIVED));
        EXPECT_EQ(1u, history.State().pendingEdits);
        holder.LetGo();
        EXPECT_EQ(0u, history.WriteWaiting().pendingEdits);
    }
    const std::vector<KeptRecord> stored = StoredRecords(path);
    ASSERT_EQ(3u, stored.size());
    for (const KeptRecord& record : stored) {
        EXPECT_TRUE(record.record.outgoing);
        EXPECT_EQ(L"PC-12", record.record.senderComputer);
        EXPECT_EQ(L"192.168.1.20", record.record.senderAddress);
    }
    EXPECT_EQ(REPLY_NO_ANSWER, stored[0].record.outcome);
    EXPECT_EQ(REPLY_RECEIVED, stored[1].record.outcome);
    EXPECT_EQ(REPLY_SENDING, stored[2].record.outcome);

    HistoryStore history;
    std::vector<KeptRecord> loaded;
    ASSERT_EQ(0u, Open(&history, &loaded));
    ASSERT_EQ(3u, loaded.size());
    EXPECT_EQ(REPLY_RECEIVED, loaded[1].record.outcome);
    EXPECT_EQ(REPLY_NO_ANSWER, loaded[2].record.outcome) << "no receipt can come for it any more";
}

TEST_F(HistoryInDatabase, LoadsWhatCanBeReadWhenTheDatabaseCannotBeWritten)
{
    {
        HistoryStore first;
        ASSERT_EQ(0u, Open(&first));
        AddTexts(&first, 0, 3);
    }
    HeldHistory holder(path);
    ASSERT_TRUE(holder.Held());
    HistoryStore history;
    std::vector<KeptRecord> loaded;
    EXPECT_EQ(0u, Open(&history, &loaded));
    ASSERT_EQ(3u, loaded.size());
    EXPECT_EQ(L"text 2", loaded[2].record.text);
}

// 55,010 arrivals: the oldest go in steps, the latest 50,000 stay in order,
// and the pages they took are given back to the file system.
TEST_F(HistoryInDatabase, KeepsTheLatestRecordsWithinTheBound)
{
    HistoryStore history;
    ASSERT_EQ(0u, Open(&history));
    const int total = static_cast<int>(COMPACT_AT) + 10;
    AddTexts(&history, 0, total);
    ASSERT_TRUE(history.NeedsCompaction());
    ASSERT_EQ(0u, history.Compact());
    EXPECT_FALSE(history.NeedsCompaction());

    const std::vector<std::wstring> texts = Texts();
    ASSERT_EQ(MAX_HISTORY_RECORDS, texts.size());
    const int first = total - static_cast<int>(MAX_HISTORY_RECORDS);
    for (size_t k = 0; k < texts.size(); ++k)
        ASSERT_EQ(L"text " + std::to_wstring(first + static_cast<int>(k)), texts[k]) << k;
    EXPECT_EQ(0, FreePages(path)) << "the space of the deleted records given back";

    // Adding goes on after the bound, and a fresh open agrees.
    AddTexts(&history, total, total + 1);
    HistoryStore again;
    std::vector<KeptRecord> loaded;
    ASSERT_EQ(0u, Open(&again, &loaded));
    ASSERT_EQ(MAX_HISTORY_RECORDS, loaded.size());
    EXPECT_EQ(L"text " + std::to_wstring(total), loaded.back().record.text);
}

// Texts long enough that removing them from the search index takes a while.
std::wstring LongText(int number)
{
    std::wstring text = L"text " + std::to_wstring(number);
    for (int word = 0; word < 100; ++word)
        text += L" w" + std::to_wstring((number * 7 + word * 13) % 10007);
    return text;
}

DWORD WINAPI ClearAllOf(LPVOID parameter)
{
    std::pair<HistoryStore*, RecordId>* clearing = static_cast<std::pair<HistoryStore*, RecordId>*>(parameter);
    return clearing->first->ClearThrough(clearing->second);
}

// A receiving thread never waits for another thread's long write: while a
// long Clear all of texts with their search forms is being written, an arrival is
// numbered and waits at once, and the next write keeps it after the cleared.
TEST_F(HistoryInDatabase, AnArrivalDoesNotWaitForALongClearAll)
{
    HistoryStore history;
    ASSERT_EQ(0u, Open(&history));
    std::vector<InboxRecord> batch;
    std::vector<KeptRecord> kept;
    for (int k = 0; k < 4000; ++k)
        batch.push_back(Text(LongText(k)));
    history.Add(batch, &kept);
    ASSERT_EQ(4000u, kept.size());
    while (history.MakeSearchForms() == ERROR_MORE_DATA) {
    }
    // The log starts empty, so that the Clear all is seen under way once its pages reach it.
    sqlite3* db = NULL;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(EncodeUtf8(path).c_str(), &db, SQLITE_OPEN_READWRITE, NULL));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", NULL, NULL, NULL));
    sqlite3_close(db);
    const std::wstring log = path + L"-wal";
    ASSERT_EQ(0u, FileSize(log));

    // The newer half came after the question and stays: fewer go than stay,
    // so each goes from the search index on its own, which takes long.
    std::pair<HistoryStore*, RecordId> clearing(&history, kept[1999].id);
    HANDLE clear = CreateThread(NULL, 0, ClearAllOf, &clearing, 0, NULL);
    ASSERT_TRUE(clear != NULL);
    ASSERT_TRUE(WaitUntil([&] { return FileSize(log) > 0 || WaitForSingleObject(clear, 0) == WAIT_OBJECT_0; }));
    ASSERT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(clear, 0))
        << "the Clear all ended before it was seen under way";

    std::vector<KeptRecord> arrived;
    history.Add(std::vector<InboxRecord>(1, Text(L"arrived meanwhile")), &arrived);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(clear, 0)) << "the arrival waited for it";
    ASSERT_EQ(1u, arrived.size());
    EXPECT_GT(arrived[0].id, kept.back().id);
    EXPECT_EQ(1u, history.State().waiting);

    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(clear, 240000));
    DWORD cleared = 1;
    GetExitCodeThread(clear, &cleared);
    CloseHandle(clear);
    EXPECT_EQ(0u, cleared);
    EXPECT_EQ(0u, history.WriteWaiting().waiting);
    const std::vector<std::wstring> texts = Texts();
    ASSERT_EQ(2001u, texts.size());
    EXPECT_EQ(LongText(2000), texts.front());
    EXPECT_EQ(L"arrived meanwhile", texts.back());
}

// A deleting of the oldest cut short by a kill leaves more than the bound but
// fewer than COMPACT_AT: the next start finishes it, and an arrival after that
// does not start another.
TEST_F(HistoryInDatabase, FinishesADeletingCutShortAtTheNextStart)
{
    const int total = static_cast<int>(MAX_HISTORY_RECORDS) + 3000;
    {
        HistoryStore first;
        ASSERT_EQ(0u, Open(&first));
        AddTexts(&first, 0, total);
        ASSERT_FALSE(first.NeedsCompaction()) << "under COMPACT_AT, as a cut-short deleting leaves it";
    }
    HistoryStore history;
    ASSERT_EQ(0u, Open(&history));
    ASSERT_TRUE(history.NeedsCompaction());
    ASSERT_EQ(0u, history.Compact());
    const std::vector<std::wstring> texts = Texts();
    ASSERT_EQ(MAX_HISTORY_RECORDS, texts.size());
    EXPECT_EQ(L"text " + std::to_wstring(total - static_cast<int>(MAX_HISTORY_RECORDS)), texts.front());
    EXPECT_EQ(L"text " + std::to_wstring(total - 1), texts.back());

    AddTexts(&history, total, total + 1);
    EXPECT_FALSE(history.NeedsCompaction());
}

// Beyond the bound of what may wait in memory, the oldest waiting go, and are counted.
TEST_F(HistoryInDatabase, WhatWaitsIsBoundedAndWhatWentIsCounted)
{
    HistoryStore history;
    ASSERT_EQ(0u, Open(&history));
    HeldHistory holder(path);
    ASSERT_TRUE(holder.Held());
    std::vector<InboxRecord> batch(MAX_WAITING_RECORDS + 5, Text(L"flood"));
    batch.back().text = L"newest";
    std::vector<KeptRecord> kept;
    history.Add(batch, &kept);
    HistoryState state = history.State();
    EXPECT_EQ(MAX_WAITING_RECORDS, state.waiting);
    EXPECT_EQ(5u, state.lost);
    EXPECT_EQ(kept[5].id, state.firstWaiting);
    holder.LetGo();
    state = history.WriteWaiting();
    EXPECT_EQ(0u, state.waiting);
    const std::vector<KeptRecord> stored = StoredRecords(path);
    ASSERT_EQ(MAX_WAITING_RECORDS, stored.size());
    EXPECT_EQ(history.CurrentId(kept[5].id), stored.front().id) << "the id the history gave what waited";
    EXPECT_EQ(L"newest", stored.back().record.text);
}

// Two inboxes of one user (two sessions, or the one that takes over after a
// sign-out) write the same history at once, each a few texts at a time: the
// database numbers them, a writer that finds it busy waits and tries again,
// and every text is kept once.
TEST_F(HistoryInDatabase, TwoInboxesOfOneUserWriteTheSameHistoryAtOnce)
{
    const int TEXTS_EACH = 1000;
    const int BATCH = 10;
    {
        HistoryStore history;
        ASSERT_EQ(0u, Open(&history)) << "the schema made once, before both start";
    }
    double seconds = 0;
    std::string output;
    EXPECT_TRUE(RunHistoryWriters(path, 2, TEXTS_EACH, BATCH, &seconds, &output)) << output;

    const std::vector<KeptRecord> stored = StoredRecords(path);
    EXPECT_EQ(static_cast<size_t>(2 * TEXTS_EACH), stored.size());
    std::vector<std::vector<int>> seen(2, std::vector<int>(TEXTS_EACH, 0));
    RecordId previous = 0;
    for (const KeptRecord& record : stored) {
        EXPECT_GT(record.id, previous) << "each id once";
        previous = record.id;
        const size_t space = record.record.text.find(L' ');
        ASSERT_NE(std::wstring::npos, space) << record.record.text;
        const std::wstring tag = record.record.text.substr(0, space);
        const int number = _wtoi(record.record.text.c_str() + space + 1);
        ASSERT_TRUE(number >= 0 && number < TEXTS_EACH) << record.record.text;
        ASSERT_TRUE(tag == L"writer0" || tag == L"writer1") << record.record.text;
        ++seen[tag == L"writer0" ? 0 : 1][static_cast<size_t>(number)];
    }
    for (int k = 0; k < 2; ++k) {
        for (int number = 0; number < TEXTS_EACH; ++number)
            ASSERT_EQ(1, seen[static_cast<size_t>(k)][static_cast<size_t>(number)]) << k << " " << number;
    }
}

// The database gives the ids, never one given before: not after the newest
// record was deleted, nor to a record that waited while it was held.
TEST_F(HistoryInDatabase, GivesEveryRecordAnIdNoRecordHadBefore)
{
    HistoryStore history;
    ASSERT_EQ(0u, Open(&history));
    std::vector<KeptRecord> kept;
    history.Add(std::vector<InboxRecord>{Text(L"one"), Text(L"two")}, &kept);
    ASSERT_EQ(2u, kept.size());
    EXPECT_FALSE(IsProvisional(kept[1].id)) << "written at once: the history's own id";
    const RecordId newest = kept[1].id;
    ASSERT_EQ(0u, history.Delete(newest));
    history.Add(std::vector<InboxRecord>{Text(L"three")}, &kept);
    EXPECT_GT(kept[0].id, newest) << "the deleted newest's id stays unused";

    RecordId written = 0;
    {
        HeldHistory holder(path);
        ASSERT_TRUE(holder.Held());
        history.Add(std::vector<InboxRecord>{Text(L"waits")}, &kept);
        ASSERT_TRUE(IsProvisional(kept[0].id));
        EXPECT_EQ(RECORD_WAITING, history.Fate(kept[0].id, &written));
        EXPECT_EQ(kept[0].id, history.CurrentId(kept[0].id));
    }
    ASSERT_EQ(0u, history.WriteWaiting().waiting);
    EXPECT_EQ(RECORD_WRITTEN, history.Fate(kept[0].id, &written));
    EXPECT_EQ(written, history.CurrentId(kept[0].id));
    const std::vector<KeptRecord> stored = StoredRecords(path);
    ASSERT_EQ(3u, stored.size());
    EXPECT_EQ(written, stored.back().id);
    EXPECT_EQ(L"waits", stored.back().record.text);

    // Deleted while it waited: never written, never said to be.
    {
        HeldHistory holder(path);
        ASSERT_TRUE(holder.Held());
        history.Add(std::vector<InboxRecord>{Text(L"deleted while it waits")}, &kept);
        ASSERT_EQ(0u, history.Delete(kept[0].id));
    }
    EXPECT_EQ(RECORD_GONE, history.Fate(kept[0].id, &written));
    EXPECT_EQ(3u, StoredRecords(path).size());
}

// At the end of a session the texts that wait are written on their own,
// before a Clear all that could not be carried out yet: cut short, the Clear
// all cannot take them down with it.
TEST_F(HistoryInDatabase, WritesWhatWaitsBeforeAPendingClearAll)
{
    HistoryStore history;
    ASSERT_EQ(0u, Open(&history));
    std::vector<KeptRecord> kept;
    history.Add(std::vector<InboxRecord>{Text(L"old 1"), Text(L"old 2")}, &kept);
    const RecordId newestOld = kept[1].id;
    {
        HeldHistory holder(path);
        ASSERT_TRUE(holder.Held());
        history.Add(std::vector<InboxRecord>{Text(L"waits 1"), Text(L"waits 2")}, &kept);
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), history.ClearThrough(newestOld));
        EXPECT_EQ(2u, history.State().waiting);
        EXPECT_EQ(1u, history.State().pendingEdits);
    }
    HistoryState state = history.WriteArrivals();
    EXPECT_EQ(0u, state.waiting);
    EXPECT_EQ(1u, state.pendingEdits) << "the Clear all still to do";
    EXPECT_EQ((std::vector<std::wstring>{L"old 1", L"old 2", L"waits 1", L"waits 2"}), Texts());
    state = history.WriteWaiting();
    EXPECT_EQ(0u, state.pendingEdits);
    EXPECT_EQ((std::vector<std::wstring>{L"waits 1", L"waits 2"}), Texts());
}

// Hands `kept` to `list` as the window takes arrivals, and lets it hear of what was written.
void ListArrivals(const HistoryStore& history, const std::vector<KeptRecord>& kept, HistoryView* list)
{
    std::vector<ListedRecord> listed;
    for (const KeptRecord& record : kept)
        listed.push_back(MakeListed(record));
    list->Add(&listed);
    RecordId picked = 0;
    list->Recorded(history, &picked);
}

std::vector<RecordId> ShownIds(const HistoryView& list)
{
    std::vector<RecordId> ids;
    for (size_t index = 0; index < list.Count(); ++index)
        ids.push_back(list.IdAt(index));
    return ids;
}

// The list shows a record that waits under its provisional id (which marks
// it) and finds it; once it is written the list trades that id for the
// history's, in its place, the text picked staying picked. Delete takes a
// waiting one out of what waits, and a Clear all asked for by a list that
// has not yet heard of a write takes the records written meanwhile too.
TEST_F(HistoryInDatabase, TheListTradesAWaitingRecordsIdForTheOneItIsWrittenWith)
{
    HistoryStore history;
    ASSERT_EQ(0u, Open(&history));
    std::vector<KeptRecord> kept;
    history.Add(std::vector<InboxRecord>{Text(L"written green")}, &kept);
    HistoryView list;
    ASSERT_EQ(0u, list.Open(path));
    std::vector<KeptRecord> waiting;
    {
        HeldHistory holder(path);
        ASSERT_TRUE(holder.Held());
        history.Add(std::vector<InboxRecord>{Text(L"waits green"), Text(L"waits red"), Text(L"deleted green")},
                    &waiting);
        ListArrivals(history, waiting, &list);
        ASSERT_EQ(4u, list.Total());
        const std::vector<RecordId> shown = ShownIds(list);
        EXPECT_TRUE(IsProvisional(shown[0]) && IsProvisional(shown[1]) && IsProvisional(shown[2]));
        EXPECT_EQ(kept[0].id, shown[3]);
        EXPECT_EQ(kept[0].id, list.NewestWrittenId());
        ASSERT_EQ(0u, history.Delete(waiting[2].id));
        list.Remove(waiting[2].id);
        list.SetQuery(L"green");
        EXPECT_EQ(0u, list.ContinueSearch(INFINITE));
        EXPECT_EQ((std::vector<RecordId>{waiting[0].id, kept[0].id}), ShownIds(list));
    }
    ASSERT_EQ(0u, history.WriteWaiting().waiting);
    RecordId picked = waiting[0].id;
    list.Recorded(history, &picked);
    std::vector<KeptRecord> stored = StoredRecords(path);
    ASSERT_EQ(3u, stored.size());
    EXPECT_EQ(L"waits green", stored[1].record.text);
    EXPECT_EQ(stored[1].id, picked) << "the text picked, under its new id";
    EXPECT_EQ((std::vector<RecordId>{stored[1].id, stored[0].id}), ShownIds(list)) << "the search's matches";
    list.SetQuery(L"");
    EXPECT_EQ((std::vector<RecordId>{stored[2].id, stored[1].id, stored[0].id}), ShownIds(list));
    ASSERT_NE(static_cast<const KeptRecord*>(NULL), list.At(0));
    EXPECT_EQ(L"waits red", list.At(0)->record.text);
    EXPECT_EQ(stored[2].id, list.At(0)->id);

    {
        HeldHistory holder(path);
        ASSERT_TRUE(holder.Held());
        history.Add(std::vector<InboxRecord>{Text(L"written behind the list's back")}, &waiting);
        ListArrivals(history, waiting, &list);
    }
    ASSERT_EQ(0u, history.WriteWaiting().waiting);
    ASSERT_EQ(4u, StoredRecords(path).size());
    EXPECT_TRUE(IsProvisional(list.NewestId())) << "not yet heard of";
    ASSERT_EQ(0u, history.ClearThrough(list.NewestWrittenId(), list.NewestId()));
    EXPECT_TRUE(StoredRecords(path).empty());
}

TEST_F(HistoryInDatabase, DeletesAndClearsTheSameRecordsAsTheList)
{
    HistoryStore history;
    ASSERT_EQ(0u, Open(&history));
    std::vector<KeptRecord> kept;
    history.Add(std::vector<InboxRecord>{Text(L"same", 1), Text(L"same", 1), Text(L"other"), Text(L"last")}, &kept);
    ASSERT_EQ(4u, kept.size());

    // Of two records that read alike, the one named goes.
    ASSERT_EQ(0u, history.Delete(kept[0].id));
    EXPECT_EQ((std::vector<std::wstring>{L"same", L"other", L"last"}), Texts());
    EXPECT_EQ(kept[1].id, StoredRecords(path)[0].id);

    ASSERT_EQ(0u, history.ClearThrough(kept[2].id));
    EXPECT_EQ((std::vector<std::wstring>{L"last"}), Texts());

    // Deleting a record that waits takes it out of what waits; a Delete and
    // a Clear all that cannot be carried out now are, once the database lets them.
    HeldHistory holder(path);
    ASSERT_TRUE(holder.Held());
    history.Add(std::vector<InboxRecord>{Text(L"waits"), Text(L"waits too"), Text(L"and this")}, &kept);
    EXPECT_EQ(3u, history.State().waiting);
    EXPECT_EQ(0u, history.Delete(kept[0].id)) << "taken from what waits, though nothing can be written";
    EXPECT_EQ(2u, history.State().waiting);
    std::vector<KeptRecord> stored = StoredRecords(path);
    ASSERT_EQ(1u, stored.size());
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), history.Delete(stored[0].id));
    EXPECT_EQ(1u, history.State().pendingEdits);
    holder.LetGo();
    const HistoryState state = history.WriteWaiting();
    EXPECT_EQ(0u, state.waiting);
    EXPECT_EQ(0u, state.pendingEdits);
    EXPECT_EQ((std::vector<std::wstring>{L"waits too", L"and this"}), Texts());
}

// "Save history as text...": the records in today's readable format, oldest
// first, which reads back as the same records.
TEST_F(HistoryInDatabase, SavesItselfAsTextThatReadsBackTheSame)
{
    HistoryStore history;
    ASSERT_EQ(0u, Open(&history));
    const std::vector<InboxRecord> records = {
        Record(1, L"one\ntwo\r\nthree"), Record(2, std::wstring(L"NUL \0 and \x202E", 11)),
        Record(3, L"too short for a text message (at least 8 bytes)", false, 1), Record(4, L"\xD83D\xDC4D last")};
    std::vector<KeptRecord> kept;
    history.Add(records, &kept);
    std::string expected;
    for (const InboxRecord& record : records)
        expected += FormatHistoryRecord(record);

    const std::wstring target = path + L".saved.txt";
    ASSERT_TRUE(WriteWholeFile(target, "an earlier file"));
    size_t unread = 1;
    ASSERT_EQ(0u, SaveHistoryAsText(&history, target, &unread));
    EXPECT_EQ(0u, unread);
    const std::string saved = ReadWholeFile(target);
    EXPECT_EQ(expected, saved) << "an earlier file of that name replaced";
    const std::vector<InboxRecord> back = ParseHistory(saved, 10);
    ASSERT_EQ(records.size(), back.size());
    for (size_t k = 0; k < records.size(); ++k)
        ExpectSame(records[k], back[k]);
    DeleteFileW(target.c_str());

    const std::wstring nowhere = path + L".no-such-folder\\saved.txt";
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), SaveHistoryAsText(&history, nowhere, &unread));
}

// A text of more lines than any earlier limit (one line per byte of a large
// datagram) goes through Save history as text and the import unchanged.
TEST_F(HistoryInDatabase, ATextOfManyLinesRoundTripsThroughExportAndImport)
{
    std::wstring text;
    for (int k = 0; k < 2000; ++k)
        text += L"line " + std::to_wstring(k) + (k % 2 == 0 ? L"\n" : L"\r\n");
    const InboxRecord many = Record(1, text);
    const InboxRecord empties = Record(2, std::wstring(5000, L'\n'));
    const std::wstring saved = path + L".lines.txt";
    {
        HistoryStore history;
        ASSERT_EQ(0u, Open(&history));
        std::vector<KeptRecord> kept;
        history.Add({many, empties}, &kept);
        size_t unread = 0;
        ASSERT_EQ(0u, SaveHistoryAsText(&history, saved, &unread));
    }
    const std::string bytes = ReadWholeFile(saved);
    DeleteFileW(saved.c_str());
    RemoveStoredHistory(path);
    ASSERT_TRUE(WriteOldHistory(path, bytes));
    HistoryStore again;
    std::vector<KeptRecord> loaded;
    ASSERT_EQ(0u, Open(&again, &loaded));
    ASSERT_EQ(2u, loaded.size());
    EXPECT_TRUE(many.text == loaded[0].record.text);
    EXPECT_TRUE(empties.text == loaded[1].record.text);
    EXPECT_EQ(bytes, FormatHistoryRecord(loaded[0].record) + FormatHistoryRecord(loaded[1].record));
}

// The history's own file names are never what Save history as text writes:
// the default name is another, and the import's names in the history's
// folder are refused, so that the next start neither imports a saved file
// nor replaces the old history it imported.
TEST_F(HistoryInDatabase, SavingAsTextNeverTakesTheImportsNames)
{
    const std::string old = FormatHistoryRecord(Record(1, L"from the earlier version"));
    ASSERT_TRUE(WriteOldHistory(path, old));
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\') + 1);
    const std::wstring byDefault = folder + SavedHistoryName();
    {
        HistoryStore history;
        ASSERT_EQ(0u, Open(&history));
        ASSERT_EQ(1u, imported);
        std::vector<KeptRecord> kept;
        history.Add({Text(L"new")}, &kept);
        EXPECT_NE(std::wstring(OLD_HISTORY_FILE), SavedHistoryName());
        EXPECT_NE(std::wstring::npos, SavedHistoryName().find(L".txt"));
        size_t unread = 0;
        ASSERT_EQ(0u, SaveHistoryAsText(&history, byDefault, &unread));
        for (const std::wstring& taken :
             {OldHistoryPath(path), OldHistoryPath(path) + IMPORTED_SUFFIX, folder + L".\\INBOX-history.TXT"})
            EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), SaveHistoryAsText(&history, taken, &unread));
    }
    HistoryStore restarted;
    std::vector<KeptRecord> loaded;
    ASSERT_EQ(0u, Open(&restarted, &loaded));
    EXPECT_EQ(0u, imported);
    EXPECT_EQ(2u, loaded.size());
    EXPECT_EQ(old, ReadWholeFile(OldHistoryPath(path) + IMPORTED_SUFFIX)) << "the imported file intact";
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(OldHistoryPath(path).c_str()));
    DeleteFileW(byDefault.c_str());
}

// ---- the search index ---------------------------------------------------------------------

// The index finds what a plain scan of the search forms finds, for words of
// any length in any script (words shorter than a trigram by a scan of the
// candidates).
// A search of more words than SQLite nests in one expression finds what it
// should, in the keeper's index and through the window's connection.
TEST_F(HistoryInDatabase, ASearchOfThousandsOfWordsWorks)
{
    std::wstring all;
    std::wstring query;
    for (int k = 0; k < 2000; ++k) {
        all += L"word" + std::to_wstring(k) + L" ";
        query += L"WORD" + std::to_wstring(k) + L" ";
    }
    HistoryStore history;
    ASSERT_EQ(0u, Open(&history));
    std::vector<KeptRecord> kept;
    history.Add({Text(all), Text(L"word1 alone")}, &kept);
    const std::vector<std::wstring> words = QueryWords(query);
    ASSERT_EQ(2000u, words.size());
    HistoryReader reader;
    ASSERT_EQ(0u, reader.Open(path));
    std::vector<RecordId> found;
    ASSERT_EQ(0u, reader.FindMatches(words, 1, 1000, &found)) << "before the search forms are made";
    EXPECT_EQ((std::vector<RecordId>{kept[0].id}), found);
    ASSERT_EQ(0u, MakeAllSearchForms(&history));
    ASSERT_EQ(0u, history.FindMatches(words, &found));
    EXPECT_EQ((std::vector<RecordId>{kept[0].id}), found);
    found.clear();
    ASSERT_EQ(0u, reader.FindMatches(words, 1, 1000, &found));
    EXPECT_EQ((std::vector<RecordId>{kept[0].id}), found);
}

TEST_F(HistoryInDatabase, FindsWhatAPlainScanOfTheSearchFormsFinds)
{
    const std::vector<InboxRecord> records = {
        Text(L"Office ADDRESS: Hauptstra\x00DF" L"e 5, K\x00F6ln"),
        Text(L"\xFF26\xFF55\xFF4C\xFF4C\xFF57\xFF49\xFF44\xFF54\xFF48 address and \x30AB\x30BF\x30AB\x30CA"),
        Text(L"\x041F\x0420\x0418\x0412\x0415\x0422 \x043C\x0438\x0440, green"),
        Text(L"\x4F60\x597D\x4E16\x754C \x3053\x3093\x306B\x3061\x306F"),
        Text(L"\x0395\x039B\x039B\x0397\x039D\x0399\x039A\x0391 \x03B3\x03C1\x03AC\x03BC\x03BC\x03B1"),
        Text(L"thumbs \xD83D\xDC4D up, \"quoted\" words"),
        Text(L"\x0645\x0631\x062D\x0628\x0627 \x0628\x0627\x0644\x0639\x0627\x0644\x0645"),
        Record(8, L"too short for a text message (at least 8 bytes)", false, 1),
        Text(L"line one\r\nline two with ab"),
    };
    const wchar_t* const queries[] = {
        L"address", L"ADDRESS office", L"\xFF41\xFF44\xFF44", L"\xFF76\xFF80\xFF76\xFF85", L"\x043F\x0440\x0438\x0432\x0435\x0442",
        L"\x4E16\x754C", L"\x4E16", L"\x3053\x3093\x306B", L"\x03B5\x03BB\x03BB\x03B7\x03BD", L"\xD83D\xDC4D",
        L"\"quoted\"", L"\"", L"ab", L"a", L"k\x00F6ln hauptstra\x00DF" L"e", L"\x0628\x0627\x0644\x0639\x0627\x0644\x0645",
        L"unreadable", L"short", L"line two", L"nowhere", L"address nowhere", L"",
    };
    HistoryStore history;
    ASSERT_EQ(0u, Open(&history));
    std::vector<KeptRecord> kept;
    history.Add(records, &kept);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), MakeAllSearchForms(&history));

    for (const wchar_t* query : queries) {
        const std::vector<std::wstring> words = QueryWords(query);
        std::vector<RecordId> scanned;
        for (const KeptRecord& record : kept) {
            if (ContainsEveryWord(SearchForm(FullText(record.record)), words))
                scanned.push_back(record.id);
        }
        std::vector<RecordId> found;
        ASSERT_EQ(0u, history.FindMatches(words, &found)) << query;
        EXPECT_EQ(scanned, found) << query;
    }
    std::vector<RecordId> found;
    ASSERT_EQ(0u, history.FindMatches(QueryWords(L"address"), &found));
    EXPECT_EQ(2u, found.size()) << "the table finds something, or the comparison says little";
    ASSERT_EQ(0u, history.Delete(kept[0].id));
    ASSERT_EQ(0u, history.FindMatches(QueryWords(L"address"), &found));
    EXPECT_EQ(std::vector<RecordId>{kept[1].id}, found) << "a deleted record leaves the index";
}

// Clear all swaps the records and the search index for new ones instead of
// deleting record by record; what stays is found, a record still without its
// form is put in once it has one, and deleting one afterwards takes it out
// again. A trigger that differs (a later schema's) is made again as it was.
TEST_F(HistoryInDatabase, ClearAllLeavesTheSearchIndexInStepWithWhatStays)
{
    const char* const ours = "records_unindexed";
    const struct {
        const char* where;
        const char* trigger;  // put in place of ours; NULL: ours
    } cases[] = {
        {"today's schema", NULL},
        {"a later schema", "CREATE TRIGGER records_unindexed AFTER DELETE ON records BEGIN"
                           " INSERT INTO search(search, rowid, search_form) SELECT 'delete', old.id, old.search_form"
                           " WHERE old.search_form IS NOT NULL AND old.id > 0; END"},
    };
    for (const auto& test : cases) {
        RemoveStoredHistory(path);
        HistoryStore history;
        ASSERT_EQ(0u, Open(&history)) << test.where;
        const std::string created = CheckIndex(path, ours).trigger;
        ASSERT_FALSE(created.empty()) << test.where;
        if (test.trigger) {
            sqlite3* db = NULL;
            ASSERT_EQ(SQLITE_OK, sqlite3_open(EncodeUtf8(path).c_str(), &db));
            EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "DROP TRIGGER records_unindexed", NULL, NULL, NULL));
            EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, test.trigger, NULL, NULL, NULL));
            sqlite3_close(db);
        }
        // Fewer stay than go, and the newest has no search form yet.
        std::vector<KeptRecord> kept;
        history.Add(std::vector<InboxRecord>{Text(L"green one"), Text(L"green two"), Text(L"green three"),
                                             Text(L"green four"), Text(L"green five")},
                    &kept);
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), MakeAllSearchForms(&history)) << test.where;
        std::vector<KeptRecord> newest;
        history.Add(std::vector<InboxRecord>{Text(L"green six, no form yet")}, &newest);
        ASSERT_EQ(5u, kept.size());
        ASSERT_EQ(1u, newest.size());
        kept.push_back(newest[0]);

        ASSERT_EQ(0u, history.ClearThrough(kept[3].id)) << test.where;
        std::vector<RecordId> found;
        ASSERT_EQ(0u, history.FindMatches(QueryWords(L"green"), &found));
        EXPECT_EQ(std::vector<RecordId>{kept[4].id}, found) << test.where;
        EXPECT_EQ(test.trigger ? std::string(test.trigger) : created, CheckIndex(path, ours).trigger) << test.where;

        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), MakeAllSearchForms(&history)) << test.where;
        ASSERT_EQ(0u, history.FindMatches(QueryWords(L"green"), &found));
        EXPECT_EQ((std::vector<RecordId>{kept[4].id, kept[5].id}), found) << test.where;
        EXPECT_TRUE(CheckIndex(path, ours).agrees) << test.where;

        ASSERT_EQ(0u, history.Delete(kept[4].id)) << test.where;
        ASSERT_EQ(0u, history.FindMatches(QueryWords(L"green"), &found));
        EXPECT_EQ(std::vector<RecordId>{kept[5].id}, found) << test.where;
        EXPECT_TRUE(CheckIndex(path, ours).agrees) << test.where;
    }
}

// The pages of the database and the tables a Clear all set aside, as its header and schema say.
struct DatabaseGlance {
    int pages;
    int aside;
};

DatabaseGlance GlanceAtPages(const std::wstring& database)
{
    DatabaseGlance glance = {-1, -1};
    sqlite3* db = NULL;
    sqlite3_stmt* query = NULL;
    if (sqlite3_open_v2(EncodeUtf8(database).c_str(), &db, SQLITE_OPEN_READONLY, NULL) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT (SELECT page_count FROM pragma_page_count),"
                                  " (SELECT count(*) FROM sqlite_master WHERE name GLOB 'cleared_*')",
                              -1, &query, NULL) == SQLITE_OK
        && sqlite3_step(query) == SQLITE_ROW) {
        glance.pages = sqlite3_column_int(query, 0);
        glance.aside = sqlite3_column_int(query, 1);
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return glance;
}

// Clear all of many texts swaps the records and their index for new ones
// that hold only what stays, at once; what it set aside is dropped a step at
// a time afterwards, by the next start when the last one ended first, and
// the file gives its space back. What arrived after the question stays,
// found by a search; the schema is made again as it was.
TEST_F(HistoryInDatabase, ClearAllSetsTheRecordsAsideAndDropsThemInSteps)
{
    const std::string trigger = "records_unindexed";
    DatabaseGlance full = {};
    std::vector<KeptRecord> after;
    {
        HistoryStore history;
        ASSERT_EQ(0u, Open(&history));
        const std::string created = CheckIndex(path, trigger.c_str()).trigger;
        std::vector<InboxRecord> batch;
        for (int k = 0; k < 3000; ++k)
            batch.push_back(Text(LongText(k) + L" green"));
        std::vector<KeptRecord> kept;
        history.Add(batch, &kept);
        ASSERT_EQ(3000u, kept.size());
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), MakeAllSearchForms(&history));
        history.Add(std::vector<InboxRecord>{Text(L"green after the question")}, &after);
        ASSERT_EQ(1u, after.size());
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), MakeAllSearchForms(&history));
        full = GlanceAtPages(path);
        EXPECT_EQ(0, full.aside);

        ASSERT_EQ(0u, history.ClearThrough(kept.back().id));
        EXPECT_EQ(std::vector<std::wstring>{L"green after the question"}, Texts());
        EXPECT_TRUE(history.ClearedAsidePending());
        EXPECT_GT(GlanceAtPages(path).aside, 0);
        std::vector<RecordId> found;
        ASSERT_EQ(0u, history.FindMatches(QueryWords(L"green"), &found));
        EXPECT_EQ(std::vector<RecordId>{after[0].id}, found);
        EXPECT_EQ(created, CheckIndex(path, trigger.c_str()).trigger);
        EXPECT_TRUE(CheckIndex(path, trigger.c_str()).agrees);
        // One step, then the inbox ends, as at a kill.
        EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), history.DropClearedStep());
    }
    HistoryStore again;
    ASSERT_EQ(0u, Open(&again));
    EXPECT_TRUE(again.ClearedAsidePending());
    // The window reads the history meanwhile, through a connection of its own.
    HistoryView list;
    ASSERT_EQ(0u, list.Open(path));
    ASSERT_EQ(1u, list.Total());
    ASSERT_NE(static_cast<const KeptRecord*>(NULL), list.At(0));
    int steps = 0;
    DWORD dropped = ERROR_MORE_DATA;
    while (dropped == ERROR_MORE_DATA && steps++ < 10000)
        dropped = again.DropClearedStep();
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), dropped);
    EXPECT_FALSE(again.ClearedAsidePending());
    const DatabaseGlance cleared = GlanceAtPages(path);
    EXPECT_EQ(0, cleared.aside);
    EXPECT_LT(cleared.pages * 10, full.pages) << cleared.pages << " of " << full.pages;
    EXPECT_EQ(0, FreePages(path));
    std::vector<KeptRecord> arrived;
    again.Add(std::vector<InboxRecord>{Text(L"green next")}, &arrived);
    ASSERT_EQ(1u, arrived.size());
    EXPECT_GT(arrived[0].id, after[0].id);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), MakeAllSearchForms(&again));
    std::vector<RecordId> found;
    ASSERT_EQ(0u, again.FindMatches(QueryWords(L"green"), &found));
    EXPECT_EQ((std::vector<RecordId>{after[0].id, arrived[0].id}), found);
}

// A database of the first schema (no search index) is brought to today's,
// its records kept and their search forms made; a change of the user's
// locale has them folded again.
TEST_F(HistoryInDatabase, MigratesAnEarlierSchemaAndFoldsAgainForAnotherLocale)
{
    {
        sqlite3* db = NULL;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(EncodeUtf8(path).c_str(), &db));
        const char* const firstSchema =
            "CREATE TABLE records(id INTEGER PRIMARY KEY, arrival_utc INTEGER NOT NULL,"
            " utc_offset_minutes INTEGER NOT NULL, size INTEGER NOT NULL, readable INTEGER NOT NULL, text BLOB,"
            " reason INTEGER NOT NULL DEFAULT 0, reason_code_page INTEGER NOT NULL DEFAULT 0,"
            " origin INTEGER NOT NULL DEFAULT 0, sender_computer TEXT, sender_user TEXT, sender_address TEXT,"
            " outgoing INTEGER NOT NULL DEFAULT 0);"
            "CREATE TABLE facts(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;"
            "INSERT INTO records(id, arrival_utc, utc_offset_minutes, size, readable, text)"
            " VALUES(7, 0, 0, 13, 1, CAST('' AS BLOB));"
            "PRAGMA user_version = 1;";
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, firstSchema, NULL, NULL, NULL));
        const std::wstring text = L"Hello GREEN world";
        sqlite3_stmt* update = NULL;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "UPDATE records SET text = ?1", -1, &update, NULL));
        sqlite3_bind_blob(update, 1, text.data(), static_cast<int>(text.size() * sizeof(wchar_t)), SQLITE_TRANSIENT);
        EXPECT_EQ(SQLITE_DONE, sqlite3_step(update));
        sqlite3_finalize(update);
        sqlite3_close(db);
    }
    std::vector<RecordId> found;
    {
        HistoryStore history;
        std::vector<KeptRecord> loaded;
        ASSERT_EQ(0u, Open(&history, &loaded));
        ASSERT_EQ(1u, loaded.size());
        EXPECT_EQ(7u, loaded[0].id);
        EXPECT_EQ(L"Hello GREEN world", loaded[0].record.text);
        EXPECT_FALSE(loaded[0].record.outgoing);
        ASSERT_EQ(0u, history.FindMatches(QueryWords(L"green"), &found));
        EXPECT_TRUE(found.empty()) << "no search form yet";
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), MakeAllSearchForms(&history));
        ASSERT_EQ(0u, history.FindMatches(QueryWords(L"green"), &found));
        EXPECT_EQ(std::vector<RecordId>{7}, found);
    }
    {
        sqlite3* db = NULL;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(EncodeUtf8(path).c_str(), &db));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "UPDATE facts SET value = value + 1 WHERE name = 'search_locale'", NULL,
                                          NULL, NULL));
        sqlite3_close(db);
    }
    HistoryStore history;
    ASSERT_EQ(0u, Open(&history));
    ASSERT_EQ(0u, history.FindMatches(QueryWords(L"green"), &found));
    EXPECT_TRUE(found.empty()) << "folded again for the user's locale";
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), history.MakeSearchForms());
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), MakeAllSearchForms(&history));
    ASSERT_EQ(0u, history.FindMatches(QueryWords(L"green"), &found));
    EXPECT_EQ(std::vector<RecordId>{7}, found);
}

// ---- a write held by the file system ------------------------------------------------------

// SQLite's own writes, held where they hold the history's lock: the window
// still reads the history's state meanwhile.
sqlite3_syscall_ptr g_writeFile = NULL;
sqlite3_syscall_ptr g_flushFileBuffers = NULL;
HANDLE g_writing = NULL; // set once a write is held
HANDLE g_write = NULL;   // set to let it go on
volatile LONG g_held = 0;
volatile LONG g_flushes = 0;        // commits that reached the disk since the patch
volatile LONG g_flushesBefore = 0;  // the write held is the first after this many

BOOL WINAPI CountedFlushFileBuffers(HANDLE file)
{
    typedef BOOL(WINAPI * FlushFileBuffersProc)(HANDLE);
    const BOOL flushed = reinterpret_cast<FlushFileBuffersProc>(g_flushFileBuffers)(file);
    InterlockedIncrement(&g_flushes);
    return flushed;
}

BOOL WINAPI HeldWriteFile(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written, LPOVERLAPPED at)
{
    if (InterlockedCompareExchange(&g_flushes, 0, 0) >= g_flushesBefore && InterlockedExchange(&g_held, 1) == 0) {
        SetEvent(g_writing);
        WaitForSingleObject(g_write, 30000);
    }
    typedef BOOL(WINAPI * WriteFileProc)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    return reinterpret_cast<WriteFileProc>(g_writeFile)(file, bytes, size, written, at);
}

// Holds SQLite's first write from now on where it is, until Release; or,
// with `afterFlushes`, the first write after that many commits reached the disk.
class FirstWriteHeld {
public:
    explicit FirstWriteHeld(LONG afterFlushes = 0) : vfs(sqlite3_vfs_find(NULL))
    {
        g_writing = CreateEventW(NULL, TRUE, FALSE, NULL);
        g_write = CreateEventW(NULL, TRUE, FALSE, NULL);
        InterlockedExchange(&g_held, 0);
        InterlockedExchange(&g_flushes, 0);
        InterlockedExchange(&g_flushesBefore, afterFlushes);
        g_writeFile = vfs ? vfs->xGetSystemCall(vfs, "WriteFile") : NULL;
        g_flushFileBuffers = vfs ? vfs->xGetSystemCall(vfs, "FlushFileBuffers") : NULL;
        patched = g_writeFile && g_flushFileBuffers
            && vfs->xSetSystemCall(vfs, "WriteFile", reinterpret_cast<sqlite3_syscall_ptr>(HeldWriteFile)) == SQLITE_OK
            && vfs->xSetSystemCall(vfs, "FlushFileBuffers",
                                   reinterpret_cast<sqlite3_syscall_ptr>(CountedFlushFileBuffers)) == SQLITE_OK;
    }
    ~FirstWriteHeld()
    {
        Release();
        if (patched) {
            vfs->xSetSystemCall(vfs, "WriteFile", NULL);
            vfs->xSetSystemCall(vfs, "FlushFileBuffers", NULL);
        }
        CloseHandle(g_write);
        CloseHandle(g_writing);
    }
    bool Patched() const { return patched; }
    // True once a write is held.
    bool Reached() const { return WaitForSingleObject(g_writing, 30000) == WAIT_OBJECT_0; }
    void Release() const { SetEvent(g_write); }

private:
    sqlite3_vfs* vfs;
    bool patched;
};

DWORD WINAPI DeleteFirst(LPVOID history)
{
    return static_cast<HistoryStore*>(history)->Delete(1);
}

DWORD WINAPI ReadState(LPVOID history)
{
    return static_cast<HistoryStore*>(history)->State().writeError;
}

// What the window's list reads of the history at `path`: how many records
// it lists and finds "text" in, or ERROR_BAD_FORMAT when their rows cannot be read.
DWORD WINAPI ReadList(LPVOID path)
{
    HistoryView list;
    if (list.Open(*static_cast<const std::wstring*>(path)) != ERROR_SUCCESS || !list.At(0) || !list.At(list.Count() - 1))
        return ERROR_BAD_FORMAT;
    list.SetQuery(L"TEXT");
    return list.ContinueSearch(INFINITE) == ERROR_SUCCESS ? static_cast<DWORD>(list.Count()) : ERROR_BAD_FORMAT;
}

// The window reads the history's state as texts arrive, and its list reads
// rows and searches: a write that the file system keeps waiting (Delete,
// Clear all, the bound) must keep neither waiting.
TEST_F(HistoryInDatabase, ItsStateIsReadWhileAWriteHoldsTheDatabase)
{
    HistoryStore history;
    ASSERT_EQ(0u, Open(&history));
    AddTexts(&history, 0, 3);
    FirstWriteHeld held;
    ASSERT_TRUE(held.Patched());
    HANDLE deleting = CreateThread(NULL, 0, DeleteFirst, &history, 0, NULL);
    ASSERT_NE(static_cast<HANDLE>(NULL), deleting);
    const bool reached = held.Reached();

    HANDLE reading = CreateThread(NULL, 0, ReadState, &history, 0, NULL);
    const DWORD read = reading ? WaitForSingleObject(reading, 10000) : WAIT_FAILED;
    HANDLE listing = CreateThread(NULL, 0, ReadList, &path, 0, NULL);
    const DWORD listed = listing ? WaitForSingleObject(listing, 10000) : WAIT_FAILED;
    DWORD found = 0;
    if (listed == WAIT_OBJECT_0)
        GetExitCodeThread(listing, &found);
    held.Release();
    EXPECT_TRUE(reached) << "the delete reached its write";
    EXPECT_EQ(WAIT_OBJECT_0, read) << "the state was read while the write held the database";
    EXPECT_EQ(WAIT_OBJECT_0, listed) << "the list was read while the write held the database";
    EXPECT_EQ(3u, found) << "as it was before the write";
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(deleting, 30000));
    DWORD deleted = ERROR_GEN_FAILURE;
    GetExitCodeThread(deleting, &deleted);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), deleted);
    EXPECT_EQ((std::vector<std::wstring>{L"text 1", L"text 2"}), Texts());
    for (HANDLE thread : {reading, listing}) {
        if (thread) {
            WaitForSingleObject(thread, 30000);
            CloseHandle(thread);
        }
    }
    CloseHandle(deleting);
}

// The session ends while the keeper is busy (its write held by the file
// system) and has a save as text, a Delete and a Clear all still queued: the
// end waits no longer than its bound, and once the write goes on, the edits
// are carried out before the thread ends, the save dropped.
TEST_F(HistoryInDatabase, AtTheEndOfTheSessionTheQueuedEditsAreCarriedOutFirst)
{
    HistoryStore history;
    ASSERT_EQ(0u, Open(&history));
    AddTexts(&history, 0, 6); // ids 1 to 6
    ASSERT_EQ(0u, MakeAllSearchForms(&history)) << "the keeper's first write is the Delete";
    const std::wstring saved = path + L".at-the-end.txt";
    DeleteFileW(saved.c_str());
    {
        FirstWriteHeld held;
        ASSERT_TRUE(held.Patched());
        HistoryKeeper keeper(&history, NULL);
        ASSERT_EQ(0u, keeper.Start());
        keeper.Delete(6);
        ASSERT_TRUE(held.Reached());
        keeper.SaveAsText(saved);
        keeper.Delete(4);
        keeper.ClearThrough(2);
        EXPECT_FALSE(keeper.EndSession(500)) << "bounded while the write is held";
        held.Release();
        EXPECT_TRUE(keeper.EndSession(30000));
    }
    EXPECT_EQ((std::vector<std::wstring>{L"text 2", L"text 4"}), Texts());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(saved.c_str())) << "the save was dropped";
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((saved + L".partial").c_str()));
    const HistoryState state = history.State();
    EXPECT_EQ(0u, state.pendingEdits);
    EXPECT_EQ(0u, state.waiting);
}

DWORD WINAPI EndSession(LPVOID keeper)
{
    return static_cast<HistoryKeeper*>(keeper)->EndSession(INFINITE) ? ERROR_SUCCESS : ERROR_TIMEOUT;
}

// The session ends with texts waiting (the database was held when they came)
// and a Clear all asked for: the texts reach the disk in a transaction of
// their own before the Clear all writes anything, so that an end cut short
// in the Clear all leaves them kept.
TEST_F(HistoryInDatabase, AtTheEndOfTheSessionWaitingTextsAreWrittenBeforeAClearAll)
{
    HistoryStore history;
    ASSERT_EQ(0u, Open(&history));
    // Another reader keeps the log from being folded in and started afresh between the writes.
    HistoryReader reader;
    ASSERT_EQ(0u, reader.Open(path));
    std::vector<KeptRecord> kept;
    history.Add(std::vector<InboxRecord>{Text(L"old 1"), Text(L"old 2")}, &kept);
    const RecordId newestOld = kept[1].id;
    HistoryKeeper keeper(&history, NULL);
    {
        HeldHistory holder(path);
        ASSERT_TRUE(holder.Held());
        history.Add(std::vector<InboxRecord>{Text(L"waits")}, &kept);
        ASSERT_EQ(1u, history.State().waiting);
        keeper.ClearThrough(newestOld);
    }
    std::vector<std::wstring> atTheClear;
    DWORD ended = ERROR_GEN_FAILURE;
    {
        FirstWriteHeld held(1);
        ASSERT_TRUE(held.Patched());
        HANDLE ending = CreateThread(NULL, 0, EndSession, &keeper, 0, NULL);
        ASSERT_NE(static_cast<HANDLE>(NULL), ending);
        const bool reached = held.Reached();
        atTheClear = Texts();
        held.Release();
        EXPECT_TRUE(reached) << "a write after the texts' commit";
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ending, 30000));
        GetExitCodeThread(ending, &ended);
        CloseHandle(ending);
    }
    EXPECT_EQ((std::vector<std::wstring>{L"old 1", L"old 2", L"waits"}), atTheClear)
        << "the texts on the disk, the Clear all not yet";
    EXPECT_EQ(0u, ended);
    EXPECT_EQ((std::vector<std::wstring>{L"waits"}), Texts());
    EXPECT_EQ(0u, history.State().waiting);
}

// ---- memory running short -----------------------------------------------------------

typedef void*(__cdecl* Allocator)(size_t);
Allocator g_malloc = NULL;
volatile LONG g_failures = 0; // allocations still to refuse

void* __cdecl RefusingMalloc(size_t size)
{
    if (InterlockedCompareExchange(&g_failures, 0, 0) > 0 && InterlockedDecrement(&g_failures) >= 0)
        return NULL;
    return g_malloc(size);
}

// Texts that arrived are held in memory until the history has them: when
// memory runs short, the list lets its oldest texts go instead of the inbox
// ending.
TEST(HistoryViewMemory, LetsTheOldestGoWhenMemoryRunsShort)
{
    HistoryView list;
    std::vector<ListedRecord> arrived;
    for (RecordId id = 1; id <= 100; ++id)
        arrived.push_back(MakeListed(KeptRecord{id, Text(std::wstring(300, L'a') + std::to_wstring(id))}));
    list.Add(&arrived);
    ASSERT_EQ(100u, list.Total());

    std::vector<ListedRecord> newest = {MakeListed(KeptRecord{101, Text(std::wstring(300, L'b'))})};
    {
        ScopedImportPatch patch(GetModuleHandleW(NULL), "msvcrt.dll", "malloc",
                                reinterpret_cast<void*>(RefusingMalloc));
        ASSERT_TRUE(patch.Applied());
        g_malloc = reinterpret_cast<Allocator>(patch.Original());
        InterlockedExchange(&g_failures, 1);
        list.Add(&newest);
        InterlockedExchange(&g_failures, 0);
    }
    ASSERT_GT(list.Total(), 0u);
    EXPECT_LT(list.Total(), 101u) << "older texts were let go";
    EXPECT_EQ(101u, list.IdAt(0)) << "the new text is listed";
    EXPECT_EQ(100u, list.IdAt(1)) << "the newest of the others stay";
    ASSERT_NE(static_cast<const KeptRecord*>(NULL), list.At(0));
    EXPECT_EQ(std::wstring(300, L'b'), list.At(0)->record.text);
}

} // namespace
