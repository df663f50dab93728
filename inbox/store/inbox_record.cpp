/*
 * Turns arriving datagrams into inbox records and turns records into the texts the window shows:
 * the list's summary and From column, the tip, the text box's heading and full text, the reply
 * label and what a search looks through. DecodeRecord and DecodeSignedRecord stamp the local
 * arrival time and keep either the text or the reason it could not be read. Each display function
 * checks count records (notKept) first, then unreadable ones, then the origin. Unreadable reasons
 * are kept in fixed English words and put into the user's language only when shown, through
 * UnreadableKind.
 */
#include "inbox_record.h"

#include "datagram.h"
#include "inbox_strings.h"
#include "sender_share.h"
#include "text_message.h"
#include "time_text.h"
#include "ui_text.h"
#include "utf8.h"
#include "visible_text.h"

namespace {

// The longest date or time any locale writes, with room to spare.
const int DATE_TIME_CAPACITY = 80;

std::wstring ByteCount(DWORD count)
{
    // A single byte has its own wording; any other count, zero included, is passed as digits.
    return count == 1 ? UiText(IDS_ONE_BYTE) : UiText(IDS_BYTES, std::to_wstring(count));
}

// The record keeps the reason in the history's fixed English words; it is
// shown in the user's language. A reason of another wording (an older
// history's) is shown as it is.
std::wstring ShownReason(const std::wstring& reason)
{
    // UnreadableKind fills codePage, and only the code-page reason uses it.
    DWORD codePage = 0;
    switch (UnreadableKind(reason, &codePage)) {
    case DATAGRAM_TOO_SHORT:
        return UiText(IDS_REASON_TOO_SHORT, ByteCount(TEXT_MESSAGE_HEADER));
    case DATAGRAM_TOO_LARGE:
        return UiText(IDS_REASON_TOO_LARGE, ByteCount(MAX_TEXT_MESSAGE_SIZE));
    case DATAGRAM_OTHER_CODE_PAGE:
        return UiText(IDS_REASON_CODE_PAGE, std::to_wstring(codePage), std::to_wstring(TEXT_CODE_PAGE));
    case DATAGRAM_INVALID_UTF8:
        return UiText(IDS_REASON_INVALID_UTF8);
    case DATAGRAM_TEXT:
        // A reason that UnreadableKind does not recognise comes back as DATAGRAM_TEXT, so it falls
        // through and is shown in its visible form.
        break;
    }
    return MakeVisible(reason);
}

std::wstring Unreadable(const InboxRecord& record)
{
    return UiText(IDS_UNREADABLE, ByteCount(record.size), ShownReason(record.text));
}

// "PC-12\anna": the declared names, made visible on one line.
std::wstring SenderName(const InboxRecord& record)
{
    // The computer name comes first and the user name after a backslash; each part is made visible
    // on its own.
    return MakeVisibleName(record.senderComputer) + L"\\" + MakeVisibleName(record.senderUser);
}

// A name in a label's text: its "&" would mark a mnemonic.
std::wstring WithoutMnemonics(const std::wstring& text)
{
    // Each ampersand is doubled, so "R&D" becomes "R&&D", which a label shows as a single "&" with
    // no mnemonic.
    std::wstring escaped;
    for (const wchar_t c : text) {
        escaped += c;
        if (c == L'&')
            escaped += c;
    }
    return escaped;
}

} // namespace

InboxRecord DecodeRecord(const BYTE* data, DWORD size)
{
    // The record is zero-initialized, and its arrival is this computer's local time at decoding,
    // not a time the sender gave.
    InboxRecord record = {};
    GetLocalTime(&record.arrival);
    const DecodedDatagram datagram = DecodeDatagram(data, size);
    record.size = size;
    record.readable = datagram.kind == DATAGRAM_TEXT;
    // For an unreadable datagram the text holds UnreadableReason's words, which ShownReason later
    // maps to the user's language.
    record.text = record.readable ? datagram.text : UnreadableReason(datagram);
    return record;
}

InboxRecord DecodeSignedRecord(const BYTE* text, DWORD length, DWORD datagramSize)
{
    InboxRecord record = {};
    GetLocalTime(&record.arrival);
    // The size is that of the whole signed datagram, not of the UTF-8 text inside it.
    record.size = datagramSize;
    record.readable = DecodeStrictUtf8(text, length, &record.text);
    if (!record.readable) {
        // An invalid-UTF-8 datagram is built here so that the reason has the same words as on the
        // unsigned path.
        const DecodedDatagram datagram = {DATAGRAM_INVALID_UTF8, datagramSize, 0, TEXT_CODE_PAGE, std::wstring()};
        record.text = UnreadableReason(datagram);
    }
    return record;
}

std::wstring ArrivalText(const SYSTEMTIME& arrival)
{
    wchar_t date[DATE_TIME_CAPACITY] = L"";
    wchar_t time[DATE_TIME_CAPACITY] = L"";
    // If either the date or the time fails to format, both are replaced by StampText, so a
    // half-formatted stamp is never returned.
    if (!GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &arrival, NULL, date, DATE_TIME_CAPACITY, NULL)
        || !GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &arrival, NULL, time, DATE_TIME_CAPACITY))
        return StampText(arrival, false);
    return std::wstring(date) + L" " + time;
}

