/*
 * Runs the recipient dialog: an "all computers" box, a names box, the computer list and Refresh.
 * RecipientDlgProc handles only a few messages and looks up the frame for each. Without a frame it
 * only lets the user leave. With one, it routes the message to the handlers here, to StartRefresh
 * or to ShowListSource. UpdateControls copies the names box into frame->names and decides which
 * controls are enabled. Selecting list items rewrites the names box. CloseRecipients sets
 * cancelRequested, which also breaks the refresh's nested message loop.
 */
#include "recipient_dialog.h"

#include <commctrl.h>
#include <strsafe.h>

#include "buffer_limits.h"
#include "computer_enum.h"
#include "frame.h"
#include "heap_buffer.h"
#include "list_label.h"
#include "module_state.h"
#include "resource.h"

namespace {

const UINT_PTR TIMER_AUTO_REFRESH = 100;
// The timer fires through the dialog's message loop, so the first refresh starts after
// WM_INITDIALOG has returned rather than inside it.
const UINT AUTO_REFRESH_DELAY_MS = 10;
// One unit is left for the terminator, so the typed text fits frame->names, which GetDlgItemTextW
// fills with MAX_NAMES units.
const int MAX_NAME_CHARS = MAX_NAMES - 1;
const int COLUMN_TITLE_CHARS = 31;

bool AllComputersTicked(HWND dialog)
{
    return IsDlgButtonChecked(dialog, IDC_ALL_COMPUTERS) == BST_CHECKED;
}

void EnableItem(HWND dialog, int id, bool enable)
{
    EnableWindow(GetDlgItem(dialog, id), enable ? TRUE : FALSE);
}

// Goes through WM_COMMAND, so OnCommandMessage starts the refresh just as a click on Refresh
// would.
void PostRefresh(HWND dialog)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_REFRESH, BN_CLICKED), 0);
}

void AddNameColumn(HWND dialog, HWND list)
{
    WCHAR title[COLUMN_TITLE_CHARS + 1] = L"";
    GetWindowTextW(dialog, title, COLUMN_TITLE_CHARS + 1);

    RECT bounds = {};
    GetWindowRect(list, &bounds);

    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_SUBITEM | LVCF_TEXT | LVCF_WIDTH;
    column.fmt = LVCFMT_LEFT;
    column.iSubItem = 0;
    column.pszText = title;
    // Leaves room for both edges and a vertical scroll bar, so the column fits even once the list
    // scrolls. For example, a 300-pixel list with 2-pixel edges and a 17-pixel scroll bar gives
    // 300 - 4 - 17 = 279.
    column.cx = (bounds.right - bounds.left) - 2 * GetSystemMetrics(SM_CXEDGE) - GetSystemMetrics(SM_CXVSCROLL);
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
}

void InitRecipients(CMyFrame* frame, HWND dialog)
{
    frame->BeginDialog(dialog);
    CenterDialog(dialog);
    CheckDlgButton(dialog, IDC_ALL_COMPUTERS, frame->sendAll ? BST_CHECKED : BST_UNCHECKED);
    SendDlgItemMessageW(dialog, IDC_NAMES, EM_LIMITTEXT, MAX_NAME_CHARS, 0);
    SetDlgItemTextW(dialog, IDC_NAMES, frame->names);

    HWND list = GetDlgItem(dialog, IDC_COMPUTER_LIST);
    if (!list)
        return;
    // A list view destroys its image lists with itself unless its template
    // shares them; only then does the frame keep the list to free it.
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(frame->imageList));
    if (!(GetWindowLongW(list, GWL_STYLE) & LVS_SHAREIMAGELISTS))
        frame->imageList = NULL;
    AddNameColumn(dialog, list);
    KeepListLabel(frame, dialog);

    UpdateControls(frame, dialog);
    // When the dialog opens with all computers ticked, no list is fetched until the box is
    // unticked.
    if (!frame->sendAll)
        SetTimer(dialog, TIMER_AUTO_REFRESH, AUTO_REFRESH_DELAY_MS, NULL);
}

