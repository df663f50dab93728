/*
 * Builds the text report for one received datagram. DescribeDatagram stamps a "---" line with the
 * arrival time, appends what DescribeContent says about the bytes, then the "from:" line, then,
 * with hex, HexDump's lines. DescribeContent decodes the bytes once and chooses its wording by the
 * decoded kind: a size and reason alone, a heading that says the text is withheld, or a heading
 * followed by the text indented.
 */
#include "datagram_report.h"

#include <stdio.h>

#include <algorithm>

#include "datagram.h"
#include "text_lines.h"
#include "time_text.h"
#include "visible_text.h"

namespace {

// HexLine lays out four spaces, the offset in at least four hex digits, sixteen byte cells split
// into two halves of eight, then the printable bytes between bars.
const DWORD HEX_BYTES_PER_LINE = 16;
const wchar_t TEXT_INDENT[] = L"  ";
const wchar_t CARRIAGE_RETURN_PICTURE = 0x240D;

std::wstring Number(DWORD value)
{
    return std::to_wstring(static_cast<unsigned long>(value));
}

// In the report's fixed words, as UnreadableReason's.
std::wstring ByteCount(DWORD count)
{
    return Number(count) + (count == 1 ? L" byte" : L" bytes");
}

// Every line indented, so that only the receiver's own headings start a
// line. A carriage return left in a line is one without a line feed: on a
// console it would send the rest of the line over its start, so it is shown.
std::wstring IndentedText(const std::wstring& text)
{
    std::wstring shown;
    for (const TextLine& line : SplitLines(text)) {
        std::wstring visible = MakeVisible(line.text);
        std::replace(visible.begin(), visible.end(), L'\r', CARRIAGE_RETURN_PICTURE);
        shown += TEXT_INDENT + visible + L"\r\n";
    }
    return shown;
}

std::wstring HexLine(const BYTE* data, DWORD offset, DWORD count)
{
    wchar_t cell[16];
    swprintf(cell, sizeof cell / sizeof cell[0], L"    %04lx ", static_cast<unsigned long>(offset));
    std::wstring line = cell;
    for (DWORD index = 0; index < HEX_BYTES_PER_LINE; ++index) {
        // The extra space falls between the eighth and ninth cell.
        if (index == HEX_BYTES_PER_LINE / 2)
            line += L' ';
        if (index < count) {
            swprintf(cell, sizeof cell / sizeof cell[0], L" %02x", data[offset + index]);
            line += cell;
        } else {
            // A missing cell takes three spaces, the width of " %02x", so the bar column lines up
            // on a short last line.
            line += L"   ";
        }
    }
    line += L"  |";
    for (DWORD index = 0; index < count; ++index) {
        BYTE byte = data[offset + index];
        // Only bytes 0x20 to 0x7E are shown as themselves; every other byte, including those above
        // 0x7E, becomes a dot.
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
    const DecodedDatagram datagram = DecodeDatagram(data, size);
    // These two kinds are reported by size and reason alone, with no tick count or code page.
    if (datagram.kind == DATAGRAM_TOO_SHORT || datagram.kind == DATAGRAM_TOO_LARGE)
        return ByteCount(size) + L": " + UnreadableReason(datagram) + L"\r\n";
    std::wstring heading = L"tick count " + Number(datagram.tickCount) + L", code page " + Number(datagram.codePage);
    // The hint about --hex is left out when hex is on, since the dump follows anyway.
    if (datagram.kind == DATAGRAM_OTHER_CODE_PAGE)
        return heading + L": not UTF-8 (" + Number(TEXT_CODE_PAGE) + L"), so the text is not shown"
            + (hex ? L"" : L"; --hex shows the bytes") + L"\r\n";

    // The text's size counts only the bytes after the message header.
    heading += L" (UTF-8), " + ByteCount(size - TEXT_MESSAGE_HEADER) + L" of text";
    if (datagram.kind == DATAGRAM_INVALID_UTF8)
        return heading + L": " + UnreadableReason(datagram) + L", so it is not shown"
            + (hex ? L"" : L"; --hex shows the bytes") + L"\r\n";
    return heading + L"\r\n" + IndentedText(datagram.text);
}

} // namespace

std::wstring OriginMailslot()
{
    return L"mailslot";
}

std::wstring OriginDirect(const std::wstring& computer, const std::wstring& user, const std::wstring& address)
{
    return L"direct " + MakeVisibleName(computer) + L"\\" + MakeVisibleName(user) + L" " + address;
}

std::wstring DescribeDatagram(const BYTE* data, DWORD size, const SYSTEMTIME& arrival, bool hex,
                              const std::wstring& origin)
{
    // DescribeContent always ends with a line break, so the origin line starts a line of its own,
    // before any dump.
    std::wstring report = L"--- " + StampText(arrival, true) + L"  " + DescribeContent(data, size, hex);
    report += L"from: " + origin + L"\r\n";
    if (hex)
        report += HexDump(data, size);
    return report;
}
