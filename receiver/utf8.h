// UTF-8: strict decoding of bytes that came from the network, and encoding
// of text for files, pipes and the wire.
#pragma once

#include <windows.h>

#include <string>

// Decodes `size` bytes of UTF-8 into `text` (UTF-16). False, with `text`
// empty, when the bytes are not valid UTF-8: a stray or missing continuation
// byte, an overlong form, an encoded surrogate, or a code point above U+10FFFF.
bool DecodeStrictUtf8(const BYTE* bytes, DWORD size, std::wstring* text);

// `text` (UTF-16) as UTF-8. A surrogate that is not part of a pair stands for
// no character and becomes U+FFFD, the replacement character.
std::string EncodeUtf8(const std::wstring& text);
