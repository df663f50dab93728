// The inbox's history as a library: the record format read back exactly,
// records that wait while the file cannot be written, the bound on its size,
// and deleting and clearing at any size.
#include <windows.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "filtered_list.h"
#include "history_file.h"
#include "history_format.h"
#include "file_bytes.h"
#include "history_parser.h"
#include "import_patch.h"
#include "record_list.h"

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

void ExpectSame(const InboxRecord& expected, const InboxRecord& actual)
{
    EXPECT_EQ(0, memcmp(&expected.arrival, &actual.arrival, sizeof expected.arrival));
    EXPECT_EQ(expected.size, actual.size);
    EXPECT_EQ(expected.readable, actual.readable);
    EXPECT_EQ(expected.text, actual.text);
}

TEST(HistoryFormat, ReadsAsAPersonWouldWriteIt)
{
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

// ---- the file ------------------------------------------------------------------------

class HistoryOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        path = std::wstring(folder) + L"scrivlet-history-test.txt";
        DeleteFileW(path.c_str());
        DeleteFileW((path + L".new").c_str());
    }
    void TearDown() override { DeleteFileW(path.c_str()); }

    std::string Contents() const
    {
        return ReadWholeFile(path);
    }

    std::vector<std::wstring> Texts() const
    {
        std::vector<std::wstring> texts;
        for (const InboxRecord& record : ParseHistory(Contents(), static_cast<size_t>(-1)))
            texts.push_back(record.text);
        return texts;
    }

    void AddTexts(HistoryFile* history, int from, int to)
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
};

TEST_F(HistoryOnDisk, AppendsAfterARecordCutOffMidLine)
{
    const std::string cut = FormatHistoryRecord(Record(2, L"cut off"));
    const std::string before = FormatHistoryRecord(Record(1, L"kept")) + cut.substr(0, cut.size() - 9);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    WriteFile(file, before.data(), static_cast<DWORD>(before.size()), &written, NULL);
    CloseHandle(file);

    HistoryFile history;
    std::vector<KeptRecord> loaded;
    ASSERT_EQ(0u, history.Load(path, &loaded));
    ASSERT_EQ(1u, loaded.size());
    std::vector<KeptRecord> kept;
    history.Add({Record(3, L"new one"), Record(4, L"and another")}, &kept);
    EXPECT_EQ(0u, history.State().waiting);
    EXPECT_EQ((std::vector<std::wstring>{L"kept", L"new one", L"and another"}), Texts());
}

TEST_F(HistoryOnDisk, TextsWaitWhileTheFileIsHeldAndAreWrittenInOrderAfterwards)
{
    std::vector<KeptRecord> loaded;
    std::vector<KeptRecord> kept;
    {
        HistoryFile earlier;
        ASSERT_EQ(0u, earlier.Load(path, &loaded));
        earlier.Add(std::vector<InboxRecord>{Text(L"before")}, &kept);
        ASSERT_EQ(0u, earlier.State().waiting);
    }
    HistoryFile history;
    ASSERT_EQ(0u, history.Load(path, &loaded));
    ASSERT_EQ(1u, loaded.size());

    // Another program holds the file and lets nobody else write to it.
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    history.Add(std::vector<InboxRecord>{Text(L"while held 1")}, &kept);
    const RecordId firstHeld = kept[0].id;
    history.Add(std::vector<InboxRecord>{Text(L"while held 2")}, &kept);
    HistoryState state = history.WriteWaiting();
    EXPECT_EQ(2u, state.waiting);
    EXPECT_EQ(firstHeld, state.firstWaiting);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), state.writeError) << "the real cause, not a dead handle";
    CloseHandle(holder);

    state = history.WriteWaiting();
    EXPECT_EQ(0u, state.waiting);
    EXPECT_EQ(0u, state.writeError);
    EXPECT_EQ((std::vector<std::wstring>{L"before", L"while held 1", L"while held 2"}), Texts());
}

TEST_F(HistoryOnDisk, LoadsWhatCanBeReadWhenTheFileCannotBeWritten)
{
    {
        HistoryFile first;
        std::vector<KeptRecord> loaded;
        ASSERT_EQ(0u, first.Load(path, &loaded));
        AddTexts(&first, 0, 3);
    }
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0,
                                NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    HistoryFile history;
    std::vector<KeptRecord> loaded;
    EXPECT_EQ(0u, history.Load(path, &loaded));
    ASSERT_EQ(3u, loaded.size());
    EXPECT_EQ(L"text 2", loaded[2].record.text);
    CloseHandle(holder);
}

