#include "visible_text.h"

#include <windows.h>
#include <stdio.h>

#include <algorithm>

#include "utf16.h"

namespace {

struct CodePointRange {
    DWORD first;
    DWORD last;
};

// Format characters and separators: present in a text, yet not seen.
const CodePointRange INVISIBLE[] = {
#include "invisible_chars.inc"
};

const wchar_t CONTROL_PICTURES = 0x2400; // U+2400: the picture of NUL
const wchar_t DELETE_PICTURE = 0x2421;
const DWORD DELETE_CHARACTER = 0x7F;
const DWORD LAST_C1_CONTROL = 0x9F;

const DWORD BLACK_FLAG = 0x1F3F4;
const DWORD TAG_OFFSET = 0xE0000; // a tag is its ASCII character plus this
const DWORD CANCEL_TAG = 0xE007F;
// A subdivision flag names its region and subdivision in lower-case letters
// and digits ("gbeng"): longer tag runs could carry a hidden message.
const size_t MIN_FLAG_TAGS = 3;
const size_t MAX_FLAG_TAGS = 7;

const wchar_t CODE_START[] = L"[U+";
const size_t CODE_START_LENGTH = sizeof CODE_START / sizeof CODE_START[0] - 1;
const size_t MIN_CODE_DIGITS = 4;
const size_t MAX_CODE_DIGITS = 6;
const wchar_t CODE_END = L']';
const DWORD FIELD_BAR = L'|';
const size_t CODE_TEXT_SIZE = 16;

bool IsLineBreakOrTab(DWORD c)
{
    return c == L'\t' || c == L'\n' || c == L'\r';
}

bool IsInvisible(DWORD codePoint)
{
    const CodePointRange* end = INVISIBLE + sizeof INVISIBLE / sizeof INVISIBLE[0];
    const CodePointRange* after = std::upper_bound(
        INVISIBLE, end, codePoint, [](DWORD point, const CodePointRange& range) { return point < range.first; });
    return after != INVISIBLE && codePoint <= (after - 1)->last;
}

bool IsReplaced(DWORD codePoint)
{
    if (codePoint < 0x20)
        return !IsLineBreakOrTab(codePoint);
    return (codePoint >= DELETE_CHARACTER && codePoint <= LAST_C1_CONTROL) || IsInvisible(codePoint);
}

bool IsFlagTag(DWORD codePoint)
{
    return (codePoint >= TAG_OFFSET + 'a' && codePoint <= TAG_OFFSET + 'z')
        || (codePoint >= TAG_OFFSET + '0' && codePoint <= TAG_OFFSET + '9');
}

// The UTF-16 length of the emoji flag tag sequence that starts at `at`: the
// black flag, the tags of a subdivision, the cancel tag; 0 when there is none.
size_t FlagSequenceLength(const std::wstring& text, size_t at)
{
    size_t units = 0;
    if (CodePointAt(text, at, &units) != BLACK_FLAG)
        return 0;
    size_t end = at + units;
    size_t tags = 0;
    while (end < text.size()) {
        const DWORD codePoint = CodePointAt(text, end, &units);
        end += units;
        if (codePoint == CANCEL_TAG)
            return tags >= MIN_FLAG_TAGS ? end - at : 0;
        if (!IsFlagTag(codePoint) || tags == MAX_FLAG_TAGS)
            return 0;
        ++tags;
    }
    return 0;
}

// What starts at `at`: a flag sequence or one code point, and whether
// MakeVisible replaces it.
struct Piece {
    size_t units;
    DWORD codePoint;
    bool replaced;
};

Piece PieceAt(const std::wstring& text, size_t at)
{
    Piece piece = {FlagSequenceLength(text, at), BLACK_FLAG, false};
    if (piece.units != 0)
        return piece;
    piece.codePoint = CodePointAt(text, at, &piece.units);
    piece.replaced = IsReplaced(piece.codePoint);
    return piece;
}

std::wstring CodeInBrackets(DWORD codePoint)
{
    wchar_t code[CODE_TEXT_SIZE];
    swprintf(code, CODE_TEXT_SIZE, L"[U+%04lX]", static_cast<unsigned long>(codePoint));
    return code;
}

std::wstring Symbol(DWORD codePoint)
{
    if (codePoint < 0x20)
        return std::wstring(1, static_cast<wchar_t>(CONTROL_PICTURES + codePoint));
    if (codePoint == DELETE_CHARACTER)
        return std::wstring(1, DELETE_PICTURE);
    return CodeInBrackets(codePoint);
}

bool StartsWith(const std::wstring& text, size_t at, const wchar_t* prefix, size_t length)
{
    return text.compare(at, length, prefix) == 0;
}

// A carriage return on its own, or a "[" that would read back as the start
// of a code: kept by MakeVisible, but not safe in the escaped form.
bool NeedsEscapeWhenShown(const std::wstring& text, size_t at)
{
    if (text[at] == L'\r')
        return at + 1 == text.size() || text[at + 1] != L'\n';
    return text[at] == L'[' && StartsWith(text, at + 1, CODE_START + 1, CODE_START_LENGTH - 1);
}

int UpperHexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// The length of the code "[U+XXXX]" at `at` and the code point it names in
// `codePoint`; 0 when there is no such code there.
size_t CodeAt(const std::wstring& text, size_t at, DWORD* codePoint)
{
    if (!StartsWith(text, at, CODE_START, CODE_START_LENGTH))
        return 0;
    const size_t first = at + CODE_START_LENGTH;
    size_t digits = 0;
    DWORD value = 0;
    while (digits < MAX_CODE_DIGITS && first + digits < text.size() && UpperHexDigit(text[first + digits]) >= 0) {
        value = value << 4 | static_cast<DWORD>(UpperHexDigit(text[first + digits]));
        ++digits;
    }
    const size_t end = first + digits;
    if (digits < MIN_CODE_DIGITS || end >= text.size() || text[end] != CODE_END || value > MAX_CODE_POINT
        || IsSurrogate(value))
        return 0;
    *codePoint = value;
    return end + 1 - at;
}

// What must not stand as it is in one field of one line: a line break, a
// tab, and the separator of the history's fields.
bool BreaksAField(DWORD codePoint)
{
    return IsLineBreakOrTab(codePoint) || codePoint == FIELD_BAR;
}

std::wstring Shown(const std::wstring& text, bool oneLine)
{
    std::wstring shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const Piece piece = PieceAt(text, at);
        if (piece.replaced || (oneLine && IsLineBreakOrTab(piece.codePoint)))
            shown += Symbol(piece.codePoint);
        else
            shown.append(text, at, piece.units);
        at += piece.units;
    }
    return shown;
}

