#include "wire_clock.h"

namespace {

const DWORD FILETIME_TICKS_PER_SECOND = 10000000;
const ULONGLONG FILETIME_AT_1970 = 116444736000000000ULL;

// `value` / `divisor` a byte at a time: the remainder stays below the divisor
// (under 2^24), so each step fits in 32 bits.
ULONGLONG DivideBySmall(ULONGLONG value, DWORD divisor)
{
    ULONGLONG quotient = 0;
    DWORD remainder = 0;
    for (int shift = 56; shift >= 0; shift -= 8) {
        const DWORD part = (remainder << 8) | (static_cast<DWORD>(value >> shift) & 0xFF);
        quotient = (quotient << 8) | (part / divisor);
        remainder = part % divisor;
    }
    return quotient;
}

} // namespace

ULONGLONG FileTimeNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

ULONGLONG SecondsSince1970()
{
    return DivideBySmall(FileTimeNow() - FILETIME_AT_1970, FILETIME_TICKS_PER_SECOND);
}
