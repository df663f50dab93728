// What the receivers make of a datagram: decoding, the visible and the
// escaped form of a text, its lines, the UTF-8 and time stamp helpers, and
// what the console receiver prints.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "datagram.h"
#include "datagrams.h"
#include "mailslot_server.h"
#include "text_lines.h"
#include "time_text.h"
#include "utf8.h"
#include "visible_text.h"

namespace {

// Characters above U+FFFF, spelled as the surrogate pairs a text holds.
const std::wstring kBlackFlag = L"\xD83C\xDFF4"; // U+1F3F4
// The cancel tag closes a run of tag characters; each flag below ends with it.
const std::wstring kCancelTag = L"\xDB40\xDC7F"; // U+E007F

// The tag characters U+E0000 + c for the ASCII characters c of `ascii`.
std::wstring Tags(const char* ascii)
{
    std::wstring tags;
    for (; *ascii; ++ascii) {
        // Each ASCII code c is below 0x400, so U+E0000 + c always has the high surrogate 0xDB40
        // and the low surrogate 0xDC00 + c. For 'g' (0x67), U+E0067 becomes 0xDB40 0xDC67.
        tags += L'\xDB40';
        tags += static_cast<wchar_t>(0xDC00 + *ascii);
    }
    return tags;
}

// A black flag, the tags of a subdivision code, then the cancel tag. The visible and escaped forms
// must keep this shape as it is, unlike the malformed variants built from the same pieces below.
const std::wstring kFlagOfEngland = kBlackFlag + Tags("gbeng") + kCancelTag;
const std::wstring kFlagOfScotland = kBlackFlag + Tags("gbsct") + kCancelTag;

// ---- decoding -------------------------------------------------------------------

struct DecodeCase {
    // The instantiation lambda uses this as the test's name, so each must be unique and made only
    // of letters, digits and underscores, as gtest requires of parameter names.
    const char* name;
    std::vector<BYTE> bytes;
    DatagramKind kind;
    std::wstring text;    // DATAGRAM_TEXT: the text as it arrived
    std::wstring reason;  // otherwise: part of the reason given
};

// gtest finds this overload by argument-dependent lookup. Failure messages then print only the
// case's name, not the whole byte vector.
void PrintTo(const DecodeCase& param, std::ostream* out)
{
    *out << param.name;
}

class DecodedDatagramCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodedDatagramCases, TellTheKindAndKeepOnlyGoodText)
{
    const DecodeCase& c = GetParam();
    // For the Empty case the vector has size 0, so the decoder gets a length of zero.
    const DecodedDatagram decoded = DecodeDatagram(c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
    EXPECT_EQ(c.kind, decoded.kind);
    // The byte count is recorded for every kind, rejected datagrams included.
    EXPECT_EQ(c.bytes.size(), decoded.size);
    if (c.kind == DATAGRAM_TEXT) {
        EXPECT_EQ(c.text, decoded.text);
        // A readable datagram has an empty reason. The test below shows that an empty reason reads
        // back as DATAGRAM_TEXT.
        EXPECT_EQ(L"", UnreadableReason(decoded));
    } else {
        EXPECT_EQ(L"", decoded.text);
        // Only a fragment of the reason is matched, so the wording around it may change; the full
        // reason is streamed out on failure.
        EXPECT_NE(std::wstring::npos, UnreadableReason(decoded).find(c.reason)) << UnreadableReason(decoded).c_str();
        // The inbox says the reason the history keeps in the user's language.
        DWORD codePage = 0;
        // Parsing the reason must give back the same kind. For another code page it must also give
        // the number held in the header, 1252 for OtherCodePage.
        EXPECT_EQ(c.kind, UnreadableKind(UnreadableReason(decoded), &codePage));
        if (c.kind == DATAGRAM_OTHER_CODE_PAGE) {
            EXPECT_EQ(decoded.codePage, codePage);
        }
    }
}

// Each datagram has an 8-byte header holding tick count 7 and a code page. 423 bytes of text make
// the largest accepted datagram, 431 bytes, and 424 make it too large. HugeWithAnyCodePage shows
// that size is judged before the code page, because code page 1252 would otherwise give
// DATAGRAM_OTHER_CODE_PAGE.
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
    // The text is kept as it arrived; what shows it makes it visible.
    {"ControlsKeptAsTheyArrived", TextDatagram(7, 65001, std::string("a\x1B[2Jb\x00\x7F" "c", 9)), DATAGRAM_TEXT,
     std::wstring(L"a\x1B[2Jb\x00\x7F" L"c", 9), L""},
    {"DirectionOverrideKeptAsItArrived", TextDatagram(7, 65001, "gpj.\xE2\x80\xAEtxt.exe"), DATAGRAM_TEXT,
     L"gpj.\x202E" L"txt.exe", L""},
    {"TagsKeptAsTheyArrived", TextDatagram(7, 65001, "ok\xF3\xA0\x81\x81"), DATAGRAM_TEXT, L"ok" + Tags("A"), L""},
};

