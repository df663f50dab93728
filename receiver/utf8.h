// Strict UTF-8 decoding of bytes that came from the network.
#pragma once

#include <windows.h>

#include <string>

// Decodes `size` bytes of UTF-8 into `text` (UTF-16). False, with `text`
// empty, when the bytes are not valid UTF-8: a stray or missing continuation
// byte, an overlong form, an encoded surrogate, or a code point above U+10FFFF.
bool DecodeStrictUtf8(const BYTE* bytes, DWORD size, std::wstring* text);