std::wstring Escaped(const std::wstring& raw, bool oneField)
{
    std::wstring escaped;
    escaped.reserve(raw.size());
    for (size_t at = 0; at < raw.size();) {
        const Piece piece = PieceAt(raw, at);
        if (piece.replaced || NeedsEscapeWhenShown(raw, at) || (oneField && BreaksAField(piece.codePoint)))
            escaped += CodeInBrackets(piece.codePoint);
        else
            escaped.append(raw, at, piece.units);
        at += piece.units;
    }
    return escaped;
}

} // namespace

std::wstring MakeVisible(const std::wstring& text)
{
    return Shown(text, false);
}

std::wstring MakeVisibleName(const std::wstring& name)
{
    return Shown(name, true);
}

std::wstring EscapeText(const std::wstring& raw)
{
    return Escaped(raw, false);
}

std::wstring EscapeField(const std::wstring& raw)
{
    return Escaped(raw, true);
}

std::wstring UnescapeText(const std::wstring& escaped)
{
    std::wstring raw;
    raw.reserve(escaped.size());
    for (size_t at = 0; at < escaped.size();) {
        DWORD codePoint = 0;
        const size_t length = CodeAt(escaped, at, &codePoint);
        if (length == 0) {
            raw += escaped[at++];
            continue;
        }
        AppendCodePoint(codePoint, &raw);
        at += length;
    }
    return raw;
}