namespace {

// A count record's words: "and 4000 more from 10.9.7.10 in 2 minutes".
std::wstring NotKeptText(const InboxRecord& record)
{
    FILETIME first = {};
    FILETIME last = {};
    SystemTimeToFileTime(&record.arrival, &first);
    SystemTimeToFileTime(&record.lastArrival, &last);
    // FILETIME counts 100-nanosecond ticks, so one minute is 600,000,000 ticks.
    const ULONGLONG from = (static_cast<ULONGLONG>(first.dwHighDateTime) << 32) | first.dwLowDateTime;
    const ULONGLONG to = (static_cast<ULONGLONG>(last.dwHighDateTime) << 32) | last.dwLowDateTime;
    const ULONGLONG ticksPerMinute = 60ULL * 10000000ULL;
    // Minutes are rounded up: from 10:00:00 to 10:01:30 is 90 seconds, which gives 2. Equal or
    // reversed times give 0, and both 0 and 1 use the one-minute wording.
    const ULONGLONG minutes = to > from ? (to - from + ticksPerMinute - 1) / ticksPerMinute : 0;
    const std::wstring span = minutes <= 1 ? UiText(IDS_NOT_KEPT_MINUTE) : UiText(IDS_NOT_KEPT_MINUTES, std::to_wstring(minutes));
    return UiText(IDS_NOT_KEPT, std::to_wstring(record.notKept), SenderOf(record)) + L" " + span;
}

} // namespace

std::wstring Summary(const InboxRecord& record)
{
    // A count record is checked first, because its text fields do not hold a received text.
    if (record.notKept > 0)
        return NotKeptText(record);
    if (!record.readable)
        return Unreadable(record);
    const std::wstring shown = MakeVisible(record.text);
    // Leading empty lines would leave the list's line blank.
    const size_t start = shown.find_first_not_of(L"\r\n");
    if (start == std::wstring::npos)
        return std::wstring();
    // If there is no later line break, find_first_of gives npos and substr stops at the end:
    // "\n\nHello" gives start 2 and the result "Hello".
    return shown.substr(start, shown.find_first_of(L"\r\n", start) - start);
}

std::wstring OriginText(const InboxRecord& record)
{
    // Only a direct record carries names; a mailslot record's sender is unknown.
    if (record.origin != ORIGIN_DIRECT)
        return UiText(IDS_FROM_UNKNOWN);
    if (!record.outgoing)
        return SenderName(record);
    // For a reply the sender fields name the recipient, and only its computer name is shown.
    const std::wstring recipient = MakeVisibleName(record.senderComputer);
    switch (record.outcome) {
    case REPLY_RECEIVED:
        return UiText(IDS_TO_RECEIVED, recipient);
    case REPLY_NO_ANSWER:
        return UiText(IDS_TO_NO_ANSWER, recipient);
    case REPLY_NOT_SENT:
        return UiText(IDS_TO_NOT_SENT, recipient);
    // REPLY_SENDING breaks out of the switch, as does any value outside the enum; both show the
    // sending wording.
    case REPLY_SENDING:
        break;
    }
    return UiText(IDS_TO_SENDING, recipient);
}

std::wstring SenderTip(const InboxRecord& record)
{
    if (record.origin != ORIGIN_DIRECT)
        return std::wstring();
    return UiText(IDS_FROM_DIRECT, SenderName(record), record.senderAddress);
}

std::wstring TextHeading(const InboxRecord& record)
{
    if (record.origin != ORIGIN_DIRECT)
        return UiText(IDS_TEXT_FROM_UNKNOWN);
    return UiText(record.outgoing ? IDS_TEXT_TO : IDS_TEXT_FROM, WithoutMnemonics(SenderName(record)),
                  WithoutMnemonics(record.senderAddress));
}

std::wstring ReplyLabel(const InboxRecord& to)
{
    return UiText(IDS_REPLY_LABEL, WithoutMnemonics(SenderName(to)), WithoutMnemonics(to.senderAddress));
}

std::wstring FullText(const InboxRecord& record)
{
    if (record.notKept > 0)
        return NotKeptText(record);
    if (!record.readable)
        return Unreadable(record) + L".\r\n" + UiText(IDS_UNREADABLE_WHY);
    const std::wstring shown = MakeVisible(record.text);
    std::wstring text;
    // One extra eighth is reserved, because each lone CR or LF grows into two characters.
    text.reserve(shown.size() + shown.size() / 8);
    for (size_t at = 0; at < shown.size(); ++at) {
        const wchar_t c = shown[at];
        // Each of a lone CR, a lone LF and a CR LF pair becomes exactly one CR LF: "a\rb\nc\r\nd"
        // ends up with three breaks.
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

std::wstring SearchedText(const InboxRecord& record)
{
    std::wstring text = FullText(record);
    // The declared names are added as they arrived, not in their visible form, each after a CR LF
    // so that words cannot join across them.
    if (record.origin == ORIGIN_DIRECT)
        text += L"\r\n" + record.senderComputer + L"\r\n" + record.senderUser;
    return text;
}
