// Where the words of a search match in the text shown, for marking them:
// found in the folded form, told in the shown text's positions.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text_search.h"

namespace {

struct MatchCase {
    const char* what;
    std::wstring shown;
    std::wstring query;
    std::vector<std::wstring> marked; // the shown text's stretches, in order
};

std::vector<std::wstring> MarkedParts(const std::wstring& shown, const std::vector<MatchRange>& ranges)
{
    std::vector<std::wstring> parts;
    for (const MatchRange& range : ranges) {
        EXPECT_LE(range.start + range.length, shown.size());
        parts.push_back(shown.substr(range.start, range.length));
    }
    return parts;
}

TEST(SearchMatches, EveryMatchOfEveryWordInTheShownTextsPositions)
{
    const MatchCase cases[] = {
        {"case", L"Address, ADDRESS and address", L"aDDress", {L"Address", L"ADDRESS", L"address"}},
        {"full width found by half width", L"\xFF46\xFF55\xFF4C\xFF4C and full", L"FULL", {L"\xFF46\xFF55\xFF4C\xFF4C", L"full"}},
        {"half-width katakana", L"\x30AB\x30BF\x30AB\x30CA", L"\xFF76\xFF80\xFF76\xFF85", {L"\x30AB\x30BF\x30AB\x30CA"}},
        // One character folds to two: the mark is as long as the one.
        {"voiced katakana", L"x\x30AC" L"y", L"\xFF76\xFF9E", {L"\x30AC"}},
        {"sharp s", L"Stra\x00DF" L"e, not STRASSE", L"STRA\x00DF" L"E", {L"Stra\x00DF" L"e"}},
        {"CJK", L"\x6771\x4EAC\x3068\x4EAC\x90FD", L"\x4EAC", {L"\x4EAC", L"\x4EAC"}},
        {"surrogate pairs", L"a\xD83D\xDC4D" L"b\xD83D\xDC4D", L"\xD83D\xDC4D", {L"\xD83D\xDC4D", L"\xD83D\xDC4D"}},
        {"a word after a surrogate pair", L"\xD83D\xDC4D" L"ok \xD83D\xDC4D" L"OK", L"ok", {L"ok", L"OK"}},
        {"words that overlap", L"tabasco", L"tab bas", {L"tabas"}},
        {"words that touch", L"database base", L"base data", {L"database", L"base"}},
        {"a word that overlaps itself", L"aaaa b aa", L"aa", {L"aaaa", L"aa"}},
        {"at the start and the end", L"end at the end", L"END", {L"end", L"end"}},
        {"across lines", L"one\r\ntwo one\r\n", L"one two", {L"one", L"two", L"one"}},
        {"none", L"nothing here", L"else", {}},
        {"no words", L"nothing here", L"  ", {}},
        {"an empty text", L"", L"a", {}},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(c.marked, MarkedParts(c.shown, MatchRanges(c.shown, QueryWords(c.query)))) << c.what;
}

} // namespace
