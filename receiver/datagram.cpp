/*
 * Turns a raw mailslot datagram into a DecodedDatagram. It checks the size, reads two
 * little-endian 32-bit header words (the sender's tick count and code page) and decodes the rest
 * as strict UTF-8. UnreadableReason writes a fixed English reason for each failure. UnreadableKind
 * recovers the kind by writing every reason again and comparing, after taking any code page out of
 * the text.
 */
#include "datagram.h"

#include "utf8.h"

namespace {

DWORD ReadLittleEndian32(const BYTE* bytes)
{
    // Bytes 01 02 00 00 give 0x0201, which is 513.
    return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16
        | static_cast<DWORD>(bytes[3]) << 24;
}

const wchar_t CODE_PAGE_PREFIX[] = L"code page ";

std::wstring Number(DWORD value)
{
    return std::to_wstring(static_cast<unsigned long>(value));
}

// The number that follows CODE_PAGE_PREFIX, 0 when there is none.
DWORD CodePageNamed(const std::wstring& reason)
{
    const size_t prefix = wcslen(CODE_PAGE_PREFIX);
    if (reason.compare(0, prefix, CODE_PAGE_PREFIX) != 0)
        return 0;
    DWORD value = 0;
    // Reads digits up to the first non-digit, so "code page 1252, not UTF-8 (...)" gives 1252.
    for (size_t at = prefix; at < reason.size() && reason[at] >= L'0' && reason[at] <= L'9'; ++at) {
        const DWORD digit = static_cast<DWORD>(reason[at] - L'0');
        // Overflow guard: 429496729 followed by 6 would pass MAXDWORD, so 0 is returned. Followed
        // by 5, it gives exactly 4294967295.
        if (value > (MAXDWORD - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

DecodedDatagram DecodeDatagram(const BYTE* data, DWORD size)
{
    DecodedDatagram datagram = {DATAGRAM_TEXT, size, 0, 0, std::wstring()};
    if (size < TEXT_MESSAGE_HEADER) {
        datagram.kind = DATAGRAM_TOO_SHORT;
        return datagram;
    }
    datagram.tickCount = ReadLittleEndian32(data);
    datagram.codePage = ReadLittleEndian32(data + 4);
    // Checked after the header is read, so a datagram that is too large still reports its tick
    // count and code page.
    if (size > MAX_TEXT_MESSAGE_SIZE) {
        datagram.kind = DATAGRAM_TOO_LARGE;
        return datagram;
    }
    if (datagram.codePage != TEXT_CODE_PAGE) {
        datagram.kind = DATAGRAM_OTHER_CODE_PAGE;
        return datagram;
    }
    if (!DecodeStrictUtf8(data + TEXT_MESSAGE_HEADER, size - TEXT_MESSAGE_HEADER, &datagram.text))
        datagram.kind = DATAGRAM_INVALID_UTF8;
    return datagram;
}

std::wstring UnreadableReason(const DecodedDatagram& datagram)
{
    switch (datagram.kind) {
    case DATAGRAM_TOO_SHORT:
        return L"too short for a text message (at least " + Number(TEXT_MESSAGE_HEADER) + L" bytes)";
    case DATAGRAM_TOO_LARGE:
        return L"larger than any text Scrivlet sends (at most " + Number(MAX_TEXT_MESSAGE_SIZE) + L" bytes)";
    case DATAGRAM_OTHER_CODE_PAGE:
        return CODE_PAGE_PREFIX + Number(datagram.codePage) + L", not UTF-8 (" + Number(TEXT_CODE_PAGE) + L")";
    case DATAGRAM_INVALID_UTF8:
        return L"the text is not valid UTF-8";
    case DATAGRAM_TEXT:
        break;
    }
    return std::wstring();
}

DatagramKind UnreadableKind(const std::wstring& reason, DWORD* codePage)
{
    const DatagramKind kinds[] = {DATAGRAM_TOO_SHORT, DATAGRAM_TOO_LARGE, DATAGRAM_OTHER_CODE_PAGE,
                                  DATAGRAM_INVALID_UTF8};
    // The code page is taken from the reason itself, so the rewritten DATAGRAM_OTHER_CODE_PAGE
    // text can match it exactly.
    DecodedDatagram candidate = {DATAGRAM_TEXT, 0, 0, CodePageNamed(reason), std::wstring()};
    // Only a reason written exactly as UnreadableReason writes it is known.
    for (DatagramKind kind : kinds) {
        candidate.kind = kind;
        if (UnreadableReason(candidate) == reason) {
            *codePage = candidate.codePage;
            return kind;
        }
    }
    return DATAGRAM_TEXT;
}
