/*
 * Runs the inbox's main window: a virtual list of kept records with the newest at index 0, a
 * read-only box with the selected text, buttons, a policy notice and a status line, plus a
 * notification-area icon. Create adds what the history loaded. After that, WM_APP_ARRIVED or the
 * refresh timer has TakeArrivals pull what the receiver queued. Delete and Clear all change the
 * list at once and hand the history's part to the keeper thread, whose outcomes and the history's
 * state come back as private messages. `selected` mirrors the list's selection, and `selecting`
 * keeps ShowCount's own changes from being taken as the user's.
 */
#include "inbox_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <strsafe.h>

#include "about_text.h"
#include "clipboard.h"
#include "computer_name.h"
#include "inbox_ids.h"
#include "mailslot_server.h"
#include "mailslot_policy.h"
#include "receiver_thread.h"
#include "sign_in_start.h"
#include "window_placement.h"

namespace {

const int MARGIN = 8;
const int BUTTON_WIDTH = 88;
const int BUTTON_HEIGHT = 26;
const int TIME_COLUMN_WIDTH = 150;
const int LIST_SHARE_PERCENT = 45;
const int MIN_WIDTH = 420;
const int MIN_HEIGHT = 320;
const int DEFAULT_WIDTH = 640;
const int DEFAULT_HEIGHT = 480;

const UINT_PTR NOTIFY_TIMER = 1;
// During a flood a notification is shown at most this often.
const UINT NOTIFY_INTERVAL_MS = 2000;
const UINT_PTR REFRESH_TIMER = 2;
// During a flood the list takes in what arrived at most this often, so that
// the window keeps answering; a lone text is shown at once.
const UINT REFRESH_INTERVAL_MS = 100;

// At the end of the session, what was read is recorded within this bound;
// the system does not wait much longer.
const DWORD END_SESSION_BOUND_MS = 4000;

const int MAX_NOTICE_TEXT = 1024;

// What the list says of a text that is not in the history file yet.
const wchar_t NOT_YET_RECORDED[] = L" (not yet in the history)";

std::wstring Number(size_t value)
{
    return std::to_wstring(static_cast<unsigned long long>(value));
}

std::wstring Texts(size_t count)
{
    return Number(count) + (count == 1 ? L" text" : L" texts");
}

// NULL when the metrics cannot be read; AddControl then leaves each control its default font.
HFONT CreateMessageFont()
{
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        return NULL;
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

HACCEL CreateShortcuts()
{
    // Each arrives as WM_COMMAND with HIWORD 1 and lParam 0, which Dispatch passes on as
    // fromShortcut.
    ACCEL keys[] = {
        {FVIRTKEY | FCONTROL, 'C', static_cast<WORD>(IDC_COPY)},
        {FVIRTKEY, VK_DELETE, static_cast<WORD>(IDC_DELETE)},
    };
    return CreateAcceleratorTableW(keys, sizeof keys / sizeof keys[0]);
}

bool RegisterInboxClass(HINSTANCE instance, HICON icon, WNDPROC proc)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = instance;
    windowClass.hIcon = icon;
    windowClass.hIconSm = icon;
    windowClass.hCursor = LoadCursorW(NULL, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = INBOX_WINDOW_CLASS;
    // A class already registered in this process counts as success.
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The height the notice's text takes at `width`.
int NoticeHeight(HWND notice, int width)
{
    wchar_t text[MAX_NOTICE_TEXT] = L"";
    GetWindowTextW(notice, text, MAX_NOTICE_TEXT);
    HDC dc = GetDC(notice);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(notice, WM_GETFONT, 0, 0)));
    RECT bounds = {0, 0, width, 0};
    // DT_CALCRECT only measures: the text is not drawn, and `bounds.bottom` grows to the wrapped
    // height.
    DrawTextW(dc, text, -1, &bounds, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(notice, dc);
    return bounds.bottom;
}

std::wstring DoneText(HistoryWork work, DWORD error)
{
    // Empty on success, so the status shows no result text.
    if (error == ERROR_SUCCESS)
        return std::wstring();
    switch (work) {
    case HISTORY_DELETE:
        return L"Deleted from the list; the history file could not be changed: " + SystemMessage(error);
    case HISTORY_CLEAR:
        return L"The list is cleared; the history file could not be emptied: " + SystemMessage(error);
    case HISTORY_COMPACT:
        return L"The oldest texts could not be dropped from the history file: " + SystemMessage(error);
    }
    return std::wstring();
}

} // namespace

InboxWindow::InboxWindow(HINSTANCE instance_, HistoryFile* history_)
    : instance(instance_), history(history_), receiver(NULL), keeper(NULL), window(NULL), list(NULL), textBox(NULL), notice(NULL),
      font(CreateMessageFont()), icon(LoadIconW(instance_, MAKEINTRESOURCEW(IDI_INBOX))),
      shortcuts(CreateShortcuts()), tray(NULL), taskbarCreated(RegisterWindowMessageW(L"TaskbarCreated")),
      selected(-1), selecting(false), unseen(0), followNewest(true), arrivals(REFRESH_TIMER, REFRESH_INTERVAL_MS),
      notifications(NOTIFY_TIMER, NOTIFY_INTERVAL_MS), recording(), titleShown(INBOX_TITLE)
{
}

InboxWindow::~InboxWindow()
{
    delete tray;
    if (shortcuts)
        DestroyAcceleratorTable(shortcuts);
    if (font)
        DeleteObject(font);
}

DWORD InboxWindow::Create(const std::vector<KeptRecord>& loaded, DWORD loadError, int showCommand)
{
    if (!RegisterInboxClass(instance, icon, Proc))
        return GetLastError();
    // The WM_NCCREATE and WM_CREATE sent during this call already reach Dispatch, so the controls
    // exist when this returns.
    window = CreateWindowExW(0, INBOX_WINDOW_CLASS, INBOX_TITLE, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                             CW_USEDEFAULT, DEFAULT_WIDTH, DEFAULT_HEIGHT, NULL, NULL, instance, this);
    if (!window)
        return GetLastError();
    arrivals.Attach(window);
    notifications.Attach(window);
    tray = new TrayIcon(window, icon);
    tray->Add();
    // The loaded records go in before ShowCount(0), which selects the newest of them, or none when
    // there are none.
    records.Add(loaded);
    ShowCount(0);
    ShowSelected();
    // Read before the status is first set, so the first WM_APP_HISTORY_STATE compares against the
    // load's state.
    recording = history->State();
    status.SetHistory(history->Path(), recording);
    std::wstring computer;
    if (ThisComputerName(&computer) == ERROR_SUCCESS)
        status.SetComputerName(computer);
    if (loadError != ERROR_SUCCESS)
        status.SetActionResult(L"The history could not be read: " + SystemMessage(loadError));
    if (!RestorePlacement(window, showCommand))
        ShowWindow(window, showCommand);
    UpdateWindow(window);
    return ERROR_SUCCESS;
}

void InboxWindow::Attach(ReceiverThread* receiver_, HistoryKeeper* keeper_)
{
    receiver = receiver_;
    keeper = keeper_;
}

bool InboxWindow::TranslateInput(MSG* message)
{
    if (!window || !IsWindowVisible(window))
        return false;
    // A hidden window takes no keys. Accelerators go first; IsDialogMessageW then moves Tab
    // between the controls.
    return TranslateAcceleratorW(window, shortcuts, message) || IsDialogMessageW(window, message);
}

LRESULT CALLBACK InboxWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    InboxWindow* self = reinterpret_cast<InboxWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Until WM_NCCREATE stores `this` from CreateWindowExW's last argument, messages such as an
    // earlier WM_GETMINMAXINFO go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        self = static_cast<InboxWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    return self ? self->Dispatch(message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT InboxWindow::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        CreateControls();
        return 0;
    case WM_SIZE:
        Layout();
        return 0;
    case WM_CTLCOLORSTATIC:
        return ColourTextBox(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_GETMINMAXINFO:
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize.x = MIN_WIDTH;
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize.y = MIN_HEIGHT;
        return 0;
    case WM_NOTIFY:
        OnNotify(reinterpret_cast<NMHDR*>(lParam));
        return 0;
    case WM_COMMAND:
        // HIWORD 1 with no control marks an accelerator; menu commands carry 0.
        OnCommand(LOWORD(wParam), HIWORD(wParam) == 1 && lParam == 0);
        return 0;
    case WM_ACTIVATE:
        // Activating the window takes the unseen count out of the title; the break lets
        // DefWindowProcW still handle the activation.
        if (LOWORD(wParam) != WA_INACTIVE && unseen > 0) {
            unseen = 0;
            UpdateTitle();
        }
        break;
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_SETTINGCHANGE:
        // Group policy announces a refresh this way.
        ShowPolicyNotice();
        Layout();
        return 0;
    case WM_QUERYENDSESSION:
        // The session's end is never refused; OnEndSession records what was read.
        return TRUE;
    case WM_ENDSESSION:
        OnEndSession(wParam != FALSE);
        return 0;
    case WM_DESTROY:
        // Ends the message loop.
        PostQuitMessage(0);
        return 0;
    default:
        if (DispatchPrivate(message, wParam, lParam))
            return 0;
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The messages of the inbox's own threads, of the icon and of a second start.
bool InboxWindow::DispatchPrivate(UINT message, WPARAM wParam, LPARAM lParam)
{
    // When arrivals.Request() is false, nothing is taken now: the message still counts as handled
    // through the last line, and OnTimer takes the records once arrivals.OnTimer() allows.
    if (message == WM_APP_ARRIVED && arrivals.Request())
        TakeArrivals();
    else if (message == WM_APP_TRAY)
        OnTrayMessage(lParam);
    else if (message == WM_APP_OPEN)
        Open();
    else if (message == WM_APP_RECEIVE_FAILED)
        OnReceiveFailed(static_cast<DWORD>(wParam));
    else if (message == WM_APP_HISTORY_STATE)
        OnHistoryState();
    else if (message == WM_APP_HISTORY_DONE)
        OnHistoryDone(static_cast<HistoryWork>(wParam), static_cast<DWORD>(lParam));
    else if (message == taskbarCreated && tray)
        tray->Add();
    else
        return message == WM_APP_ARRIVED;
    return true;
}

// ---- controls and layout ------------------------------------------------------

HWND InboxWindow::AddControl(const wchar_t* windowClass, const wchar_t* text, DWORD style, DWORD extendedStyle, int id)
{
    // Created with no size; Layout places every control on WM_SIZE.
    HWND control = CreateWindowExW(extendedStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, NULL);
    if (control && font)
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

void InboxWindow::CreateControls()
{
    // With LVS_OWNERDATA the list holds no items: ShowCount sets its length, and FillItem gives
    // each row's text on LVN_GETDISPINFOW.
    list = AddControl(WC_LISTVIEWW, L"",
                      WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, WS_EX_CLIENTEDGE,
                      IDC_LIST);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = TIME_COLUMN_WIDTH;
    column.pszText = const_cast<wchar_t*>(L"Received");
    ListView_InsertColumn(list, 0, &column);
    column.pszText = const_cast<wchar_t*>(L"Text");
    ListView_InsertColumn(list, 1, &column);

    textBox = AddControl(L"EDIT", L"", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                         WS_EX_CLIENTEDGE, IDC_TEXT);
    AddControl(L"BUTTON", L"&Copy", WS_TABSTOP | BS_PUSHBUTTON, 0, IDC_COPY);
    AddControl(L"BUTTON", L"&Delete", WS_TABSTOP | BS_PUSHBUTTON, 0, IDC_DELETE);
    AddControl(L"BUTTON", L"C&lear all", WS_TABSTOP | BS_PUSHBUTTON, 0, IDC_CLEAR);
    notice = AddControl(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 0, IDC_NOTICE);
    // Shown or hidden before the first WM_SIZE, so the first Layout already knows the notice's
    // height.
    ShowPolicyNotice();
    status.Attach(AddControl(L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_CENTERIMAGE | SS_PATHELLIPSIS, 0,
                             IDC_STATUS));
}

void InboxWindow::Layout()
{
    RECT client = {};
    GetClientRect(window, &client);
    const int width = client.right;
    const int height = client.bottom;
    const int buttonsTop = height - MARGIN - BUTTON_HEIGHT;
    const bool noticeShown = (GetWindowLongW(notice, GWL_STYLE) & WS_VISIBLE) != 0;
    // The notice's height includes a margin below it. For a 600 by 400 client with no notice, the
    // content is 366 - 16 = 350 high: the list 157, and the text box from 173 to 358.
    const int noticeHeight = noticeShown ? NoticeHeight(notice, width - 2 * MARGIN) + MARGIN : 0;
    const int contentHeight = buttonsTop - noticeHeight - 2 * MARGIN;
    const int listHeight = contentHeight * LIST_SHARE_PERCENT / 100;
    const int textTop = MARGIN + listHeight + MARGIN;
    const int innerWidth = width - 2 * MARGIN;

    // Seven windows move in one step: the list, the text box, the notice, three buttons and the
    // status.
    HDWP moves = BeginDeferWindowPos(7);
    moves = DeferWindowPos(moves, list, NULL, MARGIN, MARGIN, innerWidth, listHeight, SWP_NOZORDER);
    moves = DeferWindowPos(moves, textBox, NULL, MARGIN, textTop, innerWidth,
                           buttonsTop - noticeHeight - MARGIN - textTop, SWP_NOZORDER);
    moves = DeferWindowPos(moves, notice, NULL, MARGIN, buttonsTop - noticeHeight, innerWidth,
                           noticeHeight > 0 ? noticeHeight - MARGIN : 0, SWP_NOZORDER);
    const int ids[] = {IDC_CLEAR, IDC_DELETE, IDC_COPY};
    // Buttons are placed right to left. At width 600, Clear all is at 504, Delete at 412 and Copy
    // at 320, and the status takes 300 from x 8.
    int right = width - MARGIN;
    for (int id : ids) {
        right -= BUTTON_WIDTH;
        moves = DeferWindowPos(moves, GetDlgItem(window, id), NULL, right, buttonsTop, BUTTON_WIDTH, BUTTON_HEIGHT,
                               SWP_NOZORDER);
        right -= MARGIN / 2;
    }
    moves = DeferWindowPos(moves, GetDlgItem(window, IDC_STATUS), NULL, MARGIN, buttonsTop, right - 2 * MARGIN,
                           BUTTON_HEIGHT, SWP_NOZORDER);
    EndDeferWindowPos(moves);

    // The text column takes what the time column and a vertical scroll bar leave, with 4 spare,
    // but no less than 50.
    const int textColumn = innerWidth - TIME_COLUMN_WIDTH - GetSystemMetrics(SM_CXVSCROLL) - 4;
    ListView_SetColumnWidth(list, 1, textColumn > 50 ? textColumn : 50);
}

// Texts from other computers cannot arrive while a policy turns remote
// mailslots off: the window says so, and how to turn them on.
void InboxWindow::ShowPolicyNotice()
{
    const std::wstring text = CurrentMailslotPolicyNotice();
    SetWindowTextW(notice, text.c_str());
    // A hidden notice gets no room from Layout.
    ShowWindow(notice, text.empty() ? SW_HIDE : SW_SHOW);
}

// The read-only text box is for reading: on the window colour, not greyed.
LRESULT InboxWindow::ColourTextBox(HDC dc, HWND control)
{
    if (control != textBox)
        return DefWindowProcW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                              reinterpret_cast<LPARAM>(control));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

// ---- the list -------------------------------------------------------------------

void InboxWindow::OnNotify(NMHDR* header)
{
    if (header->hwndFrom != list)
        return;
    if (header->code == LVN_GETDISPINFOW)
        FillItem(reinterpret_cast<NMLVDISPINFOW*>(header));
    else if (header->code == LVN_ITEMCHANGED && !selecting)
        SyncSelection();
}

bool InboxWindow::Waiting(RecordId id) const
{
    // HistoryFile writes its waiting records all at once, oldest first, so an id at or after the
    // oldest waiting one is not in the file yet.
    return recording.waiting > 0 && id >= recording.firstWaiting;
}

void InboxWindow::FillItem(NMLVDISPINFOW* info) const
{
    LVITEMW& item = info->item;
    // A request without a text buffer, or for a row outside the records, is left unanswered.
    if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0 || item.iItem < 0
        || static_cast<size_t>(item.iItem) >= records.Count())
        return;
    const KeptRecord& kept = records.At(static_cast<size_t>(item.iItem));
    std::wstring text;
    // Column 0 is Received, with the not-recorded marker; column 1 is the summary.
    if (item.iSubItem != 0)
        text = Summary(kept.record);
    else
        text = ArrivalText(kept.record.arrival) + (Waiting(kept.id) ? NOT_YET_RECORDED : L"");
    // A text longer than the list's buffer is cut; the text box shows it whole.
    StringCchCopyW(item.pszText, static_cast<size_t>(item.cchTextMax), text.c_str());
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
    ListView_SetItemCountEx(list, static_cast<int>(records.Count()), LVSICF_NOSCROLL);
    selected = selectIndex < records.Count() ? static_cast<int>(selectIndex) : -1;
    if (selected >= 0)
        ListView_SetItemState(list, selected, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    InvalidateRect(list, NULL, FALSE);
    selecting = false;
    status.SetCount(records.Count());
}

void InboxWindow::SyncSelection()
{
    const int now = ListView_GetNextItem(list, -1, LVNI_SELECTED);
    if (now == selected)
        return;
    selected = now;
    // Choosing a text stops following the newest; leaving none selected resumes it.
    followNewest = selected < 0;
    ShowSelected();
}

void InboxWindow::ShowSelected()
{
    SetWindowTextW(textBox,
                   selected >= 0 ? FullText(records.At(static_cast<size_t>(selected)).record).c_str() : L"");
}

// ---- arrivals and the history's state ----------------------------------------------

void InboxWindow::OnTimer(UINT_PTR id)
{
    if (id == arrivals.TimerId() && arrivals.OnTimer())
        TakeArrivals();
    else if (id == notifications.TimerId() && notifications.OnTimer())
        Notify();
}

void InboxWindow::TakeArrivals()
{
    std::vector<KeptRecord> arrived;
    // No receiver is attached before Attach; then nothing is taken.
    if (receiver)
        receiver->TakeArrivals(&arrived);
    if (arrived.empty())
        return;
    records.Add(arrived);
    // A text the user selected stays selected; otherwise the newest is shown.
    const size_t moved = static_cast<size_t>(selected) + arrived.size();
    // A moved position outside the list selects the newest instead.
    const bool showNewest = followNewest || selected < 0 || moved >= records.Count();
    ShowCount(showNewest ? 0 : moved);
    // Otherwise the same text stays selected and its box is not refilled.
    if (showNewest)
        ShowSelected();
    // The new records may still be waiting: the state is read again, so their marker shows.
    OnHistoryState();
    TellOfArrivals(arrived.size());
}

void InboxWindow::OnHistoryState()
{
    const HistoryState now = history->State();
    // Only transitions are told: from none waiting to some, and back.
    const bool stopped = recording.waiting == 0 && now.waiting > 0;
    const bool resumed = recording.waiting > 0 && now.waiting == 0;
    recording = now;
    status.SetHistory(history->Path(), now);
    // Every row is repainted, since the not-recorded marker follows `recording`.
    InvalidateRect(list, NULL, FALSE);
    UpdateTrayTip();
    // Told once when recording stops and once when it resumes, also while the window is closed.
    if (stopped && tray)
        tray->Notify(L"Texts are not being recorded", status.Recording());
    else if (resumed && tray)
        tray->Notify(L"Recording again", L"Every text is in the history again: " + history->Path());
}

void InboxWindow::OnHistoryDone(HistoryWork work, DWORD error)
{
    // A compaction that succeeded leaves the status as it is; any other outcome replaces the
    // action result, with an empty text on success.
    if (error != ERROR_SUCCESS || work != HISTORY_COMPACT)
        status.SetActionResult(DoneText(work, error));
}

void InboxWindow::OnReceiveFailed(DWORD error)
{
    status.SetReceiveError(error);
    UpdateTrayTip();
    if (tray)
        tray->Notify(L"Receiving has stopped", SystemMessage(error));
}

void InboxWindow::UpdateTrayTip()
{
    if (!tray)
        return;
    std::wstring tip = INBOX_TITLE;
    // A stopped receiver is named before a history that is not recording.
    if (!status.Receiving().empty())
        tip += L": receiving has stopped";
    else if (recording.waiting > 0)
        tip += L": texts are not being recorded";
    tray->SetTip(tip);
}

bool InboxWindow::InFront() const
{
    return IsWindowVisible(window) && !IsIconic(window) && GetForegroundWindow() == window;
}

void InboxWindow::TellOfArrivals(size_t count)
{
    // Nothing is counted while the user is looking at the window.
    if (InFront())
        return;
    const bool flashing = unseen > 0;
    unseen += count;
    // Only the first unseen arrival starts the flash; FLASHW_TIMERNOFG keeps it going until the
    // window comes to the foreground.
    if (IsWindowVisible(window) && !flashing) {
        FLASHWINFO flash = {sizeof flash, window, FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0};
        FlashWindowEx(&flash);
    }
    // When a notification was shown too recently, the notify timer shows one later through
    // OnTimer.
    if (notifications.Request())
        Notify();
}

// Shows what is new since the last notification, in the title as well: during
// a flood both change only every so often.
void InboxWindow::Notify()
{
    if (unseen == 0 || records.Count() == 0)
        return;
    UpdateTitle();
    const std::wstring title = unseen == 1 ? L"A new text" : Number(unseen) + L" new texts";
    // The body is the newest text's summary.
    tray->Notify(title, Summary(records.At(0).record));
}

void InboxWindow::UpdateTitle()
{
    // With 3 unseen, the title reads "Scrivlet Inbox (3 new)". An unchanged title is not set
    // again.
    const std::wstring title = unseen == 0 ? INBOX_TITLE : std::wstring(INBOX_TITLE) + L" (" + Number(unseen) + L" new)";
    if (title == titleShown)
        return;
    titleShown = title;
    SetWindowTextW(window, title.c_str());
}

// ---- commands -----------------------------------------------------------------------

void InboxWindow::OnCommand(int id, bool fromShortcut)
{
    switch (id) {
    case IDC_COPY:
        Copy();
        break;
    case IDC_DELETE:
        // The Delete key deletes a text only while the list has the focus.
        if (!fromShortcut || GetFocus() == list)
            DeleteSelected();
        break;
    case IDC_CLEAR:
        ClearAll();
        break;
    case ID_OPEN:
        Open();
        break;
    case ID_EXIT:
        Exit();
        break;
    case ID_SIGN_IN_START:
        ToggleSignInStart();
        break;
    case ID_ABOUT:
        MessageBoxW(window, InboxAboutText().c_str(), INBOX_TITLE, MB_OK | MB_ICONINFORMATION);
        break;
    default:
        break;
    }
}

void InboxWindow::OnTrayMessage(LPARAM mouseMessage)
{
    // The icon's message carries the mouse event in lParam; NIN_BALLOONUSERCLICK is a click on its
    // notification.
    switch (mouseMessage) {
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case NIN_BALLOONUSERCLICK:
        Open();
        break;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
        tray->ShowMenu(QuerySignInStart());
        break;
    default:
        break;
    }
}

// Without its icon nothing would show that the inbox still runs: then it
// goes to the taskbar instead of away.
void InboxWindow::OnClose()
{
    SavePlacement(window);
    ShowWindow(window, tray && tray->Added() ? SW_HIDE : SW_MINIMIZE);
}

// The session ends once this returns: what was read is recorded first.
void InboxWindow::OnEndSession(bool ending)
{
    if (!ending)
        return;
    SavePlacement(window);
    // The receiver is stopped first, within the bound, so what it read reaches the history; then
    // what still waits is written once more.
    if (receiver)
        receiver->Stop(END_SESSION_BOUND_MS);
    history->WriteWaiting();
}

void InboxWindow::ToggleSignInStart()
{
    // Turned off when it is on for this user, and turned on in any other case.
    const DWORD error = QuerySignInStart() == SIGN_IN_START_THIS_USER ? TurnOffSignInStartForThisUser()
                                                                       : TurnOnSignInStartForThisUser();
    if (error != ERROR_SUCCESS)
        status.SetActionResult(L"The start at sign-in could not be changed: " + SystemMessage(error));
}

void InboxWindow::Open()
{
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
    // Stops a flash TellOfArrivals started; the unseen count is cleared with it.
    FLASHWINFO stop = {sizeof stop, window, FLASHW_STOP, 0, 0};
    FlashWindowEx(&stop);
    unseen = 0;
    UpdateTitle();
}

void InboxWindow::Exit()
{
    SavePlacement(window);
    // Removed first, so no icon is left behind in the notification area.
    tray->Remove();
    DestroyWindow(window);
}

void InboxWindow::Copy()
{
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(textBox, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // A selection inside the text box, while the box has the focus, is copied as it stands.
    if (GetFocus() == textBox && end > start) {
        SendMessageW(textBox, WM_COPY, 0, 0);
        return;
    }
    if (selected < 0)
        return;
    // Otherwise the whole selected text is copied, with its line breaks as FullText makes them.
    const DWORD error = CopyToClipboard(window, FullText(records.At(static_cast<size_t>(selected)).record));
    status.SetActionResult(error == ERROR_SUCCESS ? L"Copied to the clipboard."
                                                  : L"The text could not be copied: " + SystemMessage(error));
}

void InboxWindow::DeleteSelected()
{
    if (selected < 0)
        return;
    const size_t index = static_cast<size_t>(selected);
    // The id is taken before Remove, while index still names that record; the keeper changes the
    // file on its own thread.
    keeper->Delete(records.At(index).id);
    records.Remove(index);
    // The next older text takes the freed index, or the new last one is selected. Deleting the
    // only text makes Count() - 1 wrap around, so nothing is selected.
    ShowCount(index < records.Count() ? index : records.Count() - 1);
    ShowSelected();
    status.SetActionResult(L"Deleted.");
}

// The list and the history are cut at the same record, the newest one the
// question counted: texts that arrive while it is open stay in both.
void InboxWindow::ClearAll()
{
    if (records.Count() == 0)
        return;
    const RecordId newest = records.At(0).id;
    // The count is the history's, file and waiting, through `newest`, so it can differ from the
    // list's.
    const std::wstring question = L"Delete all " + Texts(history->CountThrough(newest))
        + L" from the list and from the history?";
    // No is the default button.
    if (MessageBoxW(window, question.c_str(), INBOX_TITLE, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    keeper->ClearThrough(newest);
    records.RemoveThrough(newest);
    ShowCount(0);
    ShowSelected();
    status.SetActionResult(L"Cleared.");
}
