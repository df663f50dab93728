#include "font_fallback.h"

#include <usp10.h>
#include <wchar.h>

#include <memory>

namespace {

const wchar_t FONT_LINKS_KEY[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink";
// A font's links are a few dozen entries of a file and a face name.
const DWORD FONT_LINKS_CAPACITY = 8192;
// Glyph coverage does not depend on the size.
const LONG PROBE_HEIGHT = -16;
const WORD NO_GLYPH = 0xFFFF;
// Two runs of one font this close are one.
const size_t MAX_JOINED_STRETCH = 8;
// Room for the glyphs of one character.
const int MAX_GLYPHS = 16;

// The faces linked to `face`, in the system's order: each entry is
// "file,face" and may carry scaling after a further comma.
std::vector<std::wstring> LinkedFaces(const wchar_t* face)
{
    std::vector<std::wstring> faces;
    std::vector<wchar_t> links(FONT_LINKS_CAPACITY + 2, L'\0');
    DWORD bytes = FONT_LINKS_CAPACITY * sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, FONT_LINKS_KEY, face, RRF_RT_REG_MULTI_SZ, NULL, &links[0], &bytes)
        != ERROR_SUCCESS)
        return faces;
    for (const wchar_t* entry = &links[0]; *entry; entry += wcslen(entry) + 1) {
        const wchar_t* comma = wcschr(entry, L',');
        if (!comma)
            continue;
        const std::wstring rest(comma + 1);
        const std::wstring name = rest.substr(0, rest.find(L','));
        if (!name.empty())
            faces.push_back(name);
    }
    return faces;
}

// A font made only to ask which characters it has.
class ProbeFont {
public:
    ProbeFont(HDC dc_, const std::wstring& face_) : dc(dc_), face(face_), font(NULL), cache(NULL), defaultGlyph(0)
    {
        LOGFONTW description = {};
        description.lfHeight = PROBE_HEIGHT;
        description.lfCharSet = DEFAULT_CHARSET;
        lstrcpynW(description.lfFaceName, face.c_str(), LF_FACESIZE);
        font = CreateFontIndirectW(&description);
        SCRIPT_FONTPROPERTIES properties = {};
        properties.cBytes = sizeof properties;
        HGDIOBJ old = SelectObject(dc, font);
        if (SUCCEEDED(ScriptGetFontProperties(dc, &cache, &properties)))
            defaultGlyph = properties.wgDefault;
        SelectObject(dc, old);
    }
    ~ProbeFont()
    {
        ScriptFreeCache(&cache);
        if (font)
            DeleteObject(font);
    }
    const std::wstring& Face() const { return face; }

    // The glyph of each of `text`'s characters, NO_GLYPH where it has none.
    bool Indices(const std::wstring& text, std::vector<WORD>* glyphs)
    {
        HGDIOBJ old = SelectObject(dc, font);
        const DWORD done = GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), &(*glyphs)[0],
                                            GGI_MARK_NONEXISTING_GLYPHS);
        SelectObject(dc, old);
        return done != GDI_ERROR;
    }

    // Whether it draws `count` characters (one, or a surrogate pair) with
    // glyphs of its own: Uniscribe maps characters beyond U+FFFF too.
    bool Has(const wchar_t* character, int count)
    {
        // Uniscribe asks for room for two items and the end, and for glyphs
        // to spare.
        SCRIPT_ITEM items[3] = {};
        int itemCount = 0;
        if (FAILED(ScriptItemize(character, count, 2, NULL, NULL, items, &itemCount)) || itemCount != 1)
            return false;
        WORD glyphs[MAX_GLYPHS] = {};
        WORD clusters[2] = {};
        SCRIPT_VISATTR attributes[MAX_GLYPHS] = {};
        int glyphCount = 0;
        HGDIOBJ old = SelectObject(dc, font);
        const HRESULT shaped = ScriptShape(dc, &cache, character, count, MAX_GLYPHS, &items[0].a, glyphs, clusters,
                                           attributes, &glyphCount);
        SelectObject(dc, old);
        if (shaped != S_OK)
            return false;
        for (int k = 0; k < glyphCount; ++k) {
            if (glyphs[k] == 0 || glyphs[k] == defaultGlyph)
                return false;
        }
        return glyphCount > 0;
    }

private:
    HDC dc;
    std::wstring face;
    HFONT font;
    SCRIPT_CACHE cache;
    WORD defaultGlyph;
    ProbeFont(const ProbeFont&);
    ProbeFont& operator=(const ProbeFont&);
};

// Which characters the font lacks, with one call for the whole text; both
// halves of a surrogate pair count as lacking unless Uniscribe, which reads
// the font's whole map, finds a glyph for the pair.
std::vector<bool> Lacking(ProbeFont* font, const std::wstring& text)
{
    std::vector<bool> lacking(text.size(), false);
    std::vector<WORD> glyphs(text.size(), 0);
    if (!font->Indices(text, &glyphs))
        return lacking;
    for (size_t at = 0; at < text.size(); ++at)
        lacking[at] = glyphs[at] == NO_GLYPH && text[at] >= L' ';
    for (size_t at = 0; at + 1 < text.size(); ++at) {
        if (IS_HIGH_SURROGATE(text[at]) && IS_LOW_SURROGATE(text[at + 1])) {
            if (font->Has(&text[at], 2))
                lacking[at] = lacking[at + 1] = false;
            ++at;
        }
    }
    return lacking;
}

size_t CharacterLength(const std::wstring& text, size_t at)
{
    return IS_HIGH_SURROGATE(text[at]) && at + 1 < text.size() && IS_LOW_SURROGATE(text[at + 1]) ? 2 : 1;
}

// Whether `font` has every character from `from` to `to`, a short stretch
// within a line (the spaces and punctuation between two words in it): then
// one run of that font takes in the stretch, and the box formats one run.
bool Covers(ProbeFont* font, const std::wstring& text, size_t from, size_t to)
{
    if (to - from > MAX_JOINED_STRETCH)
        return false;
    for (size_t at = from; at < to;) {
        const size_t count = CharacterLength(text, at);
        if (text[at] < L' ' || !font->Has(&text[at], static_cast<int>(count)))
            return false;
        at += count;
    }
    return true;
}

} // namespace

std::vector<FallbackRun> FallbackRuns(const wchar_t* face, const std::wstring& text)
{
    std::vector<FallbackRun> runs;
    if (text.empty())
        return runs;
    HDC dc = CreateCompatibleDC(NULL);
    if (!dc)
        return runs;
    ProbeFont base(dc, face);
    const std::vector<bool> lacking = Lacking(&base, text);
    std::vector<std::unique_ptr<ProbeFont>> linked;
    ProbeFont* runFont = NULL;
    for (size_t at = 0; at < text.size();) {
        const size_t count = CharacterLength(text, at);
        if (lacking[at]) {
            if (linked.empty()) {
                for (const std::wstring& name : LinkedFaces(face))
                    linked.push_back(std::unique_ptr<ProbeFont>(new ProbeFont(dc, name)));
            }
            if (runFont && runFont->Has(&text[at], static_cast<int>(count))
                && Covers(runFont, text, runs.back().start + runs.back().length, at)) {
                runs.back().length = at + count - runs.back().start;
            } else {
                runFont = NULL;
                for (size_t k = 0; k < linked.size() && !runFont; ++k)
                    runFont = linked[k]->Has(&text[at], static_cast<int>(count)) ? linked[k].get() : NULL;
                if (runFont)
                    runs.push_back(FallbackRun{at, count, runFont->Face()});
            }
        }
        at += count;
    }
    linked.clear();
    DeleteDC(dc);
    return runs;
}
