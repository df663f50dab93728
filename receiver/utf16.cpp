/*
 * Converts between code points and UTF-16 units, reading through CodePointIn.
 */
#include "utf16.h"

#include "visible_chars.h"

namespace {

const DWORD FIRST_SUPPLEMENTARY = 0x10000;

} // namespace

bool IsSurrogate(DWORD codePoint)
{
    return codePoint >= 0xD800 && codePoint <= 0xDFFF;
}

DWORD CodePointAt(const std::wstring& text, size_t at, size_t* units)
{
    return CodePointIn(text.data(), text.size(), at, units);
}

void AppendCodePoint(DWORD codePoint, std::wstring* text)
{
    // Surrogate code points also land here and are appended as single units.
    if (codePoint < FIRST_SUPPLEMENTARY) {
        *text += static_cast<wchar_t>(codePoint);
        return;
    }
    // For example, U+1F600 becomes 0xF600, which splits into 0xD83D and 0xDE00.
    codePoint -= FIRST_SUPPLEMENTARY;
    *text += static_cast<wchar_t>(0xD800 + (codePoint >> 10));
    *text += static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF));
}
