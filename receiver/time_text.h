// Time stamps as the receivers write them.
#pragma once

#include <windows.h>

#include <string>

// "2026-12-12 14:35:07", or with milliseconds "2026-12-12 14:35:07.123".
std::wstring StampText(const SYSTEMTIME& time, bool withMilliseconds);
