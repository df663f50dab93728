// The inbox window's search: the list as the words typed find it, the rest
// of the history looked through a slice at a time.
#include "inbox_window.h"

#include <commctrl.h>

#include "inbox_strings.h"
#include "mailslot_server.h"
#include "inbox_timers.h"
#include "ui_text.h"

void InboxWindow::OnSearchChanged()
{
    ShowQuery(PickedId());
}

RecordId InboxWindow::PickedId() const
{
    return selected >= 0 && !followNewest && static_cast<size_t>(selected) < shown.Count()
        ? shown.IdAt(static_cast<size_t>(selected))
        : 0;
}

// The list as the history has it now (mended, or with the old history moved
// over), searched again; a picked text that is still there stays picked.
void InboxWindow::ReopenHistory()
{
    const RecordId picked = PickedId();
    shown.Open(history->Path());
    ShowQuery(picked);
}

void InboxWindow::ShowQuery(RecordId picked)
{
    const int length = GetWindowTextLengthW(searchBox);
    std::wstring query(static_cast<size_t>(length) + 1, L'\0');
    query.resize(static_cast<size_t>(GetWindowTextW(searchBox, &query[0], length + 1)));
    shown.SetQuery(query);
    const DWORD searched = shown.ContinueSearch(SEARCH_SLICE_MS);
    // A picked text that still matches stays picked; otherwise the newest match is shown.
    const size_t index = picked ? shown.IndexOf(picked) : NOT_LISTED;
    followNewest = index == NOT_LISTED;
    ShowCount(followNewest ? 0 : index);
    ShowSelected();
    ShowSearchProgress(searched);
}

// The rest of the history is looked through a slice at a time, between the
// user's keystrokes; what is found goes below what is shown.
void InboxWindow::SearchOn()
{
    const DWORD searched = shown.ContinueSearch(SEARCH_SLICE_MS);
    if (ListView_GetItemCount(list) != static_cast<int>(shown.Count()))
        ListView_SetItemCountEx(list, static_cast<int>(shown.Count()), LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
    if (selected < 0 && followNewest && shown.Count() > 0) {
        ShowCount(0);
        ShowSelected();
    }
    ShowStatusCount();
    ShowSearchProgress(searched);
}

void InboxWindow::ShowSearchProgress(DWORD searched)
{
    if (searched == ERROR_MORE_DATA) {
        SetTimer(window, SEARCH_TIMER, 0, NULL);
        return;
    }
    KillTimer(window, SEARCH_TIMER);
    if (searched != ERROR_SUCCESS)
        status.SetActionResult(UiText(IDS_HISTORY_UNREADABLE, SystemMessage(searched)));
    MendIfDamageSeen();
}

void InboxWindow::ClearSearch()
{
    if (GetWindowTextLengthW(searchBox) > 0)
        SetWindowTextW(searchBox, L"");
}
