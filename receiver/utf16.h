// Code points in UTF-16 text, as the receivers' strings hold it.
#pragma once

#include <windows.h>

#include <string>

const DWORD MAX_CODE_POINT = 0x10FFFF;

bool IsSurrogate(DWORD codePoint);

// The code point at `at` (before the end of `text`) and in `units` how many
// UTF-16 units it takes: 2 for a surrogate pair, else 1. A surrogate that is
// not part of a pair is returned as it is.
DWORD CodePointAt(const std::wstring& text, size_t at, size_t* units);

// Appends `codePoint` (at most MAX_CODE_POINT), as a surrogate pair above U+FFFF.
void AppendCodePoint(DWORD codePoint, std::wstring* text);
