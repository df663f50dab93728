// The inbox's search: the quick rejection by each text's signature never
// turns away a text that has the words, and what the list shows of the
// history as a query is typed, edited and texts arrive and leave is what a
// plain scan of the search forms shows, whether a record has its search form
// in the history's index yet, waits in memory, or was sent with its sender's
// names.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "history_store.h"
#include "history_view.h"
#include "record_list.h"
#include "stored_history.h"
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

std::vector<RecordId> Ids(const HistoryView& list)
{
    std::vector<RecordId> ids;
    for (size_t k = 0; k < list.Count(); ++k)
        ids.push_back(list.IdAt(k));
    return ids;
}

// Searches the whole history at once, as the window does a slice at a time.
DWORD Search(HistoryView* list, const std::wstring& query)
{
    list->SetQuery(query);
    return list->ContinueSearch(INFINITE);
}

InboxRecord Readable(const std::wstring& text)
{
    InboxRecord record = {};
    record.arrival = SYSTEMTIME{2026, 12, 0, 13, 9, 30, 0, 0};
    record.readable = true;
    record.text = text;
    record.size = static_cast<DWORD>(text.size());
    return record;
}

InboxRecord Direct(const std::wstring& text, const std::wstring& computer, const std::wstring& user)
{
    InboxRecord record = Readable(text);
    record.origin = ORIGIN_DIRECT;
    record.senderComputer = computer;
    record.senderUser = user;
    record.senderAddress = L"127.0.0.1";
    return record;
}

// A history of its own in the temporary folder, the store that writes it,
// and the list of the window that reads it.
class SearchedHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        path = std::wstring(folder) + L"scrivlet-search-test-" + std::to_wstring(GetCurrentProcessId()) + L".db";
        RemoveStoredHistory(path);
        store.reset(new HistoryStore());
        HistoryOpening opening = {};
        ASSERT_EQ(0u, store->Open(path, &opening));
    }
    void TearDown() override
    {
        store.reset();
        RemoveStoredHistory(path);
    }

    // Records `records` as the receiving thread does and hands them to `list` as the window takes them.
    std::vector<KeptRecord> Arrive(const std::vector<InboxRecord>& records, HistoryView* list)
    {
        std::vector<KeptRecord> kept;
        store->Add(records, &kept);
        std::vector<ListedRecord> listed;
        for (const KeptRecord& record : kept)
            listed.push_back(MakeListed(record));
        list->Add(&listed);
        RecordId picked = 0;
        list->Recorded(*store, &picked);
        return kept;
    }

    // What a new window shows for `query`.
    std::vector<RecordId> Fresh(const std::wstring& query)
    {
        HistoryView fresh;
        EXPECT_EQ(0u, fresh.Open(path));
        EXPECT_EQ(0u, Search(&fresh, query));
        return Ids(fresh);
    }

    std::wstring path;
    std::unique_ptr<HistoryStore> store;
};

// The plain answer: the records, newest first, whose folded text has every word by std::wstring::find.
std::vector<RecordId> ScannedPlainly(const std::vector<KeptRecord>& records, const std::wstring& query)
{
    std::vector<RecordId> found;
    for (size_t k = records.size(); k-- > 0;) {
        const std::wstring form = SearchForm(SearchedText(records[k].record));
        bool all = true;
        for (const std::wstring& word : QueryWords(query))
            all = all && form.find(word) != std::wstring::npos;
        if (all)
            found.push_back(records[k].id);
    }
    return found;
}

const wchar_t* const kScriptTexts[] = {
    L"Caf\x00E9 cr\x00E8me br\x00FB" L"l\x00E9" L"e, na\x00EFve fa\x00E7" L"ade",
    L"GR\x00DC\x00DF" L"E aus K\x00D6LN, Stra\x00DF" L"e 5",
    L"\x041F\x0440\x0438\x0432\x0435\x0442, \x043C\x0438\x0440! \x0401\x043B\x043A\x0430",
    L"\x0395\x039B\x039B\x0397\x039D\x0399\x039A\x0391 \x03B3\x03C1\x03AC\x03BC\x03BC\x03B1\x03C4\x03B1 \x03C3\x03BF\x03C6\x03CC\x03C2",
    L"\x4F1A\x8BAE\x5728\x4E1C\x4EAC \x3053\x3093\x306B\x3061\x306F \xD55C\xAD6D\xC5B4",
    L"ok \xD83D\xDE00\xD83D\xDC4D done \xD83C\xDF89",
    L"a b c xy z",
    L"\xFF21\xFF44\xFF44\xFF52\xFF45\xFF53\xFF53 \xFF76\xFF80\xFF76\xFF85",
    L"line one\r\nline two with ab",
    L"nothing of the others",
};

