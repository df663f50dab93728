// Fonts for what a font lacks, among those the system links to it (the
// registry's SystemLink value for the face, set here for a face no other
// test links): Debian's Noto CJK and Symbola, which the tests install.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font_fallback.h"

namespace {

const wchar_t FONT_LINKS_KEY[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink";
const wchar_t BASE_FACE[] = L"DejaVu Sans";
// REG_MULTI_SZ: each entry a file and a face, the last one with a scaling.
const wchar_t LINKS[] = L"NotoSansCJK-Regular.ttc,Noto Sans CJK JP\0Symbola_hint.ttf,Symbola,128,96\0";

class FontFallback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, FONT_LINKS_KEY, BASE_FACE, REG_MULTI_SZ, LINKS,
                                                 sizeof LINKS));
    }
    void TearDown() override { RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, FONT_LINKS_KEY, BASE_FACE); }
};

std::vector<std::wstring> Described(const std::wstring& text, const std::vector<FallbackRun>& runs)
{
    std::vector<std::wstring> described;
    for (const FallbackRun& run : runs)
        described.push_back(text.substr(run.start, run.length) + L" in " + run.face);
    return described;
}

TEST_F(FontFallback, WhatTheFontLacksGoesToTheFirstLinkedFontThatHasIt)
{
    const struct {
        const char* what;
        std::wstring text;
        std::vector<std::wstring> runs;
    } cases[] = {
        {"all in the font", L"Gr\x00FC\x00DF" L"e, \x043F\x0440\x0438\x0432\x0435\x0442 \x263A", {}},
        {"CJK, in one run", L"a \x4F60\x597D\x3001\x3053\x3093 b", {L"\x4F60\x597D\x3001\x3053\x3093 in Noto Sans CJK JP"}},
        {"beyond U+FFFF", L"ok \xD83D\xDC4D!", {L"\xD83D\xDC4D in Symbola"}},
        {"each run its font", L"\x4F60\xD83D\xDC4D\x597D", {L"\x4F60 in Noto Sans CJK JP", L"\xD83D\xDC4D in Symbola",
                                                            L"\x597D in Noto Sans CJK JP"}},
        {"words of one font, one run", L"(\x4F60\x597D, \x3053\x3093)", {L"\x4F60\x597D, \x3053\x3093 in Noto Sans CJK JP"}},
        {"apart on two lines", L"\x4F60\r\n\x597D", {L"\x4F60 in Noto Sans CJK JP", L"\x597D in Noto Sans CJK JP"}},
        {"in no linked font", L"x\xD800\xDC00y", {}}, // U+10000, Linear B
        {"empty", L"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.runs, Described(c.text, FallbackRuns(BASE_FACE, c.text))) << c.what;
}

TEST_F(FontFallback, NothingWithoutLinkedFonts)
{
    const std::wstring text = L"a\x4F60" L"b";
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, FONT_LINKS_KEY, BASE_FACE);
    EXPECT_TRUE(FallbackRuns(BASE_FACE, text).empty());
}

} // namespace