void OnCommandMessage(CMyFrame* frame, HWND dialog, int id, WORD code)
{
    if (id == IDC_NAMES && code == EN_CHANGE) {
        UpdateControls(frame, dialog);
        return;
    }
    if (code != BN_CLICKED)
        return;

    switch (id) {
    case IDOK:
    case IDCANCEL:
        CloseRecipients(frame, dialog, id);
        break;
    case IDC_REFRESH:
        StartRefresh(frame, dialog);
        break;
    case IDC_ALL_COMPUTERS:
        UpdateControls(frame, dialog);
        // refreshStarted is set by StartRefresh, so unticking the box fetches the list only when
        // no refresh has begun yet.
        if (!frame->refreshStarted)
            PostRefresh(dialog);
        break;
    }
}

INT_PTR OnListNotify(CMyFrame* frame, HWND dialog, const NMHDR* header)
{
    if (header->idFrom != IDC_COMPUTER_LIST)
        return FALSE;
    switch (header->code) {
    case LVN_ITEMCHANGED:
        // Every selection change rewrites the names box from the selected items.
        CollectSelectedNames(dialog);
        return TRUE;
    case NM_DBLCLK:
        CloseRecipients(frame, dialog, IDOK);
        return TRUE;
    }
    return FALSE;
}

// The frame is gone (closed by the host while the dialog was up): the user can
// still leave, and nothing is sent.
void HandleWithoutFrame(HWND dialog, UINT message, WPARAM wParam)
{
    // Killing the timer keeps it from firing again. Both OK and Cancel end the dialog as
    // cancelled.
    if (message == WM_TIMER && wParam == TIMER_AUTO_REFRESH)
        KillTimer(dialog, TIMER_AUTO_REFRESH);
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED
        && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL))
        EndDialog(dialog, IDCANCEL);
}

// Joins the texts of the selected items, in list order, separated by single
// spaces. The box shows them all, however many; the names taken from it keep
// their limit. False when there is no room for them.
bool JoinSelectedNames(HWND list, HeapBuffer<WCHAR>* joined)
{
    // Each item brings at most MAX_MESSAGE_TEXT - 1 units, and a space or the terminator.
    const SIZE_T selected = static_cast<SIZE_T>(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
    // Each selected item needs at most MAX_MESSAGE_TEXT units. For example, three items of
    // MAX_MESSAGE_TEXT - 1 units, two spaces and a terminator take exactly 3 * MAX_MESSAGE_TEXT.
    const SIZE_T capacity = selected * MAX_MESSAGE_TEXT;
    if (!joined->Allocate(capacity))
        return false;
    WCHAR* end = joined->Get();
    size_t left = capacity;
    *end = L'\0';
    int index = -1;
    for (;;) {
        // Searching from -1 starts at the first item. -1 comes back once no selected item is left.
        index = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, index, MAKELPARAM(LVNI_SELECTED, 0)));
        if (index < 0)
            return true;
        WCHAR text[MAX_MESSAGE_TEXT] = L"";
        LVITEMW item = {};
        item.iSubItem = 0;
        item.pszText = text;
        item.cchTextMax = MAX_MESSAGE_TEXT;
        SendMessageW(list, LVM_GETITEMTEXTW, index, reinterpret_cast<LPARAM>(&item));
        // A space goes only before the second and later names. If a copy does not fit, joining
        // stops there and the result still counts as success.
        if ((end != joined->Get() && FAILED(StringCchCopyExW(end, left, L" ", &end, &left, 0)))
            || FAILED(StringCchCopyExW(end, left, text, &end, &left, 0)))
            return true;
    }
}

int FitInto(int start, int size, LONG low, LONG high)
{
    // The window is first pulled back so its far edge fits, then pushed forward so its near edge
    // fits; the near edge wins when the window is larger than the range. For example, start 900,
    // size 200 and range 0 to 1024 give 824.
    if (start + size > high)
        start = high - size;
    if (start < low)
        start = low;
    return start;
}

} // namespace

