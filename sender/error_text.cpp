/*
 * Turns a Win32 error code into the system's text, or "Error N" where the system has none, and can
 * trim the text to stand within one line.
 */
#include "error_text.h"

#include <strsafe.h>

namespace {

const WCHAR UNKNOWN_ERROR_FORMAT[] = L"Error %lu";

bool IsTrailingSpace(WCHAR c)
{
    return c == L'\r' || c == L'\n' || c == L' ';
}

} // namespace

void SystemErrorText(DWORD code, WCHAR* text, size_t capacity)
{
    WCHAR* systemText = NULL;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS
                                            | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                        NULL, code, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&systemText), 0,
                                        NULL);
    if (length && systemText)
        StringCchCopyW(text, capacity, systemText);
    else
        StringCchPrintfW(text, capacity, UNKNOWN_ERROR_FORMAT, code);
    // FormatMessageW allocated this buffer, so it is freed with LocalFree.
    if (systemText)
        LocalFree(systemText);
}

void SystemErrorLine(DWORD code, WCHAR* text, size_t capacity)
{
    SystemErrorText(code, text, capacity);
    int length = lstrlenW(text);
    // A text ending in "\r\n" or spaces is cut back to its last other character.
    while (length > 0 && IsTrailingSpace(text[length - 1]))
        text[--length] = L'\0';
}

void FormatDecimal(DWORD value, WCHAR* text, size_t capacity)
{
    StringCchPrintfW(text, capacity, L"%lu", value);
}