TEST_F(HistoryOnDisk, KeepsTheLatestRecordsWithinTheBound)
{
    HistoryFile history;
    std::vector<KeptRecord> loaded;
    ASSERT_EQ(0u, history.Load(path, &loaded));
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

    // Appending goes on after the rewrite, and a fresh load agrees.
    AddTexts(&history, total, total + 1);
    HistoryFile again;
    ASSERT_EQ(0u, again.Load(path, &loaded));
    ASSERT_EQ(MAX_HISTORY_RECORDS, loaded.size());
    EXPECT_EQ(L"text " + std::to_wstring(total), loaded.back().record.text);
}

TEST_F(HistoryOnDisk, DeletesAndClearsTheSameRecordsAsTheListAtAnySize)
{
    // A history larger than any earlier limit on rewriting: 72 MiB of damaged
    // lines ahead of the records (kept as they are).
    {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        const std::string line = std::string(1022, 'x') + "\r\n";
        std::string block;
        for (int k = 0; k < 1024; ++k)
            block += line;
        for (int k = 0; k < 72; ++k) {
            DWORD written = 0;
            ASSERT_TRUE(WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &written, NULL));
        }
        CloseHandle(file);
    }
    HistoryFile history;
    std::vector<KeptRecord> loaded;
    ASSERT_EQ(0u, history.Load(path, &loaded));
    ASSERT_TRUE(loaded.empty());
    std::vector<KeptRecord> kept;
    history.Add(std::vector<InboxRecord>{Text(L"same", 1), Text(L"same", 1), Text(L"other"), Text(L"last")}, &kept);
    ASSERT_EQ(4u, kept.size());

    // Of two records that read alike, the one named goes.
    ASSERT_EQ(0u, history.Delete(kept[0].id));
    EXPECT_EQ(3u, history.CountThrough(kept[3].id));
    EXPECT_EQ((std::vector<std::wstring>{L"same", L"other", L"last"}), Texts());

    ASSERT_EQ(0u, history.ClearThrough(kept[2].id));
    EXPECT_EQ((std::vector<std::wstring>{L"last"}), Texts());
    EXPECT_LT(Contents().size(), 1024u) << "the damaged lines before the cut went with it";

    // Deleting a record that waits takes it out of what waits.
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    history.Add(std::vector<InboxRecord>{Text(L"waits"), Text(L"waits too")}, &kept);
    EXPECT_EQ(2u, history.State().waiting);
    EXPECT_EQ(0u, history.Delete(kept[0].id));
    EXPECT_EQ(1u, history.State().waiting);
    CloseHandle(holder);
    EXPECT_EQ(0u, history.WriteWaiting().waiting);
    EXPECT_EQ((std::vector<std::wstring>{L"last", L"waits too"}), Texts());
}

// ---- memory running short -----------------------------------------------------------

// A rewrite held where it holds the history's lock: in the rename that puts
// the copy in the file's place.
typedef BOOL(WINAPI* MoveFileExProc)(LPCWSTR, LPCWSTR, DWORD);
MoveFileExProc g_moveFileEx = NULL;
HANDLE g_renaming = NULL; // set once the rewrite is in its rename
HANDLE g_rename = NULL;   // set to let it go on

BOOL WINAPI HeldMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    SetEvent(g_renaming);
    WaitForSingleObject(g_rename, 30000);
    return g_moveFileEx(from, to, flags);
}

DWORD WINAPI DeleteFirst(LPVOID history)
{
    return static_cast<HistoryFile*>(history)->Delete(1);
}

DWORD WINAPI ReadState(LPVOID history)
{
    return static_cast<HistoryFile*>(history)->State().writeError;
}

// The window reads the history's state as texts arrive: a rewrite of a large
// file (Delete, Clear all, the bound) must not keep it waiting.
TEST_F(HistoryOnDisk, ItsStateIsReadWhileARewriteHoldsTheFile)
{
    HistoryFile history;
    std::vector<KeptRecord> loaded;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), history.Load(path, &loaded));
    AddTexts(&history, 0, 3);
    ScopedImportPatch patch(GetModuleHandleW(NULL), "KERNEL32.dll", "MoveFileExW",
                            reinterpret_cast<void*>(HeldMoveFileExW));
    ASSERT_TRUE(patch.Applied());
    g_moveFileEx = reinterpret_cast<MoveFileExProc>(patch.Original());
    g_renaming = CreateEventW(NULL, TRUE, FALSE, NULL);
    g_rename = CreateEventW(NULL, TRUE, FALSE, NULL);
    HANDLE deleting = CreateThread(NULL, 0, DeleteFirst, &history, 0, NULL);
    ASSERT_NE(static_cast<HANDLE>(NULL), deleting);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_renaming, 30000)) << "the rewrite reached its rename";

    HANDLE reading = CreateThread(NULL, 0, ReadState, &history, 0, NULL);
    ASSERT_NE(static_cast<HANDLE>(NULL), reading);
    const DWORD read = WaitForSingleObject(reading, 10000);
    SetEvent(g_rename);
    EXPECT_EQ(WAIT_OBJECT_0, read) << "the state was read while the rewrite held the file";
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(reading, 30000));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(deleting, 30000));
    DWORD deleted = ERROR_GEN_FAILURE;
    GetExitCodeThread(deleting, &deleted);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), deleted);
    EXPECT_EQ((std::vector<std::wstring>{L"text 1", L"text 2"}), Texts());
    CloseHandle(reading);
    CloseHandle(deleting);
    CloseHandle(g_rename);
    CloseHandle(g_renaming);
}

