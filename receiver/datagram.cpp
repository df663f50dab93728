#include "datagram.h"

#include "utf8.h"

namespace {

DWORD ReadLittleEndian32(const BYTE* bytes)
{
    return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16
        | static_cast<DWORD>(bytes[3]) << 24;
}

std::wstring Number(DWORD value)
{
    return std::to_wstring(static_cast<unsigned long>(value));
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
        return L"code page " + Number(datagram.codePage) + L", not UTF-8 (" + Number(TEXT_CODE_PAGE) + L")";
    case DATAGRAM_INVALID_UTF8:
        return L"the text is not valid UTF-8";
    case DATAGRAM_TEXT:
        break;
    }
    return std::wstring();
}

std::wstring ByteCount(DWORD count)
{
    return Number(count) + (count == 1 ? L" byte" : L" bytes");
}
