#include "visible_chars.h"

namespace {

struct CodePointRange {
    DWORD first;
    DWORD last;
};

// Format characters and separators: present in a text, yet not seen.
const CodePointRange INVISIBLE[] = {
#include "invisible_chars.inc"
};

// In a name besides: what shows as nothing or as a blank, and so could make
// one name look like another or like none. The joiners and variation
// selectors, which a text keeps for its emoji and scripts; the other default
// ignorable characters (the combining grapheme joiner, the Hangul fillers, the
// Khmer inherent vowels, the Mongolian variation selectors); the braille
// blank; and every space but U+0020.
const CodePointRange NAME_BLANKS[] = {
    {0x00A0, 0x00A0},
    {0x034F, 0x034F},
    {0x115F, 0x1160},
    {0x1680, 0x1680},
    {0x17B4, 0x17B5},
    {0x180B, 0x180F},
    {0x2000, 0x200A},
    {0x200C, 0x200D},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x2800, 0x2800},
    {0x3000, 0x3000},
    {0x3164, 0x3164},
    {0xFE00, 0xFE0F},
    {0xFFA0, 0xFFA0},
    {0xE0100, 0xE01EF},
};

const wchar_t CONTROL_PICTURES = 0x2400; // U+2400: the picture of NUL
const wchar_t DELETE_PICTURE = 0x2421;
const DWORD DELETE_CHARACTER = 0x7F;
const DWORD LAST_C1_CONTROL = 0x9F;
const DWORD FIRST_SUPPLEMENTARY = 0x10000;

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
const wchar_t HEX_DIGITS[] = L"0123456789ABCDEF";

bool IsHigh(wchar_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLow(wchar_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

template <size_t N>
bool InRanges(const CodePointRange (&ranges)[N], DWORD codePoint)
{
    // Binary search for the last range that starts at or before the code point.
    size_t low = 0;
    size_t high = N;
    while (low < high) {
        const size_t middle = (low + high) / 2;
        if (ranges[middle].first <= codePoint)
            low = middle + 1;
        else
            high = middle;
    }
    return low > 0 && codePoint <= ranges[low - 1].last;
}

bool IsLineBreakOrTab(DWORD c)
{
    return c == L'\t' || c == L'\n' || c == L'\r';
}

bool IsReplaced(DWORD codePoint, VisibleScope scope)
{
    if (codePoint < 0x20)
        return scope == VISIBLE_NAME || !IsLineBreakOrTab(codePoint);
    return (codePoint >= DELETE_CHARACTER && codePoint <= LAST_C1_CONTROL) || InRanges(INVISIBLE, codePoint)
        || (scope == VISIBLE_NAME && InRanges(NAME_BLANKS, codePoint));
}

bool IsFlagTag(DWORD codePoint)
{
    return (codePoint >= TAG_OFFSET + 'a' && codePoint <= TAG_OFFSET + 'z')
        || (codePoint >= TAG_OFFSET + '0' && codePoint <= TAG_OFFSET + '9');
}

// The UTF-16 length of the emoji flag tag sequence that starts at `at`: the
// black flag, the tags of a subdivision, the cancel tag; 0 when there is none.
size_t FlagSequenceLength(const wchar_t* text, size_t length, size_t at)
{
    size_t units = 0;
    if (CodePointIn(text, length, at, &units) != BLACK_FLAG)
        return 0;
    size_t end = at + units;
    size_t tags = 0;
    while (end < length) {
        const DWORD codePoint = CodePointIn(text, length, end, &units);
        end += units;
        if (codePoint == CANCEL_TAG)
            return tags >= MIN_FLAG_TAGS ? end - at : 0;
        if (!IsFlagTag(codePoint) || tags == MAX_FLAG_TAGS)
            return 0;
        ++tags;
    }
    return 0;
}

} // namespace

DWORD CodePointIn(const wchar_t* text, size_t length, size_t at, size_t* units)
{
    const wchar_t unit = text[at];
    if (IsHigh(unit) && at + 1 < length && IsLow(text[at + 1])) {
        *units = 2;
        return FIRST_SUPPLEMENTARY + ((static_cast<DWORD>(unit) - 0xD800) << 10)
            + (static_cast<DWORD>(text[at + 1]) - 0xDC00);
    }
    *units = 1;
    return unit;
}

VisiblePiece VisiblePieceAt(const wchar_t* text, size_t length, size_t at, VisibleScope scope)
{
    VisiblePiece piece = {FlagSequenceLength(text, length, at), BLACK_FLAG, false};
    if (piece.units != 0)
        return piece;
    piece.codePoint = CodePointIn(text, length, at, &piece.units);
    piece.replaced = IsReplaced(piece.codePoint, scope);
    return piece;
}

size_t CodeInBrackets(DWORD codePoint, wchar_t (&code)[MAX_SYMBOL_TEXT])
{
    size_t digits = MIN_CODE_DIGITS;
    while (digits < 6 && (codePoint >> (4 * digits)) != 0)
        ++digits;
    size_t at = 0;
    for (; at < CODE_START_LENGTH; ++at)
        code[at] = CODE_START[at];
    for (size_t digit = digits; digit > 0; --digit)
        code[at++] = HEX_DIGITS[(codePoint >> (4 * (digit - 1))) & 0xF];
    code[at++] = L']';
    code[at] = L'\0';
    return at;
}

size_t VisibleSymbol(DWORD codePoint, wchar_t (&symbol)[MAX_SYMBOL_TEXT])
{
    if (codePoint < 0x20 || codePoint == DELETE_CHARACTER) {
        symbol[0] = codePoint == DELETE_CHARACTER ? DELETE_PICTURE : static_cast<wchar_t>(CONTROL_PICTURES + codePoint);
        symbol[1] = L'\0';
        return 1;
    }
    return CodeInBrackets(codePoint, symbol);
}

size_t VisibleNameInto(const wchar_t* name, size_t length, wchar_t* out, size_t capacity)
{
    if (capacity == 0)
        return 0;
    size_t written = 0;
    for (size_t at = 0; at < length;) {
        const VisiblePiece piece = VisiblePieceAt(name, length, at, VISIBLE_NAME);
        wchar_t symbol[MAX_SYMBOL_TEXT];
        const wchar_t* shown = name + at;
        size_t units = piece.units;
        if (piece.replaced) {
            units = VisibleSymbol(piece.codePoint, symbol);
            shown = symbol;
        }
        if (written + units >= capacity)
            break;
        for (size_t i = 0; i < units; ++i)
            out[written++] = shown[i];
        at += piece.units;
    }
    out[written] = L'\0';
    return written;
}