// The lambda names each instance after its case, so a failure reports, for example,
// Cases/DecodedDatagramCases.TellTheKindAndKeepOnlyGoodText/Overlong.
INSTANTIATE_TEST_SUITE_P(Cases, DecodedDatagramCases, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// Only a reason worded exactly as UnreadableReason words it has a kind: an
// older or damaged history's reason is shown as it is.
TEST(DecodedDatagram, AReasonOfAnotherWordingHasNoKind)
{
    // Each differs from an exact reason in one way: a leading zero, a code page above the largest
    // DWORD, no digits, a trailing space, another byte count or another wording.
    const wchar_t* reasons[] = {
        L"",
        L"too short",
        L"too short for a text message (at least 7 bytes)",
        L"code page 01252, not UTF-8 (65001)",
        L"code page 4294967296, not UTF-8 (65001)",
        L"code page , not UTF-8 (65001)",
        L"code page 1252, not UTF-8 (65001) ",
        L"The text is not valid UTF-8",
    };
    for (const wchar_t* reason : reasons) {
        // Preset to 7 so the test can see that a reason without a kind leaves the code page
        // untouched.
        DWORD codePage = 7;
        EXPECT_EQ(DATAGRAM_TEXT, UnreadableKind(reason, &codePage)) << reason;
        EXPECT_EQ(7u, codePage) << reason;
    }
    DWORD codePage = 0;
    // 4294967295 is the largest DWORD and is still read, while 4294967296 in the list above is
    // not.
    EXPECT_EQ(DATAGRAM_OTHER_CODE_PAGE, UnreadableKind(L"code page 4294967295, not UTF-8 (65001)", &codePage));
    EXPECT_EQ(4294967295u, codePage);
}

TEST(DecodedDatagram, KeepsTheHeaderFieldsOfAnyDatagramLongEnough)
{
    // Code page 1252 makes this datagram unreadable, yet its tick count and code page are still
    // read from the header. The four bytes of 0x12345678 all differ, so reading them in the wrong
    // order gives another number.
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
    // The expected output is compared in full, so any character MakeVisible adds, drops or
    // replaces shows up.
    EXPECT_EQ(GetParam().shown, MakeVisible(GetParam().text));
}

// C0 controls become their control pictures, U+2400 plus the code (ESC, 0x1B, gives U+241B), and
// DEL becomes U+2421; tab, CR and LF stay. C1 controls and format characters become a bracketed
// code in upper-case hex with at least four digits. A pair beyond the basic plane is named by its
// full code point, five digits for U+1D173.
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
    {"NeighboursUntouched", L"\x2027\x202F\x2065\x2070", L"\x2027\x202F\x2065\x2070"},
    // Present yet unseen: each would let a text carry what nobody sees.
    {"ZeroWidthSpaceAndWordJoiner", L"a\x200B" L"b\x2060" L"c", L"a[U+200B]b[U+2060]c"},
    {"ByteOrderMark", L"\xFEFF" L"x", L"[U+FEFF]x"},
    {"SoftHyphen", L"in\x00AD" L"visible", L"in[U+00AD]visible"},
    {"LineAndParagraphSeparators", L"a\x2028" L"b\x2029", L"a[U+2028]b[U+2029]"},
    // The direction marks change no letter, but they do change the order in
    // which the letters around them are shown, and cannot be seen: shown as
    // codes like every other format character, so that nothing is invisible.
    {"DirectionMarks", L"\x200E\x200F\x061C", L"[U+200E][U+200F][U+061C]"},
    {"FormatCharactersFromTheData", L"\x2061\xFFF9\x180E", L"[U+2061][U+FFF9][U+180E]"},
    {"FormatCharacterBeyondTheBasicPlane", L"\xD834\xDD73", L"[U+1D173]"},
    {"LanguageTag", L"\xDB40\xDC01", L"[U+E0001]"},
    {"StrayTags", L"hi" + Tags("AB"), L"hi[U+E0041][U+E0042]"},
    {"MessageHiddenInTagsAfterText", L"ok" + Tags("pay") + kCancelTag, L"ok[U+E0070][U+E0061][U+E0079][U+E007F]"},
    // What shapes visible writing stays.
    {"JoinersKept", L"\xD83D\xDC69\x200D\xD83D\xDCBB \x0645\x06CC\x200C\x062E\x0648\x0627\x0647\x0645",
     L"\xD83D\xDC69\x200D\xD83D\xDCBB \x0645\x06CC\x200C\x062E\x0648\x0627\x0647\x0645"},
    {"VariationSelectorKept", L"\x2764\xFE0F", L"\x2764\xFE0F"},
    {"SurrogatePairKept", L"\xD83D\xDE00", L"\xD83D\xDE00"},
    {"LoneSurrogateKept", L"a\xD800" L"b", L"a\xD800" L"b"},
    {"FlagKept", L"the " + kFlagOfEngland + L" flag", L"the " + kFlagOfEngland + L" flag"},
    {"TwoFlagsKept", kFlagOfEngland + kFlagOfScotland, kFlagOfEngland + kFlagOfScotland},
    // Only a subdivision's lower-case letters and digits make a flag: a run of
    // tags behind the flag could carry a whole hidden message.
    {"FlagCarryingAMessage", kBlackFlag + Tags("hi") + kCancelTag, kBlackFlag + L"[U+E0068][U+E0069][U+E007F]"},
    {"FlagCarryingCapitals", kBlackFlag + Tags("GBENG") + kCancelTag,
     kBlackFlag + L"[U+E0047][U+E0042][U+E0045][U+E004E][U+E0047][U+E007F]"},
    {"FlagTooLongForASubdivision", kBlackFlag + Tags("gbengxyz") + kCancelTag,
     kBlackFlag + L"[U+E0067][U+E0062][U+E0065][U+E006E][U+E0067][U+E0078][U+E0079][U+E007A][U+E007F]"},
    {"FlagWithoutCancelTag", kBlackFlag + Tags("gb"), kBlackFlag + L"[U+E0067][U+E0062]"},
    {"FlagWithOnlyACancelTag", kBlackFlag + kCancelTag, kBlackFlag + L"[U+E007F]"},
    {"FlagBrokenByALetter", kBlackFlag + Tags("gb") + L"x" + Tags("e") + kCancelTag,
     kBlackFlag + L"[U+E0067][U+E0062]x[U+E0065][U+E007F]"},
    {"TagsWithoutTheFlag", Tags("gbeng") + kCancelTag, L"[U+E0067][U+E0062][U+E0065][U+E006E][U+E0067][U+E007F]"},
};

