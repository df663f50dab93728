// What the receivers make of a datagram: decoding and the visible form of
// control and direction characters.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datagram.h"
#include "datagrams.h"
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

} // namespace