const wchar_t* const kScriptQueries[] = {
    L"caf\x00E9", L"CR\x00C8ME", L"\x00E9", L"\x00E9" L"e", L"gr\x00FC\x00DF" L"e k\x00F6ln", L"stra\x00DF",
    L"\x043F\x0440\x0438\x0432\x0435\x0442", L"\x041C\x0418\x0420", L"\x0451", L"\x03B5\x03BB\x03BB\x03B7\x03BD",
    L"\x03C3\x03BF\x03C6", L"\x03B3", L"\x4E1C\x4EAC", L"\x4E1C", L"\x4F1A\x8BAE\x5728", L"\xD55C\xAD6D",
    L"\xD83D\xDE00", L"\xD83D\xDC4D done", L"\xD83C\xDF89", L"a", L"xy", L"b c", L"z a", L"address",
    L"\x30AB\x30BF", L"ab", L"line two", L"e", L"nowhere", L"caf\x00E9 nowhere", L"o",
};

// Half of the texts have their search forms in the index, half are still
// without one (as after an upgrade or while the keeper is busy), one waits
// in memory: the list finds in every one of them what a plain scan finds.
TEST_F(SearchedHistory, FindsWhatAPlainScanOfTheFoldedTextsFinds)
{
    HistoryView list;
    ASSERT_EQ(0u, list.Open(path));
    const size_t half = sizeof kScriptTexts / sizeof kScriptTexts[0] / 2;
    std::vector<InboxRecord> first, second;
    for (size_t k = 0; k < sizeof kScriptTexts / sizeof kScriptTexts[0]; ++k)
        (k < half ? first : second).push_back(Readable(kScriptTexts[k]));
    std::vector<KeptRecord> all = Arrive(first, &list);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), MakeAllSearchForms(store.get()));
    const std::vector<KeptRecord> later = Arrive(second, &list);
    all.insert(all.end(), later.begin(), later.end());
    std::vector<KeptRecord> waiting;
    {
        HeldHistory holder(path);
        ASSERT_TRUE(holder.Held());
        waiting = Arrive({Readable(L"held: caf\x00E9 \x4E1C\x4EAC \xD83D\xDE00 xy")}, &list);
        ASSERT_EQ(1u, store->State().waiting);
        all.push_back(waiting[0]);
        size_t found = 0;
        for (const wchar_t* query : kScriptQueries) {
            EXPECT_EQ(0u, Search(&list, query)) << query;
            EXPECT_EQ(ScannedPlainly(all, query), Ids(list)) << query;
            found += list.Count();
        }
        EXPECT_GT(found, sizeof kScriptQueries / sizeof kScriptQueries[0])
            << "the table finds something, or the comparison says little";
        Search(&list, L"held");
        ASSERT_EQ(1u, list.Count());
        ASSERT_NE(static_cast<const KeptRecord*>(NULL), list.At(0));
        EXPECT_EQ(waiting[0].record.text, list.At(0)->record.text) << "listed from memory while it waits";
    }
    ASSERT_EQ(0u, store->WriteWaiting().waiting);
    RecordId picked = waiting[0].id;
    list.Recorded(*store, &picked);
    EXPECT_FALSE(IsProvisional(picked)) << "listed under the id the history gave it";
    EXPECT_EQ(store->CurrentId(waiting[0].id), picked);
    all.back().id = picked;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), MakeAllSearchForms(store.get()));
    for (const wchar_t* query : kScriptQueries) {
        EXPECT_EQ(0u, Search(&list, query)) << query;
        EXPECT_EQ(ScannedPlainly(all, query), Ids(list)) << "every form made: " << query;
    }
}