INT_PTR CALLBACK RecipientDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_TIMER:
    case WM_LIST_SOURCE:
        break;
    default:
        return FALSE;
    }

    // Messages are filtered first, so only these five pay for the frame lookup.
    CMyFrame* frame = FindFrame(dialog);
    if (!frame) {
        HandleWithoutFrame(dialog, message, wParam);
        return FALSE;
    }

    switch (message) {
    case WM_INITDIALOG:
        InitRecipients(frame, dialog);
        // TRUE lets the system set the default focus.
        return TRUE;
    case WM_COMMAND:
        OnCommandMessage(frame, dialog, LOWORD(wParam), HIWORD(wParam));
        return FALSE;
    case WM_NOTIFY:
        return OnListNotify(frame, dialog, reinterpret_cast<const NMHDR*>(lParam));
    case WM_TIMER:
        if (wParam == TIMER_AUTO_REFRESH) {
            PostRefresh(dialog);
            // Killing the timer on its first tick makes the auto refresh happen once only.
            KillTimer(dialog, TIMER_AUTO_REFRESH);
        }
        return FALSE;
    case WM_LIST_SOURCE:
        ShowListSource(frame, dialog, wParam, static_cast<DWORD>(lParam));
        return TRUE;
    }
    return FALSE;
}

void UpdateControls(CMyFrame* frame, HWND dialog)
{
    const bool all = AllComputersTicked(dialog);
    EnableItem(dialog, IDC_NAMES, !all);
    EnableItem(dialog, IDC_COMPUTER_LIST, !all);
    // Refresh stays disabled while a worker is enumerating, so only one runs at a time.
    EnableItem(dialog, IDC_REFRESH, !all && !frame->enumerating);
    GetDlgItemTextW(dialog, IDC_NAMES, frame->names, MAX_NAMES);
    // OK needs either all computers or at least one character of names.
    EnableItem(dialog, IDOK, all || frame->names[0] != L'\0');
}

void CloseRecipients(CMyFrame* frame, HWND dialog, int id)
{
    // Set before anything else, so a running refresh's message loop stops even when the dialog
    // does not close yet.
    frame->cancelRequested = 1;
    if (id == IDOK) {
        frame->sendAll = AllComputersTicked(dialog) ? 1 : 0;
        GetDlgItemTextW(dialog, IDC_NAMES, frame->names, MAX_NAMES);
        // OK with no names and not all computers leaves the dialog open.
        if (!frame->sendAll && frame->names[0] == L'\0')
            return;
    }
    // A running worker still sends to the list; the dialog waits for it.
    if (frame->enumerating)
        return;
    EndDialog(dialog, id);
}

void CollectSelectedNames(HWND dialog)
{
    HWND list = GetDlgItem(dialog, IDC_COMPUTER_LIST);
    if (!list)
        return;
    HeapBuffer<WCHAR> joined;
    // Without room for the names the box keeps what it shows.
    if (!JoinSelectedNames(list, &joined))
        return;
    // An empty join, such as after the last item is deselected, leaves the box as it was.
    if (joined.Get()[0] != L'\0')
        SetDlgItemTextW(dialog, IDC_NAMES, joined.Get());
}

void CenterDialog(HWND dialog)
{
    RECT box = {};
    GetWindowRect(dialog, &box);
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;

    HWND parent = GetParent(dialog);
    if (parent) {
        const LONG style = GetWindowLongW(parent, GWL_STYLE);
        // A hidden or minimized parent is ignored, and the dialog is centred on the work area
        // instead.
        if (!(style & WS_VISIBLE) || (style & WS_MINIMIZE))
            parent = NULL;
    }

    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(parent ? parent : dialog, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT work = monitor.rcWork;
    RECT reference = work;
    if (parent)
        GetWindowRect(parent, &reference);

    int x = (reference.left + reference.right) / 2 - width / 2;
    int y = (reference.top + reference.bottom) / 2 - height / 2;
    // The centred position is clamped so the dialog lies within the work area of the monitor
    // nearest the parent or the dialog.
    x = FitInto(x, width, work.left, work.right);
    y = FitInto(y, height, work.top, work.bottom);
    SetWindowPos(dialog, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
