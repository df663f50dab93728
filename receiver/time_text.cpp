/*
 * Formats a SYSTEMTIME as a sortable date and time stamp, optionally with milliseconds.
 */
#include "time_text.h"

#include <stdio.h>

namespace {

const size_t STAMP_SIZE = 32;

} // namespace

std::wstring StampText(const SYSTEMTIME& time, bool withMilliseconds)
{
    wchar_t text[STAMP_SIZE];
    swprintf(text, STAMP_SIZE, L"%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay, time.wHour,
             time.wMinute, time.wSecond);
    std::wstring stamp = text;
    if (withMilliseconds) {
        // Padding to three digits writes 7 ms as ".007".
        swprintf(text, STAMP_SIZE, L".%03u", time.wMilliseconds);
        stamp += text;
    }
    return stamp;
}