// Each instance is named after its case, like the decoding cases.
INSTANTIATE_TEST_SUITE_P(Cases, VisibleTextCases, ::testing::ValuesIn(kVisibleCases),
                         [](const ::testing::TestParamInfo<VisibleCase>& info) { return info.param.name; });

// ---- the escaped form ----------------------------------------------------------

struct EscapeCase {
    const char* name;
    std::wstring raw;
    std::wstring escaped;
};

void PrintTo(const EscapeCase& param, std::ostream* out)
{
    *out << param.name;
}

class EscapedTextCases : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapedTextCases, EscapeSafelyAndReadBackExactly)
{
    const EscapeCase& c = GetParam();
    // Unlike MakeVisible, EscapeText writes controls as codes, not control pictures. A control
    // picture in the raw text stays as it is, so an escaped ESC and a literal U+241B are told
    // apart on reading back.
    const std::wstring escaped = EscapeText(c.raw);
    EXPECT_EQ(c.escaped, escaped);
    // Unescaping must give back the raw text exactly for every case, including lone surrogates and
    // tags.
    EXPECT_EQ(c.raw, UnescapeText(escaped));
    // Safe to write out: nothing in it would be shown otherwise, and every
    // carriage return is part of a CR LF.
    EXPECT_EQ(escaped, MakeVisible(escaped));
    // At the last character, at + 1 equals the size and operator[] yields L'\0', so a trailing
    // carriage return fails the check.
    for (size_t at = escaped.find(L'\r'); at != std::wstring::npos; at = escaped.find(L'\r', at + 1))
        EXPECT_EQ(L'\n', escaped[at + 1]) << "carriage return at " << at;
}

