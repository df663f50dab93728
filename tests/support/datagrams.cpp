/*
 * Builds datagrams in the text format, derives spoiled copies from them, and writes one as a
 * single datagram to a mailslot.
 */
#include "datagrams.h"

#include <cstddef>

std::vector<BYTE> TextDatagram(DWORD tickCount, DWORD codePage, const std::string& text)
{
    std::vector<BYTE> bytes;
    // Each field goes out low byte first: 0x01020304 becomes 04 03 02 01. The 8-byte header is
    // followed by the text with no terminator.
    for (DWORD field : {tickCount, codePage})
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<BYTE>(field >> shift));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// `bytes` is taken by value, so the caller's vector is unchanged; `at` must be below its size.
std::vector<BYTE> WithByte(std::vector<BYTE> bytes, size_t at, BYTE value)
{
    bytes[at] = value;
    return bytes;
}

std::vector<BYTE> FirstBytes(const std::vector<BYTE>& bytes, size_t size)
{
    // `size` must not exceed bytes.size().
    return std::vector<BYTE>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

bool WriteDatagram(const wchar_t* mailslot, const std::vector<BYTE>& bytes)
{
    HANDLE slot = CreateFileW(mailslot, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (slot == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // One WriteFile call is one datagram; the count written is not checked.
    const BOOL ok = WriteFile(slot, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
    CloseHandle(slot);
    return ok != FALSE;
}
