/*
 * Builds the largest texts: a zero-padded counter followed by repeating C1 controls, and the inbox
 * record one such text would make.
 */
#include "worst_case_text.h"

#include "text_message.h"
#include "utf8.h"

namespace {

const wchar_t FIRST_C1 = 0x80;
const int C1_CONTROLS = 32;
// Each control takes two UTF-8 bytes, so the counter and filler fit in MAX_SENT_TEXT bytes.
const size_t C1_FILLER = (MAX_SENT_TEXT - COUNTER_DIGITS) / 2;

} // namespace

std::wstring WorstCaseText(int index)
{
    const std::wstring counter = std::to_wstring(index);
    // Index 42 gives "00042".
    std::wstring text(COUNTER_DIGITS - counter.size(), L'0');
    text += counter;
    for (size_t k = 0; k < C1_FILLER; ++k)
        text += static_cast<wchar_t>(FIRST_C1 + k % C1_CONTROLS);
    return text;
}

std::string WorstCaseUtf8(int index)
{
    return EncodeUtf8(WorstCaseText(index));
}

InboxRecord WorstCaseRecord(int index)
{
    InboxRecord record = {};
    GetLocalTime(&record.arrival);
    record.readable = true;
    record.text = WorstCaseText(index);
    // The recorded size is the header plus the UTF-8 text length.
    record.size = static_cast<DWORD>(TEXT_MESSAGE_HEADER + WorstCaseUtf8(index).size());
    return record;
}
