#include "visible_text.h"

#include <windows.h>

#include "utf16.h"
#include "visible_chars.h"

namespace {

const wchar_t CODE_START[] = L"[U+";
const size_t CODE_START_LENGTH = sizeof CODE_START / sizeof CODE_START[0] - 1;
const size_t MIN_CODE_DIGITS = 4;
const size_t MAX_CODE_DIGITS = 6;
const wchar_t CODE_END = L']';
const DWORD FIELD_BAR = L'|';

bool IsLineBreakOrTab(DWORD c)
{
    return c == L'\t' || c == L'\n' || c == L'\r';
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

std::wstring Shown(const std::wstring& text, VisibleScope scope)
{
    std::wstring shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const VisiblePiece piece = VisiblePieceAt(text.data(), text.size(), at, scope);
        wchar_t symbol[MAX_SYMBOL_TEXT];
        if (piece.replaced)
            shown.append(symbol, VisibleSymbol(piece.codePoint, symbol));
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
        const VisiblePiece piece = VisiblePieceAt(raw.data(), raw.size(), at, VISIBLE_TEXT);
        wchar_t code[MAX_SYMBOL_TEXT];
        if (piece.replaced || NeedsEscapeWhenShown(raw, at) || (oneField && BreaksAField(piece.codePoint)))
            escaped.append(code, CodeInBrackets(piece.codePoint, code));
        else
            escaped.append(raw, at, piece.units);
        at += piece.units;
    }
    return escaped;
}

} // namespace

std::wstring MakeVisible(const std::wstring& text)
{
    return Shown(text, VISIBLE_TEXT);
}

std::wstring MakeVisibleName(const std::wstring& name)
{
    return Shown(name, VISIBLE_NAME);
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
