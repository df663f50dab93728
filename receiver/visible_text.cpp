#include "visible_text.h"

#include <stdio.h>

namespace {

const wchar_t CONTROL_PICTURES = 0x2400; // U+2400: the picture of NUL
const wchar_t DELETE_PICTURE = 0x2421;
const size_t CODE_TEXT_SIZE = 16;

bool IsLineBreakOrTab(wchar_t c)
{
    return c == L'\t' || c == L'\n' || c == L'\r';
}

bool ReordersText(wchar_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::wstring CodeInBrackets(wchar_t c)
{
    wchar_t code[CODE_TEXT_SIZE];
    swprintf(code, CODE_TEXT_SIZE, L"[U+%04X]", static_cast<unsigned>(c));
    return code;
}

} // namespace

std::wstring MakeVisible(const std::wstring& text)
{
    std::wstring shown;
    shown.reserve(text.size());
    for (wchar_t c : text) {
        if (c < 0x20 && !IsLineBreakOrTab(c))
            shown += static_cast<wchar_t>(CONTROL_PICTURES + c);
        else if (c == 0x7F)
            shown += DELETE_PICTURE;
        else if ((c >= 0x80 && c <= 0x9F) || ReordersText(c))
            shown += CodeInBrackets(c);
        else
            shown += c;
    }
    return shown;
}
