// Finding texts by the words they contain, compared as the user's locale
// compares them: neither case nor width counts, in every script. Texts are
// compared in a folded form, made once per text by the system's mapping for
// the user's locale (lower case with the locale's rules, half width), so that
// each keystroke needs only plain scans.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Which characters, and which pairs of neighbouring characters, some folded
// text holds, each hashed to one bit (word separators left out). A word whose
// bits a text lacks is not in it, so most texts are turned away before a scan.
struct SearchSignature {
    ULONGLONG characters;
    ULONGLONG pairs[4];
};

// A text in search form, with its signature.
struct SearchableText {
    std::wstring form;
    SearchSignature signature;
};

// `shown` folded for comparing: its search form.
std::wstring SearchForm(const std::wstring& shown);
// The same, with its signature.
SearchableText Searchable(const std::wstring& shown);

// The search box holds at most this many characters.
const int MAX_QUERY_LENGTH = 30000;

// The words of a query, each in search form; any run of spaces, tabs or line
// breaks separates them.
std::vector<std::wstring> QueryWords(const std::wstring& query);

// True when `searchForm` contains every one of `words`, in any order.
bool ContainsEveryWord(const std::wstring& searchForm, const std::vector<std::wstring>& words);

// A stretch of `shown` where a word of the search matches.
struct MatchRange {
    size_t start;
    size_t length;
};

// Every place in `shown` where one of `words` matches, in order of their start;
// matches that overlap or touch are one range. Each is as long as it is in
// `shown` (width folding can make it longer or shorter than the word).
std::vector<MatchRange> MatchRanges(const std::wstring& shown, const std::vector<std::wstring>& words);

// The query being typed, for the texts that are not in the history's index
// (those that arrived, held in memory).
class TextSearch {
public:
    void SetQuery(const std::wstring& query) { every.Set(QueryWords(query)); }
    bool Active() const { return !every.words.empty(); }
    const std::vector<std::wstring>& Words() const { return every.words; }
    bool Matches(const SearchableText& text) const { return every.FoundIn(text); }

private:
    struct WordSet {
        std::vector<std::wstring> words;
        SearchSignature needed; // every bit of every word

        void Set(const std::vector<std::wstring>& words_);
        bool FoundIn(const SearchableText& text) const;
    };

    WordSet every;
};
