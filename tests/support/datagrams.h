// Datagrams as a sender makes them (or spoils them), and their delivery to a
// local mailslot, for the tests of what the receivers make of them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The tick count and the code page, little-endian, then the text's bytes.
std::vector<BYTE> TextDatagram(DWORD tickCount, DWORD codePage, const std::string& text);

// `bytes` with the byte at `at` set to `value`, and the first `size` of
// `bytes`: spoiled datagrams.
std::vector<BYTE> WithByte(std::vector<BYTE> bytes, size_t at, BYTE value);
std::vector<BYTE> FirstBytes(const std::vector<BYTE>& bytes, size_t size);

// Writes `bytes` to `mailslot` as one datagram; false when it cannot be opened or written.
bool WriteDatagram(const wchar_t* mailslot, const std::vector<BYTE>& bytes);
