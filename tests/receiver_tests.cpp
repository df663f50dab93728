// What the receivers make of a datagram, and the inbox's history format:
// decoding, the visible form of control and direction characters, and
// reading a history back, whole or damaged.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datagram.h"
#include "datagrams.h"
#include "history_file.h"
#include "visible_text.h"

namespace {

// ---- decoding -------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    std::vector<BYTE> bytes;
    DatagramKind kind;
    std::wstring text;    // DATAGRAM_TEXT: the text shown
    std::wstring reason;  // otherwise: part of the reason given
};

void PrintTo(const DecodeCase& param, std::ostream* out)
{
    *out << param.name;
}

class DecodedDatagramCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodedDatagramCases, TellTheKindAndShowOnlyGoodText)
{
    const DecodeCase& c = GetParam();
    const DecodedDatagram decoded = DecodeDatagram(c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
    EXPECT_EQ(c.kind, decoded.kind);
    EXPECT_EQ(c.bytes.size(), decoded.size);
    if (c.kind == DATAGRAM_TEXT) {
        EXPECT_EQ(c.text, decoded.text);
        EXPECT_EQ(L"", UnreadableReason(decoded));
    } else {
        EXPECT_EQ(L"", decoded.text);
        EXPECT_NE(std::wstring::npos, UnreadableReason(decoded).find(c.reason)) << UnreadableReason(decoded).c_str();
    }
}

const DecodeCase kDecodeCases[] = {
    {"Hi", TextDatagram(7, 65001, "hi"), DATAGRAM_TEXT, L"hi", L""},
    {"EmptyText", TextDatagram(7, 65001, ""), DATAGRAM_TEXT, L"", L""},
    {"FourByteCharacter", TextDatagram(7, 65001, "\xF0\x9F\x98\x80"), DATAGRAM_TEXT, L"\xD83D\xDE00", L""},
    {"LargestWeSend", TextDatagram(7, 65001, std::string(423, 'a')), DATAGRAM_TEXT, std::wstring(423, L'a'), L""},
    {"Empty", {}, DATAGRAM_TOO_SHORT, L"", L"too short"},
    {"SevenBytes", {1, 2, 3, 4, 5, 6, 7}, DATAGRAM_TOO_SHORT, L"", L"at least 8 bytes"},
    {"OneByteTooLarge", TextDatagram(7, 65001, std::string(424, 'a')), DATAGRAM_TOO_LARGE, L"", L"at most 431 bytes"},
    {"HugeWithAnyCodePage", TextDatagram(7, 1252, std::string(60000, 'a')), DATAGRAM_TOO_LARGE, L"", L"larger than"},
    {"OtherCodePage", TextDatagram(7, 1252, "caf\xE9"), DATAGRAM_OTHER_CODE_PAGE, L"", L"code page 1252, not UTF-8"},
    {"StrayContinuation", TextDatagram(7, 65001, "ok \x80"), DATAGRAM_INVALID_UTF8, L"", L"not valid UTF-8"},
    {"CutSequence", TextDatagram(7, 65001, "\xE2\x82"), DATAGRAM_INVALID_UTF8, L"", L"not valid UTF-8"},
    {"Overlong", TextDatagram(7, 65001, "\xC0\xAF"), DATAGRAM_INVALID_UTF8, L"", L"not valid UTF-8"},
    {"EncodedSurrogate", TextDatagram(7, 65001, "\xED\xA0\x80"), DATAGRAM_INVALID_UTF8, L"", L"not valid UTF-8"},
    {"AboveUnicode", TextDatagram(7, 65001, "\xF4\x90\x80\x80"), DATAGRAM_INVALID_UTF8, L"", L"not valid UTF-8"},
    {"NotALeadByte", TextDatagram(7, 65001, "\xFF"), DATAGRAM_INVALID_UTF8, L"", L"not valid UTF-8"},
    {"ControlsShown", TextDatagram(7, 65001, std::string("a\x1B[2Jb\x00\x7F" "c", 9)), DATAGRAM_TEXT,
     L"a\x241B[2Jb\x2400\x2421" L"c", L""},
    {"DirectionOverrideShown", TextDatagram(7, 65001, "gpj.\xE2\x80\xAEtxt.exe"), DATAGRAM_TEXT,
     L"gpj.[U+202E]txt.exe", L""},
};

INSTANTIATE_TEST_SUITE_P(Cases, DecodedDatagramCases, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(DecodedDatagram, KeepsTheHeaderFieldsOfAnyDatagramLongEnough)
{
    const std::vector<BYTE> bytes = TextDatagram(0x12345678, 1252, "x");
    const DecodedDatagram decoded = DecodeDatagram(bytes.data(), static_cast<DWORD>(bytes.size()));
    EXPECT_EQ(0x12345678u, decoded.tickCount);
    EXPECT_EQ(1252u, decoded.codePage);
}

// ---- the visible form ------------------------------------------------------------

struct VisibleCase {
    const char* name;
    std::wstring text;
    std::wstring shown;
};

void PrintTo(const VisibleCase& param, std::ostream* out)
{
    *out << param.name;
}

class VisibleTextCases : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleTextCases, ShowEveryCharacterThatCouldActOnTheDisplay)
{
    EXPECT_EQ(GetParam().shown, MakeVisible(GetParam().text));
}

const VisibleCase kVisibleCases[] = {
    {"PlainText", L"Gr\x00FC\x00DF" L"e \x4E16\x754C", L"Gr\x00FC\x00DF" L"e \x4E16\x754C"},
    {"TabAndLineBreaksKept", L"a\tb\r\nc\nd\re", L"a\tb\r\nc\nd\re"},
    {"Nul", std::wstring(L"a\0b", 3), L"a\x2400" L"b"},
    {"Escape", L"\x1B[31mred", L"\x241B[31mred"},
    {"BackspaceAndBell", L"\b\a", L"\x2408\x2407"},
    {"Delete", L"\x7F", L"\x2421"},
    {"C1Control", L"\x0085\x009B", L"[U+0085][U+009B]"},
    {"Embeddings", L"\x202A\x202B\x202C\x202D\x202E", L"[U+202A][U+202B][U+202C][U+202D][U+202E]"},
    {"Isolates", L"\x2066\x2067\x2068\x2069", L"[U+2066][U+2067][U+2068][U+2069]"},
    {"NeighboursUntouched", L"\x2029\x202F\x2065\x206A", L"\x2029\x202F\x2065\x206A"},
};

INSTANTIATE_TEST_SUITE_P(Cases, VisibleTextCases, ::testing::ValuesIn(kVisibleCases),
                         [](const ::testing::TestParamInfo<VisibleCase>& info) { return info.param.name; });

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
    EXPECT_EQ(L"x\r\n--- 2026-12-12 14:35:07.123 | 9 bytes | 1 line\r\n  y\r\n", back[0].text);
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

TEST(HistoryFormat, TextFromTheFileIsMadeVisibleToo)
{
    const std::string bytes = "--- 2026-12-12 14:35:07.123 | 12 bytes | 1 line\r\n  a\xE2\x80\xAE" "b\x1B\r\n\r\n";
    const std::vector<InboxRecord> back = ParseHistory(bytes, 10);
    ASSERT_EQ(1u, back.size());
    EXPECT_EQ(L"a[U+202E]b\x241B", back[0].text);
}

// ---- the file ---------------------------------------------------------------------

class HistoryFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        path = std::wstring(folder) + L"scrivlet-history-test-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
        DeleteFileW(path.c_str());
    }
    void TearDown() override { DeleteFileW(path.c_str()); }

    void WriteFileBytes(const std::string& bytes)
    {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
        CloseHandle(file);
    }

    std::vector<std::wstring> Texts(HistoryFile* history)
    {
        std::vector<InboxRecord> records;
        EXPECT_EQ(0u, history->LoadLatest(100, &records));
        std::vector<std::wstring> texts;
        for (const InboxRecord& record : records)
            texts.push_back(record.text);
        return texts;
    }

    std::wstring path;
};

