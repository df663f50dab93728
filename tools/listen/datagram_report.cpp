#include "datagram_report.h"

#include <stdio.h>

#include "text_message.h"

namespace {

const DWORD HEX_BYTES_PER_LINE = 16;

std::wstring Number(DWORD value)
{
    return std::to_wstring(static_cast<unsigned long>(value));
}

std::wstring ByteCount(DWORD count)
{
    return Number(count) + (count == 1 ? L" byte" : L" bytes");
}

std::wstring FormatArrival(const SYSTEMTIME& time)
{
    wchar_t text[32];
    swprintf(text, sizeof text / sizeof text[0], L"%04u-%02u-%02u %02u:%02u:%02u.%03u",
             time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
    return text;
}

DWORD ReadLittleEndian32(const BYTE* bytes)
{
    return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16
        | static_cast<DWORD>(bytes[3]) << 24;
}

// True when the bytes are valid UTF-8; `text` gets them either way, invalid
// bytes replaced by U+FFFD.
bool DecodeUtf8(const BYTE* bytes, DWORD size, std::wstring* text)
{
    text->clear();
    if (size == 0)
        return true;
    const char* source = reinterpret_cast<const char*>(bytes);
    int strict = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, source, static_cast<int>(size), NULL, 0);
    int length = strict > 0 ? strict : MultiByteToWideChar(CP_UTF8, 0, source, static_cast<int>(size), NULL, 0);
    if (length <= 0)
        return false;
    text->resize(length);
    MultiByteToWideChar(CP_UTF8, 0, source, static_cast<int>(size), &(*text)[0], length);
    return strict > 0;
}

std::wstring HexLine(const BYTE* data, DWORD offset, DWORD count)
{
    wchar_t cell[16];
    swprintf(cell, sizeof cell / sizeof cell[0], L"    %04lx ", static_cast<unsigned long>(offset));
    std::wstring line = cell;
    for (DWORD index = 0; index < HEX_BYTES_PER_LINE; ++index) {
        if (index == HEX_BYTES_PER_LINE / 2)
            line += L' ';
        if (index < count) {
            swprintf(cell, sizeof cell / sizeof cell[0], L" %02x", data[offset + index]);
            line += cell;
        } else {
            line += L"   ";
        }
    }
    line += L"  |";
    for (DWORD index = 0; index < count; ++index) {
        BYTE byte = data[offset + index];
        line += byte >= 0x20 && byte < 0x7F ? static_cast<wchar_t>(byte) : L'.';
    }
    return line + L"|\r\n";
}

std::wstring HexDump(const BYTE* data, DWORD size)
{
    std::wstring dump;
    for (DWORD offset = 0; offset < size; offset += HEX_BYTES_PER_LINE)
        dump += HexLine(data, offset, size - offset < HEX_BYTES_PER_LINE ? size - offset : HEX_BYTES_PER_LINE);
    return dump;
}

std::wstring DescribeContent(const BYTE* data, DWORD size, bool hex)
{
    if (size < TEXT_MESSAGE_HEADER)
        return ByteCount(size) + L": too short for a text message, which needs at least "
            + Number(TEXT_MESSAGE_HEADER) + L" bytes\r\n";

    const DWORD tickCount = ReadLittleEndian32(data);
    const DWORD codePage = ReadLittleEndian32(data + 4);
    const DWORD textSize = size - TEXT_MESSAGE_HEADER;
    std::wstring heading = L"tick count " + Number(tickCount) + L", code page " + Number(codePage);
    if (codePage != TEXT_CODE_PAGE)
        return heading + L": not UTF-8 (" + Number(TEXT_CODE_PAGE) + L"), so the text is not shown"
            + (hex ? L"" : L"; --hex shows the bytes") + L"\r\n";

    heading += L" (UTF-8), " + ByteCount(textSize) + L" of text";
    std::wstring text;
    if (!DecodeUtf8(data + TEXT_MESSAGE_HEADER, textSize, &text))
        heading += L": the text is not valid UTF-8; invalid bytes are shown as \xFFFD";
    return heading + L"\r\n" + text + L"\r\n";
}

} // namespace

std::wstring DescribeDatagram(const BYTE* data, DWORD size, const SYSTEMTIME& arrival, bool hex)
{
    std::wstring report = L"--- " + FormatArrival(arrival) + L"  " + DescribeContent(data, size, hex);
    if (hex)
        report += HexDump(data, size);
    return report;
}