// Only a bracket followed by "U+" is escaped, as [U+005B], so text that merely looks like a code
// reads back literally: "[U+202E]" becomes "[U+005B]U+202E]". A lone "[" or "[U" stays as written.
// A lone CR becomes [U+000D] while a CR before LF is kept, so "\r\r\n" becomes "[U+000D]\r\n".
const EscapeCase kEscapeCases[] = {
    {"PlainText", L"Gr\x00FC\x00DF" L"e", L"Gr\x00FC\x00DF" L"e"},
    {"TabAndLineBreaksKept", L"a\tb\r\nc\nd", L"a\tb\r\nc\nd"},
    {"LoneCarriageReturn", L"a\rb", L"a[U+000D]b"},
    {"CarriageReturnAtTheEnd", L"a\r", L"a[U+000D]"},
    {"CarriageReturnBeforeCrLf", L"\r\r\n", L"[U+000D]\r\n"},
    {"Nul", std::wstring(L"a\0b", 3), L"a[U+0000]b"},
    {"EscapeAndDeleteByCodeNotPicture", L"\x1B[1m\x7F", L"[U+001B][1m[U+007F]"},
    {"C1Control", L"\x0085", L"[U+0085]"},
    {"DirectionOverride", L"gpj.\x202E" L"txt.exe", L"gpj.[U+202E]txt.exe"},
    {"CodeWrittenLiterally", L"[U+202E]", L"[U+005B]U+202E]"},
    {"CodeOfTheBracketWrittenLiterally", L"[U+005B]", L"[U+005B]U+005B]"},
    {"LoneBracket", L"[", L"["},
    {"BracketAndUPlus", L"[U+", L"[U+005B]U+"},
    {"BracketAndU", L"[U", L"[U"},
    {"BracketBeforeAnEscapedCharacter", L"[\x200B", L"[[U+200B]"},
    {"ZeroWidthSpace", L"a\x200B" L"b", L"a[U+200B]b"},
    {"Tags", Tags("AB"), L"[U+E0041][U+E0042]"},
    {"FlagKept", kFlagOfEngland, kFlagOfEngland},
    {"JoinerKept", L"\xD83D\xDC69\x200D\xD83D\xDCBB", L"\xD83D\xDC69\x200D\xD83D\xDCBB"},
    {"ControlPictureIsAVisibleCharacter", L"\x241B", L"\x241B"},
    {"LoneSurrogateKept", L"\xD800", L"\xD800"},
    {"Empty", L"", L""},
};

