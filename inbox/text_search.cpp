#include "text_search.h"

#include <windows.h>

#include <algorithm>
#include <map>

namespace {

const DWORD FOLDING = LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING | LCMAP_HALFWIDTH;
const wchar_t WORD_SEPARATORS[] = L" \t\r\n\x3000";

std::wstring Fold(const wchar_t* text, int length)
{
    if (length <= 0)
        return std::wstring();
    const int size = LCMapStringEx(LOCALE_NAME_USER_DEFAULT, FOLDING, text, length, NULL, 0, NULL, NULL, 0);
    if (size <= 0)
        return std::wstring(text, static_cast<size_t>(length));
    std::wstring folded(static_cast<size_t>(size), L'\0');
    LCMapStringEx(LOCALE_NAME_USER_DEFAULT, FOLDING, text, length, &folded[0], size, NULL, NULL, 0);
    return folded;
}

size_t CharacterLength(const std::wstring& text, size_t at)
{
    return IS_HIGH_SURROGATE(text[at]) && at + 1 < text.size() && IS_LOW_SURROGATE(text[at + 1]) ? 2 : 1;
}

} // namespace

std::wstring SearchForm(const std::wstring& shown)
{
    return Fold(shown.c_str(), static_cast<int>(shown.size()));
}

std::vector<std::wstring> QueryWords(const std::wstring& query)
{
    std::vector<std::wstring> words;
    size_t start = query.find_first_not_of(WORD_SEPARATORS);
    while (start != std::wstring::npos) {
        const size_t end = query.find_first_of(WORD_SEPARATORS, start);
        const size_t length = (end == std::wstring::npos ? query.size() : end) - start;
        words.push_back(Fold(query.c_str() + start, static_cast<int>(length)));
        start = end == std::wstring::npos ? end : query.find_first_not_of(WORD_SEPARATORS, end);
    }
    return words;
}

bool ContainsEveryWord(const std::wstring& searchForm, const std::vector<std::wstring>& words)
{
    for (const std::wstring& word : words) {
        if (searchForm.find(word) == std::wstring::npos)
            return false;
    }
    return true;
}

// Folded character by character, so that each folded position is known to
// come from one place in `shown`; each character is folded once per call, as
// a text uses few of them.
std::vector<MatchRange> MatchRanges(const std::wstring& shown, const std::vector<std::wstring>& words)
{
    std::wstring folded;
    std::vector<size_t> sourceOf;
    std::map<std::wstring, std::wstring> foldedCharacters;
    for (size_t at = 0; at < shown.size();) {
        const size_t count = CharacterLength(shown, at);
        const std::wstring character = shown.substr(at, count);
        std::map<std::wstring, std::wstring>::iterator known = foldedCharacters.find(character);
        if (known == foldedCharacters.end())
            known = foldedCharacters.insert(std::make_pair(character, Fold(character.c_str(), static_cast<int>(count)))).first;
        folded += known->second;
        sourceOf.insert(sourceOf.end(), known->second.size(), at);
        at += count;
    }
    std::vector<MatchRange> found;
    for (const std::wstring& word : words) {
        for (size_t match = word.empty() ? std::wstring::npos : folded.find(word); match != std::wstring::npos;
             match = folded.find(word, match + 1)) {
            const size_t lastSource = sourceOf[match + word.size() - 1];
            const size_t start = sourceOf[match];
            found.push_back(MatchRange{start, lastSource + CharacterLength(shown, lastSource) - start});
        }
    }
    std::sort(found.begin(), found.end(),
              [](const MatchRange& a, const MatchRange& b) { return a.start < b.start; });
    std::vector<MatchRange> merged;
    for (const MatchRange& range : found) {
        if (!merged.empty() && range.start <= merged.back().start + merged.back().length) {
            MatchRange& last = merged.back();
            last.length = std::max(last.length, range.start + range.length - last.start);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

// Typing more of the query (the old query is where the new one starts) keeps
// each old word the start of a new word, so a text with every new word has
// every old one. A query of no words matched nothing to narrow.
bool TextSearch::SetQuery(const std::wstring& query_)
{
    const bool narrows = Active() && query_.compare(0, query.size(), query) == 0;
    query = query_;
    words = QueryWords(query);
    return narrows;
}
