#include "text_search.h"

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

bool IsSeparator(wchar_t c)
{
    return c != L'\0' && wcschr(WORD_SEPARATORS, c) != NULL;
}

// Multiplying by a constant with well mixed bits and keeping the top bits
// spreads similar characters and pairs over the bits.
const UINT32 SPREAD = 0x9E3779B1u;

// Adds the bits of `text`'s characters and neighbouring pairs to `signature`.
// The same rule for texts and words keeps every bit of a word among the bits
// of any text that contains it.
void AddSignature(const std::wstring& text, SearchSignature* signature)
{
    wchar_t before = L' ';
    for (const wchar_t c : text) {
        if (!IsSeparator(c)) {
            signature->characters |= 1ull << ((static_cast<UINT32>(c) * SPREAD) >> 26);
            if (!IsSeparator(before)) {
                const UINT32 bit = ((static_cast<UINT32>(before) << 16 | c) * SPREAD) >> 24;
                signature->pairs[bit >> 6] |= 1ull << (bit & 63);
            }
        }
        before = c;
    }
}

bool HasSignature(const SearchSignature& signature, const SearchSignature& needed)
{
    for (size_t k = 0; k < sizeof needed.pairs / sizeof needed.pairs[0]; ++k) {
        if ((signature.pairs[k] & needed.pairs[k]) != needed.pairs[k])
            return false;
    }
    return (signature.characters & needed.characters) == needed.characters;
}

// Whether `text` contains `word`: a loop of its own, since std::wstring::find
// calls out to compare at every occurrence of the word's first character,
// which over a long list costs more than the comparing itself.
bool Contains(const std::wstring& text, const std::wstring& word)
{
    const size_t length = word.size();
    if (length == 0)
        return true;
    if (length > text.size())
        return false;
    const wchar_t first = word[0];
    const wchar_t* const end = text.c_str() + (text.size() - length + 1);
    for (const wchar_t* at = text.c_str(); at != end; ++at) {
        if (*at != first)
            continue;
        size_t same = 1;
        while (same < length && at[same] == word[same])
            ++same;
        if (same == length)
            return true;
    }
    return false;
}

} // namespace

std::wstring SearchForm(const std::wstring& shown)
{
    return Fold(shown.c_str(), static_cast<int>(shown.size()));
}

SearchableText Searchable(const std::wstring& shown)
{
    SearchableText text = {SearchForm(shown), SearchSignature()};
    AddSignature(text.form, &text.signature);
    return text;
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
        if (!Contains(searchForm, word))
            return false;
    }
    return true;
}

// Folding changes lengths only where one character becomes more (a voiced
// katakana, half width, is two): a text folded to its own length keeps every
// position. Otherwise it is folded character by character, so that each
// folded position is known to come from one place in `shown`; each character
// is folded once per call, as a text uses few of them.
std::vector<MatchRange> MatchRanges(const std::wstring& shown, const std::vector<std::wstring>& words)
{
    std::wstring folded = Fold(shown.c_str(), static_cast<int>(shown.size()));
    std::vector<size_t> sourceOf;
    if (folded.size() == shown.size()) {
        for (size_t at = 0; at < shown.size(); ++at)
            sourceOf.push_back(at);
    } else {
        folded.clear();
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

void TextSearch::WordSet::Set(const std::vector<std::wstring>& words_)
{
    words = words_;
    needed = SearchSignature();
    for (const std::wstring& word : words)
        AddSignature(word, &needed);
}

bool TextSearch::WordSet::FoundIn(const SearchableText& text) const
{
    return HasSignature(text.signature, needed) && ContainsEveryWord(text.form, words);
}