INSTANTIATE_TEST_SUITE_P(Cases, EscapedTextCases, ::testing::ValuesIn(kEscapeCases),
                         [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

struct UnescapeCase {
    const char* name;
    std::wstring escaped;
    std::wstring raw;
};

void PrintTo(const UnescapeCase& param, std::ostream* out)
{
    *out << param.name;
}

class UnescapedTextCases : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(UnescapedTextCases, ReadOnlyWhatIsACode)
{
    EXPECT_EQ(GetParam().raw, UnescapeText(GetParam().escaped));
}

// A code is read only as "[U+", four to six upper-case hex digits and a closing bracket, naming a
// code point up to U+10FFFF that is not a surrogate. Codes above U+FFFF come out as surrogate
// pairs, so U+10FFFF becomes 0xDBFF 0xDFFF. Anything else stays exactly as written, and after a
// bracket that starts no code the scan goes on at the next character, as BracketBeforeACode shows.
const UnescapeCase kUnescapeCases[] = {
    {"FourDigits", L"[U+0041]", L"A"},
    {"FiveDigits", L"[U+E0041]", L"\xDB40\xDC41"},
    {"LargestCodePoint", L"[U+10FFFF]", L"\xDBFF\xDFFF"},
    {"BracketBeforeACode", L"[[U+202E]", L"[\x202E"},
    {"ThreeDigits", L"[U+041]", L"[U+041]"},
    {"SevenDigits", L"[U+0000041]", L"[U+0000041]"},
    {"AboveUnicode", L"[U+110000]", L"[U+110000]"},
    {"Surrogate", L"[U+D800]", L"[U+D800]"},
    {"LowerCaseDigits", L"[U+202e]", L"[U+202e]"},
    {"LowerCaseU", L"[u+202E]", L"[u+202E]"},
    {"NotClosed", L"[U+202E", L"[U+202E"},
    {"NoDigits", L"[U+]", L"[U+]"},
    {"SpaceInside", L"[U+ 202E]", L"[U+ 202E]"},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnescapedTextCases, ::testing::ValuesIn(kUnescapeCases),
                         [](const ::testing::TestParamInfo<UnescapeCase>& info) { return info.param.name; });

// Texts written before they were escaped hold their visible form: read back,
// they are shown as they were.
TEST(EscapedText, AVisibleFormReadsBackAsItWasShown)
{
    // UnescapeText turns a code such as [U+202E] into its character, and MakeVisible shows that
    // character as the same code again. Control pictures, and brackets that start no code, pass
    // through both unchanged.
    const std::wstring visibleForms[] = {
        L"\x241B[31mred\x2400\x2421",
        L"gpj.[U+202E]txt.exe",
        L"[U+0085][U+2066]x[U+2069]",
        L"plain [ brackets ] and [U+ alone",
    };
    for (const std::wstring& visible : visibleForms)
        EXPECT_EQ(visible, MakeVisible(UnescapeText(visible))) << ::testing::PrintToString(visible);
}

// ---- lines ------------------------------------------------------------------------

struct LinesCase {
    const char* name;
    std::wstring text;
    std::vector<std::wstring> lines;
    std::vector<LineBreak> breaks;
};

void PrintTo(const LinesCase& param, std::ostream* out)
{
    *out << param.name;
}

class TextLinesCases : public ::testing::TestWithParam<LinesCase> {};

TEST_P(TextLinesCases, EndAtLineFeedsAndGiveTheTextBack)
{
    const LinesCase& c = GetParam();
    // SplitLines returns each line without its break and records which break ended it.
    const std::vector<TextLine> lines = SplitLines(c.text);
    std::vector<std::wstring> texts;
    std::vector<LineBreak> breaks;
    std::wstring joined;
    for (const TextLine& line : lines) {
        texts.push_back(line.text);
        breaks.push_back(line.lineBreak);
        // Rebuilding the text from each line and its break must give the input back, so no
        // character is lost or moved between lines.
        joined += line.text
            + (line.lineBreak == LINE_BREAK_CRLF ? L"\r\n" : line.lineBreak == LINE_BREAK_LF ? L"\n" : L"");
    }
    EXPECT_EQ(c.lines, texts);
    EXPECT_EQ(c.breaks, breaks);
    EXPECT_EQ(c.text, joined);
}

// Only LF ends a line, and a CR right before it is taken into the CR LF break. Any other CR stays
// in the line's text, so "\r\r\n" gives one line "\r" ended by CR LF. Empty text gives no lines,
// and a text ending with a break gives no empty last line.
const LinesCase kLinesCases[] = {
    {"Empty", L"", {}, {}},
    {"OneLine", L"one", {L"one"}, {LINE_BREAK_NONE}},
    {"MixedBreaks", L"a\r\nb\nc", {L"a", L"b", L"c"}, {LINE_BREAK_CRLF, LINE_BREAK_LF, LINE_BREAK_NONE}},
    {"EndsWithABreak", L"end\r\n", {L"end"}, {LINE_BREAK_CRLF}},
    {"EmptyLines", L"\n\n", {L"", L""}, {LINE_BREAK_LF, LINE_BREAK_LF}},
    {"LoneCarriageReturnStaysInItsLine", L"a\rb", {L"a\rb"}, {LINE_BREAK_NONE}},
    {"CarriageReturnBeforeCrLf", L"\r\r\n", {L"\r"}, {LINE_BREAK_CRLF}},
    {"CarriageReturnAfterLineFeed", L"a\n\rb", {L"a", L"\rb"}, {LINE_BREAK_LF, LINE_BREAK_NONE}},
};

INSTANTIATE_TEST_SUITE_P(Cases, TextLinesCases, ::testing::ValuesIn(kLinesCases),
                         [](const ::testing::TestParamInfo<LinesCase>& info) { return info.param.name; });

// ---- UTF-8 and time stamps ----------------------------------------------------------

struct Utf8Case {
    const char* name;
    std::wstring text;
    std::string bytes;
};

void PrintTo(const Utf8Case& param, std::ostream* out)
{
    *out << param.name;
}

class EncodedUtf8Cases : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(EncodedUtf8Cases, EncodeEveryCodePoint)
{
    const Utf8Case& c = GetParam();
    // EncodeUtf8 writes each lone surrogate as U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(c.bytes, EncodeUtf8(c.text));
    // What has no lone surrogate decodes back to itself.
    if (c.bytes.find("\xEF\xBF\xBD") == std::string::npos) {
        std::wstring decoded;
        // The strict decoder returns whether the bytes were valid and fills `decoded`.
        EXPECT_TRUE(DecodeStrictUtf8(reinterpret_cast<const BYTE*>(c.bytes.data()), static_cast<DWORD>(c.bytes.size()),
                                     &decoded));
        EXPECT_EQ(c.text, decoded);
    }
}

// These are boundary values: U+07FF is the largest two-byte code point, U+0800 the smallest
// three-byte one and U+FFFF the largest three-byte one. A low surrogate before a high one is no
// pair and gives two replacement characters.
const Utf8Case kUtf8Cases[] = {
    {"Empty", L"", ""},
    {"Ascii", L"abc", "abc"},
    {"NulInside", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    {"TwoBytes", L"\x00FC\x07FF", "\xC3\xBC\xDF\xBF"},
    {"ThreeBytes", L"\x0800\x20AC\xFFFF", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
    {"FourBytes", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
    {"LargestCodePoint", L"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
    {"LoneHighSurrogate", L"\xD800" L"a", "\xEF\xBF\xBD" "a"},
    {"LoneLowSurrogate", L"\xDC00", "\xEF\xBF\xBD"},
    {"PairInTheWrongOrder", L"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
};

INSTANTIATE_TEST_SUITE_P(Cases, EncodedUtf8Cases, ::testing::ValuesIn(kUtf8Cases),
                         [](const ::testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD milliseconds)
{
    // Zero-initialised, so fields that are not passed, such as wDayOfWeek, stay 0.
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wMilliseconds = milliseconds;
    return time;
}

TEST(TimeStamp, WithAndWithoutMilliseconds)
{
    // Fields are zero-padded to fixed widths, and the year to four digits, as 0999 shows. The flag
    // adds a dot and three digits of milliseconds, so 6 gives .006.
    EXPECT_EQ(L"2026-12-12 14:35:07", StampText(Time(2026, 12, 12, 14, 35, 7, 123), false));
    EXPECT_EQ(L"2026-12-12 14:35:07.123", StampText(Time(2026, 12, 12, 14, 35, 7, 123), true));
    EXPECT_EQ(L"2027-01-02 03:04:05.006", StampText(Time(2027, 1, 2, 3, 4, 5, 6), true));
    EXPECT_EQ(L"0999-01-01 00:00:00.000", StampText(Time(999, 1, 1, 0, 0, 0, 0), true));
}

// ---- the console receiver -------------------------------------------------------

// The pieces of `output` as a console would show them: a carriage return
// starts over at the line's start as a line feed starts a new line.
std::vector<std::string> ConsoleLines(const std::string& output)
{
    // Each CR and each LF ends a piece, so CR LF yields an empty piece between them: "a\r\nb"
    // gives "a", "", "b". A heading forged after either break therefore starts a piece of its own.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = output.find_first_of("\r\n"); end != std::string::npos;
         end = output.find_first_of("\r\n", start)) {
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    // The tail after the last break always becomes a piece; it is empty if the output ends with a
    // break.
    lines.push_back(output.substr(start));
    return lines;
}

TEST(ListenTool, ATextCannotPrintAHeadingOfItsOwn)
{
    // The receiver and WriteDatagram both use this local mailslot.
    const std::wstring slot = LocalTextMailslot();
    ChildProcess receiver(L"scrivlet-listen.exe");
    ASSERT_TRUE(receiver.Start(L"--count 1 --timeout 30")) << "scrivlet-listen.exe next to the test";
    // A mailslot can be written only once a server has created it, so the test waits for the
    // receiver before writing.
    ASSERT_TRUE(receiver.WaitUntilMailslotServed(slot.c_str())) << receiver.Output();

    // This is worded like the receiver's heading but has another tick count, so the real heading
    // and a forged one can be told apart.
    const std::string forged = "--- 2030-01-01 00:00:00.000  tick count 1, code page 65001 (UTF-8), 5 bytes of text";
    // The forged heading follows once after a CR LF and once after a lone CR, and the text ends
    // with U+202E in UTF-8, E2 80 AE.
    const std::string text = "first\r\n" + forged + "\r\nsecond\r" + forged + "\rlast\xE2\x80\xAE";
    ASSERT_TRUE(WriteDatagram(slot.c_str(), TextDatagram(42, TEXT_CODE_PAGE, text)));
    // The receiver must exit with code 0; its output is shown on failure.
    EXPECT_EQ(0u, receiver.WaitForExit()) << receiver.Output();

    const std::string output = receiver.Output();
    size_t headings = 0;
    // Only pieces that start with "--- " count, so both forged copies must have been moved off the
    // start of their pieces.
    for (const std::string& line : ConsoleLines(output))
        if (line.compare(0, 4, "--- ") == 0)
            ++headings;
    EXPECT_EQ(1u, headings) << output;
    // The single heading must be the receiver's own, for tick count 42.
    EXPECT_NE(std::string::npos, output.find("tick count 42, code page 65001")) << output;
    // Every line of the text indented, in its visible form, a lone carriage
    // return shown as its control picture.
    EXPECT_NE(std::string::npos,
              output.find("\r\n  first\r\n  " + forged + "\r\n  second\xE2\x90\x8D" + forged
                          + "\xE2\x90\x8Dlast[U+202E]\r\n"))
        << output;
}

} // namespace
