#include "rich_text.h"

#include <stdio.h>

namespace {

// Entries of the colour table that AppendHeader writes; 0 is the automatic colour.
const int MARK_TEXT_COLOUR = 1;
const int MARK_BACK_COLOUR = 2;

// Room for "\u-32768?" and a terminating zero.
const size_t ESCAPE_SIZE = 16;

// A UTF-16 unit that has no escape of its own, as its signed value; the
// reader skips the one "?" after it (\uc1).
void AppendUnicode(wchar_t unit, std::string* rtf)
{
    char escape[ESCAPE_SIZE];
    snprintf(escape, ESCAPE_SIZE, "\\u%d?", static_cast<int>(static_cast<short>(unit)));
    *rtf += escape;
}

// `unit` as it reads back: printable ASCII as itself, the three characters
// of the syntax escaped, everything else as its code.
void AppendEscaped(wchar_t unit, std::string* rtf)
{
    if (unit == L'\\' || unit == L'{' || unit == L'}') {
        *rtf += '\\';
        *rtf += static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x7F) {
        *rtf += static_cast<char>(unit);
    } else {
        AppendUnicode(unit, rtf);
    }
}

void AppendNumbered(const char* word, size_t number, std::string* rtf)
{
    *rtf += word;
    *rtf += std::to_string(number);
    *rtf += ' ';
}

void AppendFont(size_t index, BYTE charSet, const std::wstring& face, std::string* rtf)
{
    *rtf += "{\\f";
    *rtf += std::to_string(index);
    *rtf += "\\fcharset";
    *rtf += std::to_string(charSet);
    *rtf += ' ';
    // A ";" would end the entry.
    for (wchar_t unit : face) {
        if (unit == L';')
            AppendUnicode(unit, rtf);
        else
            AppendEscaped(unit, rtf);
    }
    *rtf += ";}";
}

void AppendColour(COLORREF colour, std::string* rtf)
{
    *rtf += "\\red" + std::to_string(GetRValue(colour)) + "\\green" + std::to_string(GetGValue(colour)) + "\\blue"
        + std::to_string(GetBValue(colour)) + ";";
}

// The faces of the font table: the box's first, then each fallback face once.
std::vector<std::wstring> Faces(const RichTextLook& look, const std::vector<FallbackRun>& fallbacks)
{
    std::vector<std::wstring> faces(1, look.face);
    for (const FallbackRun& run : fallbacks) {
        bool known = false;
        for (const std::wstring& face : faces)
            known = known || face == run.face;
        if (!known)
            faces.push_back(run.face);
    }
    return faces;
}

// The font table's index of each run's face.
std::vector<size_t> RunFonts(const std::vector<std::wstring>& faces, const std::vector<FallbackRun>& fallbacks)
{
    std::vector<size_t> fonts;
    for (const FallbackRun& run : fallbacks) {
        size_t index = 0;
        while (index < faces.size() && faces[index] != run.face)
            ++index;
        fonts.push_back(index);
    }
    return fonts;
}

// The header: the version, one fallback character after each \u escape, the
// fonts and the colours.
void AppendHeader(const RichTextLook& look, const std::vector<std::wstring>& faces, std::string* rtf)
{
    *rtf += "{\\rtf1\\ansi\\deff0\\uc1{\\fonttbl";
    for (size_t index = 0; index < faces.size(); ++index)
        AppendFont(index, index == 0 ? look.charSet : static_cast<BYTE>(DEFAULT_CHARSET), faces[index], rtf);
    *rtf += "}{\\colortbl;";
    AppendColour(look.markText, rtf);
    AppendColour(look.markBack, rtf);
    *rtf += "}\\f0 ";
}

// Where a list of ranges in order stands at each position of a walk forward.
template <typename Range>
class RangeCursor {
public:
    explicit RangeCursor(const std::vector<Range>& ranges) : ranges(ranges), next(0) {}

    // The range that holds `position`, or NULL; positions only grow.
    const Range* At(size_t position)
    {
        while (next < ranges.size() && ranges[next].start + ranges[next].length <= position)
            ++next;
        return next < ranges.size() && ranges[next].start <= position ? &ranges[next] : NULL;
    }

private:
    const std::vector<Range>& ranges;
    size_t next;
};

} // namespace

std::string RichText(const std::wstring& text, const RichTextLook& look, const std::vector<FallbackRun>& fallbacks,
                     const std::vector<MatchRange>& marks)
{
    const std::vector<std::wstring> faces = Faces(look, fallbacks);
    const std::vector<size_t> runFonts = RunFonts(faces, fallbacks);
    std::string rtf;
    rtf.reserve(text.size() + text.size() / 2 + 256);
    AppendHeader(look, faces, &rtf);
    RangeCursor<FallbackRun> fallback(fallbacks);
    RangeCursor<MatchRange> mark(marks);
    size_t font = 0;
    bool marked = false;
    for (size_t at = 0; at < text.size(); ++at) {
        const FallbackRun* run = fallback.At(at);
        const size_t fontHere = run ? runFonts[static_cast<size_t>(run - fallbacks.data())] : 0;
        if (fontHere != font)
            AppendNumbered("\\f", fontHere, &rtf);
        font = fontHere;
        const bool markedHere = mark.At(at) != NULL;
        if (markedHere != marked) {
            AppendNumbered("\\highlight", markedHere ? MARK_BACK_COLOUR : 0, &rtf);
            AppendNumbered("\\cf", markedHere ? MARK_TEXT_COLOUR : 0, &rtf);
        }
        marked = markedHere;
        const wchar_t unit = text[at];
        if (unit == L'\r' || unit == L'\n') {
            rtf += "\\par ";
            if (unit == L'\r' && at + 1 < text.size() && text[at + 1] == L'\n')
                ++at;
        } else if (unit == L'\t') {
            rtf += "\\tab ";
        } else {
            AppendEscaped(unit, &rtf);
        }
    }
    // The reader takes a last paragraph end for the box's own end of text.
    if (!text.empty() && (text.back() == L'\r' || text.back() == L'\n'))
        rtf += "\\par ";
    rtf += '}';
    return rtf;
}
