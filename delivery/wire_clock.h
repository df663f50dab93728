// The system's clock as version 2's datagrams carry it and the pins keep it.
//
// Plain Win32 code without a runtime: 32-bit arithmetic only, so that the
// plug-in needs none of the compiler library's 64-bit division helpers.
#pragma once

#include <windows.h>

// A FILETIME, UTC.
ULONGLONG FileTimeNow();
// Seconds since 1970-01-01 UTC.
ULONGLONG SecondsSince1970();
