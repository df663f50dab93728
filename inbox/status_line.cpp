/*
 * Builds the status bar's text from the last count or search result, the history's state, any
 * receiving error and the last action's result. Each setter stores its part and then rebuilds the
 * whole line through Show.
 */
#include "status_line.h"

#include "mailslot_server.h"

namespace {

std::wstring Texts(size_t count)
{
    return std::to_wstring(static_cast<unsigned long long>(count)) + (count == 1 ? L" text" : L" texts");
}

} // namespace

StatusLine::StatusLine()
    : control(NULL), count(0), matches(0), searching(false), history(), receiveError(ERROR_SUCCESS)
{
}

void StatusLine::SetCount(size_t count_)
{
    count = count_;
    // A plain count ends the search display until SetMatches is called again.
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

void StatusLine::SetActionResult(const std::wstring& text)
{
    action = text;
    Show();
}

std::wstring StatusLine::Recording() const
{
    if (history.waiting == 0)
        return std::wstring();
    return Texts(history.waiting) + L" not yet in the history, which cannot be written: "
        + SystemMessage(history.writeError);
}

std::wstring StatusLine::Receiving() const
{
    if (receiveError == ERROR_SUCCESS)
        return std::wstring();
    return L"Receiving has stopped: the mailslot cannot be read: " + SystemMessage(receiveError);
}

void StatusLine::Show()
{
    // For example, 2 matches among 5 read "2 of 5 texts match"; without a search only the count
    // shows, such as "1 text".
    std::wstring text = searching ? std::to_wstring(static_cast<unsigned long long>(matches)) + L" of " + Texts(count)
                                  + L" match"
                                  : Texts(count);
    // The history's path shows only while no record waits; otherwise the waiting count and the
    // write error take its place.
    text += history.waiting == 0 ? L"; history: " + path : L"; " + Recording();
    // A receiving error goes in front, so it is read first.
    if (receiveError != ERROR_SUCCESS)
        text = Receiving() + L" " + text;
    if (!action.empty())
        text += L" \x2014 " + action;
    // The control is untouched when the text has not changed or no control is set yet, and shown
    // is updated only when the text is really set.
    if (text == shown || !control)
        return;
    shown = text;
    SetWindowTextW(control, text.c_str());
}
