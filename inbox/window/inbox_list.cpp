// The inbox window's list: its rows as the list view asks for them, its
// length and its selection.
#include "inbox_window.h"

#include <commctrl.h>
#include <strsafe.h>

#include "inbox_strings.h"
#include "list_icons.h"
#include "sender_trust.h"
#include "ui_text.h"

void InboxWindow::OnNotify(NMHDR* header)
{
    if (header->hwndFrom != list)
        return;
    // A list view announces the focused item to a screen reader; it is
    // focused along with the selection (ShowCount).
    if (header->code == LVN_GETDISPINFOW)
        FillItem(reinterpret_cast<NMLVDISPINFOW*>(header));
    else if (header->code == LVN_GETINFOTIPW)
        FillTip(reinterpret_cast<NMLVGETINFOTIPW*>(header));
    else if (header->code == LVN_ODCACHEHINT)
        PrepareItems(reinterpret_cast<const NMLVCACHEHINT*>(header));
    else if (header->code == LVN_ITEMCHANGED && !selecting)
        SyncSelection();
}

// Not yet in the history: its id is still the provisional one.
bool InboxWindow::Waiting(RecordId id) const
{
    return IsProvisional(id);
}

void InboxWindow::PrepareItems(const NMLVCACHEHINT* hint)
{
    if (hint->iFrom >= 0 && hint->iTo >= hint->iFrom)
        shown.Prepare(static_cast<size_t>(hint->iFrom), static_cast<size_t>(hint->iTo));
    MendIfDamageSeen();
}

// Damage the window's own reading found is mended on the keeper's thread, once asked.
void InboxWindow::MendIfDamageSeen()
{
    if (!shown.TakeDamageSeen() || !keeper || mendAsked)
        return;
    mendAsked = true;
    keeper->Mend();
}

namespace {

// The first column's icon says whether it was received or sent from here;
// the From column's, a received text's sender's state (beside its words).
int ItemIcon(const InboxRecord* record, int column)
{
    if (column == 0)
        return record && record->outgoing ? LIST_ICON_REPLY : LIST_ICON_RECEIVED;
    if (column == 2 && record && !record->outgoing)
        return TrustIcon(record->trust);
    return I_IMAGENONE;
}

} // namespace

// A row the history can no longer give (gone meanwhile) is shown empty.
void InboxWindow::FillItem(NMLVDISPINFOW* info)
{
    LVITEMW& item = info->item;
    if (item.iItem < 0)
        return;
    const KeptRecord* kept = shown.At(static_cast<size_t>(item.iItem));
    if (item.mask & LVIF_IMAGE)
        item.iImage = ItemIcon(kept ? &kept->record : NULL, item.iSubItem);
    if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0)
        return;
    std::wstring text;
    if (kept && item.iSubItem == 2)
        text = FromText(kept->record);
    else if (kept && item.iSubItem != 0)
        text = Summary(kept->record);
    else if (kept)
        text = ArrivalText(kept->record.arrival) + (Waiting(kept->id) ? UiText(IDS_NOT_YET_RECORDED) : L"");
    // A text longer than the list's buffer is cut; the text box shows it whole.
    StringCchCopyW(item.pszText, static_cast<size_t>(item.cchTextMax), text.c_str());
}

// The sender's address, which the From column leaves out.
void InboxWindow::FillTip(NMLVGETINFOTIPW* tip)
{
    if (!tip->pszText || tip->cchTextMax <= 0 || tip->iItem < 0 || static_cast<size_t>(tip->iItem) >= shown.Count())
        return;
    const KeptRecord* kept = shown.At(static_cast<size_t>(tip->iItem));
    if (!kept)
        return;
    const std::wstring text = SenderTip(kept->record);
    StringCchCopyW(tip->pszText, static_cast<size_t>(tip->cchTextMax), text.c_str());
}

// Sets the list's length and selects `selectIndex` (none when out of range).
void InboxWindow::ShowCount(size_t selectIndex)
{
    selecting = true;
    // Only the items that have a state lose it: clearing all of them (item
    // -1) is a call per item, a long pause in a full list.
    const int focused = ListView_GetNextItem(list, -1, LVNI_FOCUSED);
    if (selected >= 0)
        ListView_SetItemState(list, selected, 0, LVIS_SELECTED | LVIS_FOCUSED);
    if (focused >= 0 && focused != selected)
        ListView_SetItemState(list, focused, 0, LVIS_SELECTED | LVIS_FOCUSED);
    // Setting the count redraws the scroll bar, a long pause on each keystroke under emulation.
    if (ListView_GetItemCount(list) != static_cast<int>(shown.Count()))
        ListView_SetItemCountEx(list, static_cast<int>(shown.Count()), LVSICF_NOSCROLL);
    selected = selectIndex < shown.Count() ? static_cast<int>(selectIndex) : -1;
    if (selected >= 0) {
        ListView_SetItemState(list, selected, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        ListView_EnsureVisible(list, selected, FALSE);
    }
    InvalidateRect(list, NULL, FALSE);
    selecting = false;
    ShowStatusCount();
}

void InboxWindow::ShowStatusCount()
{
    if (shown.Searching())
        status.SetMatches(shown.Count(), shown.Total());
    else
        status.SetCount(shown.Total());
}

void InboxWindow::SyncSelection()
{
    const int now = ListView_GetNextItem(list, -1, LVNI_SELECTED);
    if (now == selected)
        return;
    selected = now;
    followNewest = selected < 0;
    ShowSelected();
}

// The list's own menu; false for a menu asked of another control.
bool InboxWindow::OnContextMenu(HWND control, LPARAM at)
{
    if (control != list)
        return false;
    ShowListMenu(at);
    return true;
}
