// The text box's document: every character escaped, fonts and marks switched
// at their positions, and what a rich edit control reads back from it.
#include <windows.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reading_box.h"
#include "rich_text.h"

namespace {

// Its text colour and mark background become entries 1 and 2 of the colour table in kHeader, so a
// mark is switched on with \cf1 and \highlight2 and off with \cf0 and \highlight0.
const RichTextLook kLook = {L"Tahoma", ANSI_CHARSET, RGB(0, 0, 0), RGB(255, 230, 80)};
const char kHeader[] = "{\\rtf1\\ansi\\deff0\\uc1{\\fonttbl{\\f0\\fcharset0 Tahoma;}}"
                       "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green230\\blue80;}\\f0 ";

// What RichText writes after its header, before the closing brace.
std::string Body(const std::string& rtf)
{
    // Searching from the colour table passes the font table, whose \f0 is followed by \fcharset
    // rather than a space, so the first match is the header's own, and adding 4 steps past it.
    const size_t start = rtf.find("\\f0 ", rtf.find("{\\colortbl")) + 4;
    // Drops the closing brace: kHeader + "a}" gives "a", and an empty text gives an empty body.
    return rtf.substr(start, rtf.size() - start - 1);
}

TEST(RichText, EveryCharacterIsWrittenEscaped)
{
    const struct {
        const char* what;
        std::wstring text;
        std::string body;
    } cases[] = {
        {"printable ASCII as itself", L"Hello, world! ~", "Hello, world! ~"},
        {"the syntax's own characters", L"\\{}", "\\\\\\{\\}"},
        {"a text that looks like a document", L"{\\rtf1 \\par \\b x}", "\\{\\\\rtf1 \\\\par \\\\b x\\}"},
        {"an escape it tries to forge", L"\\u65?\\'41", "\\\\u65?\\\\'41"},
        {"CR LF, LF, CR and LF CR each end a paragraph", L"a\r\nb\nc\rd\n\re",
         "a\\par b\\par c\\par d\\par \\par e"},
        {"a break at the end, and the reader's own end of the last paragraph", L"a\r\n", "a\\par \\par "},
        {"a lone break at the end", L"\n", "\\par \\par "},
        {"a tab", L"a\tb", "a\\tab b"},
        {"controls", std::wstring(L"a\0b\x1B\x7F", 5), "a\\u0?b\\u27?\\u127?"},
        {"beyond ASCII, signed", L"\x00E9\x4F60\x8000\xFFFF", "\\u233?\\u20320?\\u-32768?\\u-1?"},
        {"a surrogate pair, each half", L"\xD83D\xDC4D", "\\u-10179?\\u-9139?"},
        {"lone surrogates", L"\xDC00x\xD800", "\\u-9216?x\\u-10240?"},
        {"an empty text", L"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.body, Body(RichText(c.text, kLook, {}, {}))) << c.what;
}

TEST(RichText, SwitchesFontsAndMarksWhereTheirRangesStartAndEnd)
{
    const char* const MARK = "\\highlight2 \\cf1 ";
    const char* const UNMARK = "\\highlight0 \\cf0 ";
    // Ranges are {start, length} in UTF-16 units of the text, CR and LF each one, so mark {6, 1}
    // in "a\r\nb\r\nc" is the "c". A switch back is written only where a range ends before the
    // text does, touching ranges of one kind need one switch, and fallback faces are numbered from
    // 1 as they first appear. Where a font and a mark change at one position, the font switch
    // comes first.
    const struct {
        const char* what;
        std::wstring text;
        std::vector<FallbackRun> fallbacks;
        std::vector<MatchRange> marks;
        std::string body;
    } cases[] = {
        {"a mark inside", L"abcd", {}, {{1, 2}}, std::string("a") + MARK + "bc" + UNMARK + "d"},
        {"a mark of the whole text", L"ab", {}, {{0, 2}}, std::string(MARK) + "ab"},
        {"two marks", L"ab cd", {}, {{0, 1}, {3, 2}}, std::string(MARK) + "a" + UNMARK + "b " + MARK + "cd"},
        {"touching marks, one switch", L"abcd", {}, {{0, 2}, {2, 1}}, std::string(MARK) + "abc" + UNMARK + "d"},
        {"a mark over a line break", L"a\r\nb c", {}, {{0, 4}}, std::string(MARK) + "a\\par b" + UNMARK + " c"},
        {"a mark after line breaks", L"a\r\nb\r\nc", {}, {{6, 1}}, std::string("a\\par b\\par ") + MARK + "c"},
        {"a fallback run", L"a\x4F60" L"b", {{1, 1, L"Noto"}}, {}, "a\\f1 \\u20320?\\f0 b"},
        {"a surrogate pair in its font", L"\xD83D\xDC4D!", {{0, 2, L"Symbola"}}, {}, "\\f1 \\u-10179?\\u-9139?\\f0 !"},
        {"two faces, each once in the table", L"\x4F60\xD83D\xDC4D\x597D",
         {{0, 1, L"Noto"}, {1, 2, L"Symbola"}, {3, 1, L"Noto"}},
         {},
         "\\f1 \\u20320?\\f2 \\u-10179?\\u-9139?\\f1 \\u22909?"},
        {"touching runs of one face, one switch", L"\x4F60\x597D", {{0, 1, L"Noto"}, {1, 1, L"Noto"}}, {},
         "\\f1 \\u20320?\\u22909?"},
        {"a mark overlapping a run's start", L"abcde", {{2, 2, L"Noto"}}, {{1, 2}},
         std::string("a") + MARK + "b\\f1 c" + UNMARK + "d\\f0 e"},
        {"a run inside a mark", L"abcde", {{2, 1, L"Noto"}}, {{1, 3}},
         std::string("a") + MARK + "b\\f1 c\\f0 d" + UNMARK + "e"},
        {"a mark and a run starting together", L"abc", {{1, 1, L"Noto"}}, {{1, 1}},
         std::string("a\\f1 ") + MARK + "b\\f0 " + UNMARK + "c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.body, Body(RichText(c.text, kLook, c.fallbacks, c.marks))) << c.what;
}

TEST(RichText, NamesTheBoxsFontFirstThenEachFallbackFaceAndTheMarksColours)
{
    // For one plain character, the whole document is the header, the character and the closing
    // brace.
    EXPECT_EQ(std::string(kHeader) + "a}", RichText(L"a", kLook, {}, {}));
    const RichTextLook look = {L"Odd {Face}; \x00C9", SHIFTJIS_CHARSET, RGB(1, 2, 3), RGB(250, 251, 252)};
    EXPECT_EQ("{\\rtf1\\ansi\\deff0\\uc1{\\fonttbl{\\f0\\fcharset128 Odd \\{Face\\}\\u59? \\u201?;}"
              "{\\f1\\fcharset1 Noto Sans CJK JP;}{\\f2\\fcharset1 Symbola;}}"
              "{\\colortbl;\\red1\\green2\\blue3;\\red250\\green251\\blue252;}\\f0 "
              "\\f1 \\u20320?\\f2 \\u-10179?\\u-9139?\\f1 \\u22909?}",
              RichText(L"\x4F60\xD83D\xDC4D\x597D", look,
                       {{0, 1, L"Noto Sans CJK JP"}, {1, 2, L"Symbola"}, {3, 1, L"Noto Sans CJK JP"}}, {}));
}

// ---- read by a rich edit control -----------------------------------------------------

class RichTextInABox : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loading the library registers the class named by RICHEDIT_CLASSW; the window has no
        // parent and is never shown.
        ASSERT_NE(static_cast<HMODULE>(NULL), LoadLibraryW(L"Riched20.dll"));
        box = CreateWindowExW(0, RICHEDIT_CLASSW, L"", ES_MULTILINE | ES_READONLY, 0, 0, 400, 300, NULL, NULL, NULL,
                              NULL);
        ASSERT_NE(static_cast<HWND>(NULL), box);
        SendMessageW(box, EM_EXLIMITTEXT, 0, 1024 * 1024);
        SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    }
    void TearDown() override { DestroyWindow(box); }

    void Show(const std::string& rtf)
    {
        EXPECT_EQ(0u, StreamRichText(box, rtf));
    }
    std::wstring Text() const
    {
        // Reads back at most 64 Ki units; GT_USECRLF returns each paragraph end as CR LF, as the
        // input texts have them, and code page 1200 asks for UTF-16.
        std::wstring text(64 * 1024, L'\0');
        GETTEXTEX request = {};
        request.cb = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        request.flags = GT_USECRLF;
        request.codepage = 1200;
        const LRESULT length = SendMessageW(box, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&request),
                                            reinterpret_cast<LPARAM>(&text[0]));
        text.resize(length > 0 ? static_cast<size_t>(length) : 0);
        return text;
    }
    CHARFORMAT2W FormatAt(LONG at) const
    {
        // Selecting exactly one character makes the selection's format that character's alone; the
        // selection stays moved afterwards.
        CHARRANGE range = {at, at + 1};
        SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
        CHARFORMAT2W format = {};
        format.cbSize = sizeof format;
        SendMessageW(box, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
        return format;
    }

    HWND box = NULL;
};

// Whatever the text holds, the box holds that text and nothing is formatting.
TEST_F(RichTextInABox, ReadsBackCharacterForCharacter)
{
    const struct {
        const char* what;
        std::wstring text;
    } cases[] = {
        {"a document", L"{\\rtf1\\ansi {\\b not bold}}"},
        {"control words and groups", L"x\\par y} {\\b z\\u65?\\'41\\uc0\\u66 \\\\"},
        {"breaks and a tab", L"a\r\n\r\nb\tc\r\n"},
        {"only a break", L"\r\n"},
        {"beyond ASCII", L"Gr\x00FC\x00DF" L"e \x4F60\x597D \xD83D\xDC4D \x8000\xFFFD"},
        {"lone surrogates", L"a\xDC00" L"b\xD800"},
        {"controls", L"\x01\x1B\x7F\x85"},
    };
    for (const auto& c : cases) {
        Show(RichText(c.text, kLook, {}, {}));
        // Equality also shows that the extra final \par is not read back as text: "\r\n" streams
        // as two \par and comes back as one CR LF.
        EXPECT_EQ(c.text, Text()) << c.what;
        EXPECT_FALSE(FormatAt(0).dwEffects & CFE_BOLD) << c.what;
    }
}

// Marks carry a background colour of their own (what the inbox's tests and a
// screen reader see), the rest the automatic one; fonts are where the runs are.
TEST_F(RichTextInABox, MarksHaveTheirBackgroundAndRunsTheirFont)
{
    // In the text, offset 4 is "c", so the run covers "cde" and the mark {1, 4} covers "b", CR, LF
    // and "c". The control holds the CR LF as one paragraph mark, so its positions are a0 b1 CR2
    // c3 d4 e5 f6, seven in all.
    const std::wstring text = L"ab\r\ncdef";
    Show(RichText(text, kLook, {{4, 3, L"Courier New"}}, {{1, 4}}));
    ASSERT_EQ(text, Text());
    const char* const expected[] = {"a Tahoma", "b Tahoma marked", "\r Tahoma marked", "c Courier New marked",
                                    "d Courier New", "e Courier New", "f Tahoma"};
    for (LONG at = 0; at < 7; ++at) {
        const CHARFORMAT2W format = FormatAt(at);
        // A character counts as marked only when its background colour is reported and is not the
        // automatic one.
        const bool marked = (format.dwMask & CFM_BACKCOLOR) && !(format.dwEffects & CFE_AUTOBACKCOLOR);
        char described[64];
        snprintf(described, sizeof described, "%c %ls%s", "ab\rcdef"[at], format.szFaceName, marked ? " marked" : "");
        EXPECT_STREQ(expected[at], described) << at;
        if (marked) {
            EXPECT_EQ(kLook.markBack, format.crBackColor) << at;
        }
    }
}

} // namespace
