/*
 * StatusLine keeps each part of the status line in a field of its own. Every setter stores its
 * value and calls Show, which rebuilds the whole text from all the fields in a fixed order. Show
 * writes the text to the control only when it differs from what was last shown. Before Attach
 * nothing is written and shown stays as it was, so the first Show after Attach sets the text.
 */
#include "status_line.h"

#include "inbox_strings.h"
#include "mailslot_server.h"
#include "ui_text.h"

std::wstring TextCount(size_t count)
{
    // One takes its own string, so that plural wording is used only for other counts, zero
    // included.
    return count == 1 ? UiText(IDS_ONE_TEXT) : UiText(IDS_TEXTS, std::to_wstring(static_cast<unsigned long long>(count)));
}

StatusLine::StatusLine()
    : control(NULL), count(0), matches(0), searching(false), history(), receiveError(ERROR_SUCCESS),
      elsewhere(false), directError(ERROR_SUCCESS), malformed(0), unsignedDropped(0)
{
}

void StatusLine::SetCount(size_t count_)
{
    count = count_;
    // Setting the count ends search mode, and SetMatches starts it again.
    searching = false;
    Show();
}

void StatusLine::SetMatches(size_t matches_, size_t count_)
{
    matches = matches_;
    count = count_;
    searching = true;
    Show();
}

void StatusLine::SetHistory(const std::wstring& path_, const HistoryState& state)
{
    path = path_;
    history = state;
    Show();
}

void StatusLine::SetReceiveError(DWORD error)
{
    receiveError = error;
    Show();
}

void StatusLine::SetReceivedElsewhere(bool elsewhere_)
{
    elsewhere = elsewhere_;
    Show();
}

void StatusLine::SetComputerName(const std::wstring& name)
{
    computer = name;
    Show();
}

void StatusLine::SetDirectError(DWORD error)
{
    directError = error;
    Show();
}

void StatusLine::SetMalformed(size_t count_)
{
    malformed = count_;
    Show();
}

void StatusLine::SetUnsignedDropped(size_t count_)
{
    unsignedDropped = count_;
    Show();
}

void StatusLine::SetActionResult(const std::wstring& text)
{
    action = text;
    Show();
}

std::wstring StatusLine::Recording() const
{
    // An empty result means nothing waits to be recorded, so callers can test for empty.
    if (history.waiting == 0)
        return std::wstring();
    return UiText(IDS_WAITING, TextCount(history.waiting), SystemMessage(history.writeError));
}

std::wstring StatusLine::Receiving() const
{
    if (receiveError == ERROR_SUCCESS)
        return std::wstring();
    return UiText(IDS_RECEIVING_STOPPED_STATUS, SystemMessage(receiveError));
}

void StatusLine::Show()
{
    std::wstring text = searching
        ? UiText(IDS_MATCHES, std::to_wstring(static_cast<unsigned long long>(matches)), TextCount(count))
        : TextCount(count);
    // The history path is shown only while nothing waits. Otherwise the waiting count and the
    // write error take its place.
    text += L"; " + (history.waiting == 0 ? UiText(IDS_HISTORY_PATH, path) : Recording());
    if (history.lost > 0)
        text += L"; " + UiText(IDS_HISTORY_LOST, TextCount(history.lost));
    if (!computer.empty())
        text += L"; " + UiText(IDS_THIS_COMPUTER, computer);
    if (directError != ERROR_SUCCESS)
        text += L"; " + UiText(IDS_DIRECT_NOT_RECEIVED, SystemMessage(directError));
    if (malformed > 0)
        text += L"; " + (malformed == 1 ? UiText(IDS_ONE_MALFORMED)
                                         : UiText(IDS_MALFORMED, std::to_wstring(static_cast<unsigned long long>(malformed))));
    if (unsignedDropped > 0)
        text += L"; " + UiText(IDS_UNSIGNED_DROPPED, std::to_wstring(static_cast<unsigned long long>(unsignedDropped)));
    // The lasting receive states are put in front. With both set, the text reads: elsewhere, then
    // stopped, then the counts.
    if (receiveError != ERROR_SUCCESS)
        text = Receiving() + L" " + text;
    if (elsewhere)
        text = UiText(IDS_RECEIVED_ELSEWHERE) + L" " + text;
    // The last action's result always comes last, after an em dash, so it can never push a lasting
    // state out of view.
    if (!action.empty())
        text += L" \x2014 " + action;
    // An unchanged text makes no window call.
    if (text == shown || !control)
        return;
    shown = text;
    SetWindowTextW(control, text.c_str());
}