TEST_F(HistoryFileTest, AppendsAfterARecordCutOffMidLine)
{
    const std::string cut = FormatHistoryRecord(Record(2, L"cut off"));
    WriteFileBytes(FormatHistoryRecord(Record(1, L"kept")) + cut.substr(0, cut.size() - 9));
    HistoryFile history;
    ASSERT_EQ(0u, history.Open(path));
    ASSERT_EQ(0u, history.Append({Record(3, L"new one"), Record(4, L"and another")}));
    EXPECT_EQ((std::vector<std::wstring>{L"kept", L"new one", L"and another"}), Texts(&history));
}

TEST_F(HistoryFileTest, RemovesOneRecordAndClearsWhatCameBefore)
{
    HistoryFile history;
    ASSERT_EQ(0u, history.Open(path));
    ASSERT_EQ(0u, history.Append({Record(1, L"one"), Record(2, L"two"), Record(3, L"three")}));
    EXPECT_EQ(0u, history.Remove(Record(2, L"two")));
    EXPECT_EQ((std::vector<std::wstring>{L"one", L"three"}), Texts(&history));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_FOUND), history.Remove(Record(2, L"two")));
    ASSERT_EQ(0u, history.Append({Record(4, L"four")}));
    EXPECT_EQ((std::vector<std::wstring>{L"one", L"three", L"four"}), Texts(&history));
    // What was written after the size was taken stays.
    const ULONGLONG size = history.Size();
    ASSERT_EQ(0u, history.Append({Record(5, L"five")}));
    EXPECT_EQ(0u, history.ClearBefore(size));
    EXPECT_EQ((std::vector<std::wstring>{L"five"}), Texts(&history));
    EXPECT_EQ(0u, history.ClearBefore(history.Size()));
    EXPECT_TRUE(Texts(&history).empty());
    ASSERT_EQ(0u, history.Append({Record(6, L"six")}));
    EXPECT_EQ((std::vector<std::wstring>{L"six"}), Texts(&history));
}

} // namespace
