/*
 * Turns a kept record into the texts the window shows: its arrival in the user's date and time
 * formats, a one-line summary for the list, and the full text with its line breaks made CRLF for
 * the text box. A record that is not readable is described by its size and visible form instead.
 */
#include "inbox_record.h"

#include "datagram.h"
#include "inbox_strings.h"
#include "time_text.h"
#include "ui_text.h"
#include "visible_text.h"

namespace {

// The longest date or time any locale writes, with room to spare.
const int DATE_TIME_CAPACITY = 80;

std::wstring Unreadable(const InboxRecord& record)
{
    return UiText(IDS_UNREADABLE, ByteCount(record.size), MakeVisible(record.text));
}

} // namespace

std::wstring ArrivalText(const SYSTEMTIME& arrival)
{
    wchar_t date[DATE_TIME_CAPACITY] = L"";
    wchar_t time[DATE_TIME_CAPACITY] = L"";
    // When either part cannot be formatted in the user's locale, StampText gives the whole stamp.
    if (!GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &arrival, NULL, date, DATE_TIME_CAPACITY, NULL)
        || !GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &arrival, NULL, time, DATE_TIME_CAPACITY))
        return StampText(arrival, false);
    return std::wstring(date) + L" " + time;
}

std::wstring Summary(const InboxRecord& record)
{
    if (!record.readable)
        return Unreadable(record);
    const std::wstring shown = MakeVisible(record.text);
    // Leading empty lines would leave the list's line blank.
    const size_t start = shown.find_first_not_of(L"\r\n");
    // A text of nothing but line breaks shows as an empty line.
    if (start == std::wstring::npos)
        return std::wstring();
    // With no later line break, find_first_of gives npos, and the substring runs to the end.
    return shown.substr(start, shown.find_first_of(L"\r\n", start) - start);
}

std::wstring FullText(const InboxRecord& record)
{
    if (!record.readable)
        return Unreadable(record) + L".\r\n" + UiText(IDS_UNREADABLE_WHY);
    const std::wstring shown = MakeVisible(record.text);
    std::wstring text;
    text.reserve(shown.size() + shown.size() / 8);
    // A lone CR, a lone LF and a CRLF each become one CRLF, the only break a multiline edit
    // control shows: "a\nb\r\nc\rd" becomes "a\r\nb\r\nc\r\nd".
    for (size_t at = 0; at < shown.size(); ++at) {
        const wchar_t c = shown[at];
        if (c == L'\r' || c == L'\n') {
            text += L"\r\n";
            if (c == L'\r' && at + 1 < shown.size() && shown[at + 1] == L'\n')
                ++at;
        } else {
            text += c;
        }
    }
    return text;
}
