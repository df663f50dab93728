#include "inbox_record.h"

#include "datagram.h"
#include "time_text.h"
#include "visible_text.h"

namespace {

std::wstring Unreadable(const InboxRecord& record)
{
    return L"Unreadable, " + ByteCount(record.size) + L": " + MakeVisible(record.text);
}

} // namespace

std::wstring ArrivalText(const SYSTEMTIME& arrival)
{
    return StampText(arrival, false);
}

std::wstring Summary(const InboxRecord& record)
{
    if (!record.readable)
        return Unreadable(record);
    const std::wstring shown = MakeVisible(record.text);
    // Leading empty lines would leave the list's line blank.
    const size_t start = shown.find_first_not_of(L"\r\n");
    if (start == std::wstring::npos)
        return std::wstring();
    return shown.substr(start, shown.find_first_of(L"\r\n", start) - start);
}

std::wstring FullText(const InboxRecord& record)
{
    if (!record.readable)
        return Unreadable(record) + L".\r\nAnyone on the network can write to this computer's text mailslot; "
                                    L"what arrived is listed so that nothing goes unseen, but it is not a text "
                                    L"Scrivlet sent.";
    const std::wstring shown = MakeVisible(record.text);
    std::wstring text;
    text.reserve(shown.size() + shown.size() / 8);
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
