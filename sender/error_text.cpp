#include "error_text.h"

#include <strsafe.h>

namespace {

const WCHAR UNKNOWN_ERROR_FORMAT[] = L"Error %lu";

bool IsTrailingSpace(WCHAR c)
{
    return c == L'\r' || c == L'\n' || c == L' ';
}

} // namespace

bool SystemErrorText(DWORD code, WCHAR* text, size_t capacity)
{
    WCHAR* systemText = NULL;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS
                                            | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                        NULL, code, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&systemText), 0,
                                        NULL);
    // A text longer than the buffer is cut, and stays terminated.
    const bool known = length && systemText;
    if (known)
        static_cast<void>(StringCchCopyW(text, capacity, systemText));
    else
        StringCchPrintfW(text, capacity, UNKNOWN_ERROR_FORMAT, code);
    if (systemText)
        LocalFree(systemText);
    return known;
}

bool SystemErrorLine(DWORD code, WCHAR* text, size_t capacity)
{
    const bool known = SystemErrorText(code, text, capacity);
    int length = lstrlenW(text);
    while (length > 0 && IsTrailingSpace(text[length - 1]))
        text[--length] = L'\0';
    return known;
}

void FormatDecimal(DWORD value, WCHAR* text, size_t capacity)
{
    StringCchPrintfW(text, capacity, L"%lu", value);
}
