#include "ui_text.h"

std::wstring UiText(UINT id, const std::wstring& first, const std::wstring& second)
{
    // With a length of 0, LoadString hands out the resource's own read-only text.
    const wchar_t* stored = NULL;
    const int length = LoadStringW(GetModuleHandleW(NULL), id, reinterpret_cast<LPWSTR>(&stored), 0);
    if (length <= 0 || !stored)
        return std::wstring();
    // One pass, so that a %1 or %2 inside an inserted value stays as it is.
    std::wstring text;
    for (int at = 0; at < length; ++at) {
        if (stored[at] == L'%' && at + 1 < length && (stored[at + 1] == L'1' || stored[at + 1] == L'2')) {
            text += stored[at + 1] == L'1' ? first : second;
            ++at;
        } else {
            text += stored[at];
        }
    }
    return text;
}