// A direct text is found by the names its sender declared, with its search
// form made or not; a mailslot text has no names to find.
TEST_F(SearchedHistory, FindsDirectTextsByTheirSendersNames)
{
    HistoryView list;
    ASSERT_EQ(0u, list.Open(path));
    const std::vector<KeptRecord> kept = Arrive(
        {Direct(L"the build is green", L"PC-\x00C5SA", L"\x0430\x043D\x043D\x0430"), Readable(L"pc- from the mailslot"),
         Direct(L"lunch?", L"BUILD-7", L"bob")},
        &list);
    const struct {
        const wchar_t* query;
        std::vector<RecordId> found;
    } cases[] = {
        {L"pc-\x00E5sa", {kept[0].id}},
        {L"\x0410\x041D\x041D\x0410 green", {kept[0].id}},
        {L"build", {kept[2].id, kept[0].id}},
        {L"pc-", {kept[1].id, kept[0].id}},
        {L"bob", {kept[2].id}},
        {L"bob\x00E5", {}},
        {L"greenpc", {}},    // the names are words of their own
    };
    for (int formed = 0; formed < 2; ++formed) {
        for (const auto& c : cases) {
            EXPECT_EQ(0u, Search(&list, c.query));
            EXPECT_EQ(c.found, Ids(list)) << c.query << (formed ? " (search forms made)" : "");
            EXPECT_EQ(c.found, Fresh(c.query)) << c.query << " in a new window";
        }
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), MakeAllSearchForms(store.get()));
    }
}

// A search looks through a long history a step at a time, newest first:
// what it finds so far is the newest of what it finds in the end, texts that
// arrive or are deleted meanwhile are shown or not as a new search shows them.
TEST_F(SearchedHistory, LooksThroughALongHistoryAStepAtATime)
{
    const int count = 2500;
    HistoryView list;
    std::vector<InboxRecord> texts;
    for (int k = 1; k <= count; ++k)
        texts.push_back(Readable(std::wstring(k % 7 == 0 ? L"seven " : L"other ") + std::to_wstring(k)));
    std::vector<KeptRecord> kept;
    store->Add(texts, &kept);
    ASSERT_EQ(0u, store->State().waiting);
    ASSERT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), store->MakeSearchForms());
    ASSERT_EQ(0u, list.Open(path));
    ASSERT_EQ(static_cast<size_t>(count), list.Total());

    list.SetQuery(L"SEVEN");
    ASSERT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), list.ContinueSearch(0));
    const size_t soFar = list.Count();
    ASSERT_GT(soFar, 0u);
    const std::vector<RecordId> newest = Ids(list);
    Arrive({Readable(L"seven, late"), Readable(L"not it")}, &list);
    ASSERT_EQ(0u, store->Delete(kept[6].id)); // "seven 7", not looked at yet
    list.Remove(kept[6].id);
    while (list.ContinueSearch(0) == ERROR_MORE_DATA) {
    }
    const std::vector<RecordId> all = Ids(list);
    EXPECT_EQ(Fresh(L"seven"), all);
    EXPECT_EQ(static_cast<size_t>(count / 7), all.size()) << "one arrived, one deleted";
    ASSERT_GT(all.size(), soFar);
    EXPECT_TRUE(std::equal(newest.begin(), newest.end(), all.begin() + 1)) << "found first, shown on top";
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

// Typing, deleting, arrivals and texts that leave (Delete) show exactly what
// a new window searching for the same query shows.
TEST_F(SearchedHistory, TypingDeletingAndArrivalsShowWhatAFreshSearchWould)
{
    const wchar_t* const texts[] = {
        L"address colleague", L"Colleague: new ADDRESS", L"the address", L"a colleague", L"adder coll",
        L"\xFF41\xFF44\xFF44\xFF52\xFF45\xFF53\xFF53 of a COLLEAGUE", L"addresses colleagues", L"nothing here",
        L"colleague address", L"add col", L"league addr", L"\xD83D\xDE00 mail",
    };
    HistoryView typed;
    ASSERT_EQ(0u, typed.Open(path));
    std::deque<RecordId> listed;
    for (const wchar_t* text : texts)
        listed.push_back(Arrive({Readable(text)}, &typed)[0].id);
    // Some have their search forms, the newer ones not yet.
    ASSERT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), store->MakeSearchForms());
    listed.push_back(Arrive({Readable(L"colleague address, unformed")}, &typed)[0].id);
    for (const TypingStep& step : kTypingSteps) {
        Search(&typed, step.query);
        if (step.arriving)
            listed.push_back(Arrive({Readable(step.arriving)}, &typed)[0].id);
        if (step.oldestLeaves) {
            ASSERT_EQ(0u, store->Delete(listed.front()));
            typed.Remove(listed.front());
            listed.pop_front();
        }
        EXPECT_EQ(Fresh(step.query), Ids(typed)) << step.query;
    }
    Search(&typed, L"");
    EXPECT_EQ(Fresh(L""), Ids(typed));
    EXPECT_EQ(std::vector<RecordId>(listed.rbegin(), listed.rend()), Ids(typed)) << "what arrived, less what left";
}

} // namespace
