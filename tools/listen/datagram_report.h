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
//
// After the text, before the raw bytes, a line that is not indented says
// where it came from (`origin`): "from: mailslot", or "from: direct
// PC-12\anna 192.168.1.20" with the names the sender declared, made visible
// on one line, and the address it came from (OriginDirect).
std::wstring DescribeDatagram(const BYTE* data, DWORD size, const SYSTEMTIME& arrival, bool hex,
                              const std::wstring& origin);

// The origins for DescribeDatagram.
std::wstring OriginMailslot();
std::wstring OriginDirect(const std::wstring& computer, const std::wstring& user, const std::wstring& address);
