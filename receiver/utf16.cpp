#include "utf16.h"

namespace {

const DWORD FIRST_SUPPLEMENTARY = 0x10000;

bool IsHigh(wchar_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLow(wchar_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

bool IsSurrogate(DWORD codePoint)
{
    return codePoint >= 0xD800 && codePoint <= 0xDFFF;
}

DWORD CodePointAt(const std::wstring& text, size_t at, size_t* units)
{
    const wchar_t unit = text[at];
    if (IsHigh(unit) && at + 1 < text.size() && IsLow(text[at + 1])) {
        *units = 2;
        return FIRST_SUPPLEMENTARY + ((static_cast<DWORD>(unit) - 0xD800) << 10)
            + (static_cast<DWORD>(text[at + 1]) - 0xDC00);
    }
    *units = 1;
    return unit;
}

void AppendCodePoint(DWORD codePoint, std::wstring* text)
{
    if (codePoint < FIRST_SUPPLEMENTARY) {
        *text += static_cast<wchar_t>(codePoint);
        return;
    }
    codePoint -= FIRST_SUPPLEMENTARY;
    *text += static_cast<wchar_t>(0xD800 + (codePoint >> 10));
    *text += static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF));
}
