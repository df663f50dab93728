// How the receiver shows one datagram: in one format, in the same English
// words in every language, since scripts read it.
#pragma once

#include <windows.h>

#include <string>

// The report for the `size` bytes at `data` that arrived at `arrival` (local
// time): a heading line "--- <time>  tick count ..." with the time, tick
// count and code page, then the text's lines, each made visible and indented
// by two spaces (a carriage return without a line feed shown as U+240D, its
// control picture), so that a text cannot print a heading of its own. A
// datagram that is too short or too large, has another code page or holds
// invalid UTF-8 is said to be so, its text not shown. With `hex` the raw
// bytes follow.
std::wstring DescribeDatagram(const BYTE* data, DWORD size, const SYSTEMTIME& arrival, bool hex);