typedef void*(__cdecl* Allocator)(size_t);
Allocator g_malloc = NULL;
volatile LONG g_failures = 0; // allocations still to refuse

void* __cdecl RefusingMalloc(size_t size)
{
    if (InterlockedCompareExchange(&g_failures, 0, 0) > 0 && InterlockedDecrement(&g_failures) >= 0)
        return NULL;
    return g_malloc(size);
}

// A 32-bit process holding 50,000 long texts can run out of memory: the list
// then lets its oldest texts go instead of the inbox ending.
TEST(RecordListMemory, LetsTheOldestGoWhenMemoryRunsShort)
{
    RecordList list;
    std::vector<KeptRecord> arrived;
    for (RecordId id = 1; id <= 100; ++id)
        arrived.push_back(KeptRecord{id, Text(std::wstring(300, L'a') + std::to_wstring(id))});
    list.Add(arrived);
    ASSERT_EQ(100u, list.Count());

    const std::vector<KeptRecord> newest = {KeptRecord{101, Text(std::wstring(300, L'b'))}};
    {
        ScopedImportPatch patch(GetModuleHandleW(NULL), "msvcrt.dll", "malloc",
                                reinterpret_cast<void*>(RefusingMalloc));
        ASSERT_TRUE(patch.Applied());
        g_malloc = reinterpret_cast<Allocator>(patch.Original());
        InterlockedExchange(&g_failures, 1);
        list.Add(newest);
        InterlockedExchange(&g_failures, 0);
    }
    ASSERT_GT(list.Count(), 0u);
    EXPECT_LT(list.Count(), 101u) << "older texts were let go";
    EXPECT_EQ(101u, list.At(0).id) << "the new text is listed";
    EXPECT_EQ(100u, list.At(1).id) << "the newest of the others stay";
}

// What the list shows while a search is typed, as texts arrive and leave:
// typing on (which looks only at the last matches) shows what a new search
// for the same words would, and a text that is gone is never shown.
TEST(FilteredList, TypingOnArrivalsAndRemovalsShowWhatAFreshSearchWould)
{
    RecordList records;
    records.Add({KeptRecord{1, Text(L"Red apple")}, KeptRecord{2, Text(L"green APPLE pie")},
                 KeptRecord{3, Text(L"red pie")}, KeptRecord{4, Text(L"apples, red and green")}});
    auto ids = [](const FilteredList& list) {
        std::vector<RecordId> shown;
        for (size_t k = 0; k < list.Count(); ++k)
            shown.push_back(list.At(k).id);
        return shown;
    };
    auto fresh = [&](const std::wstring& query) {
        FilteredList list(&records);
        list.SetQuery(query);
        return ids(list);
    };
    FilteredList typed(&records);
    const std::wstring query = L"apple red";
    for (size_t length = 1; length <= query.size(); ++length) {
        typed.SetQuery(query.substr(0, length));
        EXPECT_EQ(fresh(query.substr(0, length)), ids(typed)) << length;
    }
    EXPECT_EQ((std::vector<RecordId>{4, 1}), ids(typed));
    EXPECT_EQ((std::vector<RecordId>{2}), fresh(L"PIE green"));

    records.Add({KeptRecord{5, Text(L"no match")}, KeptRecord{6, Text(L"a red\napple")}});
    EXPECT_EQ(1u, typed.Update(2)) << "one of the two arrivals matches";
    EXPECT_EQ((std::vector<RecordId>{6, 4, 1}), ids(typed));
    EXPECT_EQ(0u, typed.IndexOf(6));
    EXPECT_EQ(NOT_LISTED, typed.IndexOf(5));

    records.Remove(records.IndexOf(4));
    typed.Update(0);
    EXPECT_EQ((std::vector<RecordId>{6, 1}), ids(typed));
    records.RemoveThrough(1);
    typed.Update(0);
    EXPECT_EQ((std::vector<RecordId>{6}), ids(typed));

    typed.SetQuery(L" ");
    EXPECT_FALSE(typed.Searching());
    EXPECT_EQ(records.Count(), typed.Count());
    typed.SetQuery(L" red");
    EXPECT_EQ(fresh(L"red"), ids(typed)) << "typed on after blanks";
}

} // namespace
