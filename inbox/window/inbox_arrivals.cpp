// The inbox window taking in what arrived, and telling of it: in the list,
// the title, the taskbar and a notification, each at most every so often.
#include "inbox_window.h"

#include <shellapi.h>
#include <algorithm>

#include "inbox_ids.h"
#include "inbox_strings.h"
#include "record_list.h"
#include "receiver_thread.h"
#include "ui_text.h"

namespace {

std::wstring Number(size_t value)
{
    return std::to_wstring(static_cast<unsigned long long>(value));
}

} // namespace

void InboxWindow::TakeArrivals()
{
    std::vector<ListedRecord> arrived;
    if (receiver)
        receiver->TakeArrivals(&arrived);
    const size_t count = arrived.size();
    if (count == 0)
        return;
    // A reply sent from here is listed with them, but is nothing new to tell of.
    const size_t sent = static_cast<size_t>(
        std::count_if(arrived.begin(), arrived.end(), [](const ListedRecord& listed) { return listed.kept.record.outgoing; }));
    // A signed text may have pinned its sender: the From column words the others by the pins.
    if (std::any_of(arrived.begin(), arrived.end(),
                    [](const ListedRecord& listed) { return listed.kept.record.trust != TRUST_UNSIGNED; }))
        ReloadPins();
    const RecordId picked = selected >= 0 ? shown.IdAt(static_cast<size_t>(selected)) : 0;
    // Those that do not match the search leave the view as it was.
    const size_t added = shown.Add(&arrived);
    // A text the user selected stays selected; otherwise the newest is shown.
    const size_t index = picked ? shown.IndexOf(picked) : NOT_LISTED;
    const bool showNewest = followNewest || index == NOT_LISTED;
    if (added > 0 || showNewest || static_cast<size_t>(selected) != index) {
        ShowCount(showNewest ? 0 : index);
        if (showNewest)
            ShowSelected();
    } else {
        ShowStatusCount();
    }
    OnHistoryState();
    if (count > sent)
        TellOfArrivals(count - sent);
}

bool InboxWindow::InFront() const
{
    return IsWindowVisible(window) && !IsIconic(window) && GetForegroundWindow() == window;
}

void InboxWindow::TellOfArrivals(size_t count)
{
    if (InFront())
        return;
    const bool flashing = unseen > 0;
    unseen += count;
    if (IsWindowVisible(window) && !flashing) {
        FLASHWINFO flash = {sizeof flash, window, FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0};
        FlashWindowEx(&flash);
    }
    if (notifications.Request())
        Notify();
}

// Shows what is new since the last notification, in the title as well: during
// a flood both change only every so often.
void InboxWindow::Notify()
{
    const KeptRecord* newest = unseen > 0 ? shown.Newest() : NULL;
    if (!newest)
        return;
    UpdateTitle();
    const std::wstring title = unseen == 1 ? UiText(IDS_A_NEW_TEXT) : UiText(IDS_NEW_TEXTS, Number(unseen));
    tray->Notify(title, Summary(newest->record));
}

void InboxWindow::UpdateTitle()
{
    const std::wstring title = unseen == 0 ? INBOX_TITLE : UiText(IDS_TITLE_NEW, INBOX_TITLE, Number(unseen));
    if (title == titleShown)
        return;
    titleShown = title;
    SetWindowTextW(window, title.c_str());
}
