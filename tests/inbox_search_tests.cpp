// The inbox's search: the quick rejection by each text's signature never
// turns away a text that has the words, and what the list shows as a query
// is typed, edited and texts arrive and leave is what a new search shows.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filtered_list.h"
#include "record_list.h"
#include "text_search.h"

namespace {

const wchar_t SEPARATORS[] = L" \t\r\n\x3000";

// The plain answer: every word of the query found in the text's search form by std::wstring::find.
bool FoundPlainly(const std::wstring& text, const std::wstring& query)
{
    const std::wstring form = Searchable(text).form;
    for (const std::wstring& word : QueryWords(query)) {
        if (form.find(word) == std::wstring::npos)
            return false;
    }
    return true;
}

bool Matches(const std::wstring& text, const std::wstring& query)
{
    TextSearch search;
    search.SetQuery(query);
    return search.Matches(Searchable(text));
}

struct MatchCase {
    const wchar_t* text;
    const wchar_t* query;
    bool found;
};

const MatchCase kMatchCases[] = {
    {L"Meeting moved to ROOM 4", L"room meeting", true},                       // case, any order
    {L"Meeting moved to ROOM 4", L"room\x3000\x3000moved\t4", true},          // any separators
    {L"\xFF21\xFF44\xFF44\xFF52\xFF45\xFF53\xFF53 book", L"ADDRESS", true},  // full width
    {L"\xFF76\xFF80\xFF76\xFF85 list", L"\x30AB\x30BF\x30AB\x30CA", true},   // half-width katakana
    {L"Gr\x00DC\x00DF" L"e aus K\x00D6LN", L"gr\x00FC\x00DF" L"e k\x00F6ln", true},
    {L"Gr\x00FC\x00DF" L"e", L"GR\x00DC\x00DF" L"E", true},
    {L"Gr\x00FC\x00DF" L"e", L"grusse", false},
    {L"\x4F1A\x8BAE\x5728\x4E1C\x4EAC", L"\x4E1C\x4EAC", true},              // CJK
    {L"\x4F1A\x8BAE\x5728\x4E1C\x4EAC", L"\x4EAC\x4E1C", false},
    {L"ok \xD83D\xDE00 done", L"\xD83D\xDE00", true},                         // a surrogate pair
    {L"ok \xD83D\xDE00 done", L"\xD83D\xDE01", false},
    {L"ok \xD83D\xDE00 done", L"k\xD83D\xDE00", false},
    {L"a", L"A", true},                                                      // words of one character
    {L"b", L"a", false},
    {L"x y z", L"z x", true},
    {L"xyz", L"\x00C9", false},
    {L"caf\x00E9", L"\x00C9", true},
    {L"abc", L"abcdef", false},                                              // a word longer than the text
    {L"abc", L"abc abcd", false},
    {L"abc bcd", L"abcd", false},                                            // every pair there, not in sequence
    {L"an na", L"ana", false},
    {L"ab\r\nba", L"aba", false},
    {L"abab", L"bab aba", true},
    {L"", L"a", false},
};

TEST(SearchSignature, TurnsAwayOnlyTextsThatLackAWord)
{
    for (const MatchCase& c : kMatchCases) {
        EXPECT_EQ(c.found, FoundPlainly(c.text, c.query)) << "the table: " << c.text << " / " << c.query;
        EXPECT_EQ(c.found, Matches(c.text, c.query)) << c.text << " / " << c.query;
    }
}

// Any part of a text (one that no separator breaks) is found in it.
TEST(SearchSignature, EveryPartOfATextIsFoundInIt)
{
    const wchar_t* const texts[] = {
        L"Gr\x00FC\x00DF" L"e aus K\x00D6LN, Hauptstra\x00DF" L"e",
        L"\xFF26\xFF55\xFF4C\xFF4C width \xFF76\xFF80\xFF76\xFF85",
        L"\x4F1A\x8BAE\x5728\x4E1C\x4EAC\x5F00",
        L"ok \xD83D\xDE00\xD83D\xDE01 done",
        L"Address colleague\r\nthe build is green",
    };
    for (const wchar_t* text : texts) {
        const SearchableText searchable = Searchable(text);
        const std::wstring& form = searchable.form;
        for (size_t start = 0; start < form.size(); ++start) {
            for (size_t end = start + 1; end <= form.size() && !wcschr(SEPARATORS, form[end - 1]); ++end) {
                TextSearch search;
                search.SetQuery(form.substr(start, end - start));
                EXPECT_TRUE(search.Matches(searchable)) << text << " / " << form.substr(start, end - start);
            }
        }
    }
}

struct MarkCase {
    const wchar_t* shown;
    const wchar_t* query;
    size_t start; // in `shown`, of the first match of any word
    size_t length;
};

// Where the text box marks the first match: in the text as shown, whether
// folding keeps each character's length or makes some longer.
TEST(SearchMark, FirstMatchIsFoundWhereTheTextShowsIt)
{
    const MarkCase cases[] = {
        {L"Meet the COLLEAGUE at the address", L"address colleague", 9, 9},
        {L"one \xFF21\xFF24\xFF24RESS", L"address", 4, 7},
        {L"\x30AC\x30A4\x30C9 ADDRESS", L"address", 4, 7},       // the katakana fold to five characters
        {L"\x30AC\x30A4\x30C9 ADDRESS", L"\x30A4\x30C9", 1, 2},
        {L"\x30AC\x30A4\x30C9", L"\xFF76\xFF9E", 0, 1},           // a voiced katakana typed half width
        {L"ok \xD83D\xDE00 done", L"DONE \xD83D\xDE00", 3, 2},
    };
    for (const MarkCase& c : cases) {
        const std::vector<MatchRange> ranges = MatchRanges(c.shown, QueryWords(c.query));
        ASSERT_FALSE(ranges.empty()) << c.shown;
        EXPECT_EQ(c.start, ranges.front().start) << c.shown << " / " << c.query;
        EXPECT_EQ(c.length, ranges.front().length) << c.shown << " / " << c.query;
    }
    EXPECT_TRUE(MatchRanges(L"nothing here", QueryWords(L"address")).empty());
}

std::vector<RecordId> Ids(const FilteredList& list)
{
    std::vector<RecordId> ids;
    for (size_t k = 0; k < list.Count(); ++k)
        ids.push_back(list.At(k).id);
    return ids;
}

KeptRecord Listed(RecordId id, const std::wstring& text)
{
    KeptRecord kept = {};
    kept.id = id;
    kept.record.readable = true;
    kept.record.text = text;
    kept.record.size = static_cast<DWORD>(text.size());
    return kept;
}

// One step of typing: the search box's text after it, and what else happens
// then: a text arrives, or the oldest listed text leaves.
struct TypingStep {
    const wchar_t* query;
    const wchar_t* arriving; // or NULL
    bool oldestLeaves;
};

const TypingStep kTypingSteps[] = {
    {L"a", NULL, false},
    {L"ad", NULL, false},
    {L"add", L"ADD this", false},
    {L"addr", NULL, false},
    {L"address", NULL, false},
    {L"address ", L"an address for a colleague", false},
    {L"address c", NULL, false},
    {L"address co", NULL, true},
    {L"address col", NULL, false},
    {L"address co", NULL, false},       // deleting characters widens
    {L"address coll", NULL, false},
    {L"address colleague", L"colleague's address", false},
    {L"colleague address", NULL, false}, // the same words in another order
    {L"colleague  address ", NULL, false},
    {L"colleague", NULL, false},
    {L"league", NULL, false},
    {L"colleague", NULL, true},           // typed in front of the word
    {L"colleague \xFF21", NULL, false},
    {L"colleague \xFF21\xFF24", L"\xFF21\xFF24\xFF24RESS colleague", false},
    {L"colleague addx", NULL, false},
    {L"", NULL, false},
    {L"\xD83D\xDE00", L"mail \xD83D\xDE00", false},
    {L"\xD83D\xDE00 mail", NULL, false},
};

// Typing on looks only at the last matches, and only for the words that
// changed; deleting, reordering, arrivals and texts that leave must still
// show exactly what a new search for the same query shows.
TEST(FilteredList, TypingDeletingAndArrivalsShowWhatAFreshSearchWould)
{
    const wchar_t* const texts[] = {
        L"address colleague", L"Colleague: new ADDRESS", L"the address", L"a colleague", L"adder coll",
        L"\xFF41\xFF44\xFF44\xFF52\xFF45\xFF53\xFF53 of a COLLEAGUE", L"addresses colleagues", L"nothing here",
        L"colleague address", L"add col", L"league addr", L"\xD83D\xDE00 mail",
    };
    RecordList records;
    RecordId next = 1;
    for (const wchar_t* text : texts)
        records.Add({Listed(next++, text)});
    FilteredList typed(&records);
    for (const TypingStep& step : kTypingSteps) {
        typed.SetQuery(step.query);
        if (step.arriving) {
            records.Add({Listed(next++, step.arriving)});
            typed.Update(1);
        }
        if (step.oldestLeaves) {
            records.Remove(records.Count() - 1);
            typed.Update(0);
        }
        FilteredList fresh(&records);
        fresh.SetQuery(step.query);
        EXPECT_EQ(Ids(fresh), Ids(typed)) << step.query;
    }
}

} // namespace
