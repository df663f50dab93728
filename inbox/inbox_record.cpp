#include "inbox_record.h"

#include <stdio.h>

#include "datagram.h"

namespace {

const size_t ARRIVAL_TEXT_SIZE = 32;

std::wstring Unreadable(const InboxRecord& record)
{
    return L"Unreadable, " + ByteCount(record.size) + L": " + record.text;
}

} // namespace

std::wstring ArrivalText(const SYSTEMTIME& arrival)
{
    wchar_t text[ARRIVAL_TEXT_SIZE];
    swprintf(text, ARRIVAL_TEXT_SIZE, L"%04u-%02u-%02u %02u:%02u:%02u", arrival.wYear, arrival.wMonth, arrival.wDay,
             arrival.wHour, arrival.wMinute, arrival.wSecond);
    return text;
}

std::wstring Summary(const InboxRecord& record)
{
    if (!record.readable)
        return Unreadable(record);
    // Leading empty lines would leave the list's line blank.
    const size_t start = record.text.find_first_not_of(L"\r\n");
    if (start == std::wstring::npos)
        return std::wstring();
    return record.text.substr(start, record.text.find_first_of(L"\r\n", start) - start);
}

std::wstring FullText(const InboxRecord& record)
{
    if (!record.readable)
        return Unreadable(record) + L".\r\nAnyone on the network can write to this computer's text mailslot; "
                                    L"what arrived is listed so that nothing goes unseen, but it is not a text "
                                    L"Scrivlet sent.";
    std::wstring text;
    text.reserve(record.text.size() + record.text.size() / 8);
    for (size_t at = 0; at < record.text.size(); ++at) {
        const wchar_t c = record.text[at];
        if (c == L'\r' || c == L'\n') {
            text += L"\r\n";
            if (c == L'\r' && at + 1 < record.text.size() && record.text[at + 1] == L'\n')
                ++at;
        } else {
            text += c;
        }
    }
    return text;
}
