#include "inbox_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <strsafe.h>

#include "clipboard.h"
#include "inbox_ids.h"
#include "mailslot_server.h"
#include "receiver_thread.h"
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

std::wstring Number(size_t value)
{
    return std::to_wstring(static_cast<unsigned long long>(value));
}

std::wstring Texts(size_t count)
{
    return Number(count) + (count == 1 ? L" text" : L" texts");
}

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
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

} // namespace

InboxWindow::InboxWindow(HINSTANCE instance_, HistoryFile* history_)
    : instance(instance_), history(history_), receiver(NULL), window(NULL), list(NULL), textBox(NULL), status(NULL),
      font(CreateMessageFont()), icon(LoadIconW(instance_, MAKEINTRESOURCEW(IDI_INBOX))),
      shortcuts(CreateShortcuts()), tray(NULL), taskbarCreated(RegisterWindowMessageW(L"TaskbarCreated")),
      selected(-1), selecting(false), unseen(0), notifyTimerRunning(false), notifyPending(false),
      refreshTimerRunning(false), arrivalsWaiting(false), followNewest(true), historyError(0), titleShown(INBOX_TITLE)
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

DWORD InboxWindow::Create(const std::vector<InboxRecord>& loaded, DWORD loadError, int showCommand)
{
    if (!RegisterInboxClass(instance, icon, Proc))
        return GetLastError();
    window = CreateWindowExW(0, INBOX_WINDOW_CLASS, INBOX_TITLE, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                             CW_USEDEFAULT, DEFAULT_WIDTH, DEFAULT_HEIGHT, NULL, NULL, instance, this);
    if (!window)
        return GetLastError();
    tray = new TrayIcon(window, icon);
    tray->Add();
    records.Add(loaded);
    historyError = loadError == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : loadError;
    ShowCount(0);
    ShowSelected();
    ShowHistoryStatus();
    if (!RestorePlacement(window, showCommand))
        ShowWindow(window, showCommand);
    UpdateWindow(window);
    return ERROR_SUCCESS;
}

bool InboxWindow::TranslateInput(MSG* message)
{
    if (!window || !IsWindowVisible(window))
        return false;
    return TranslateAcceleratorW(window, shortcuts, message) || IsDialogMessageW(window, message);
}

LRESULT CALLBACK InboxWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    InboxWindow* self = reinterpret_cast<InboxWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        self = static_cast<InboxWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    return self ? self->Handle(message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT InboxWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        CreateControls();
        return 0;
    case WM_SIZE:
        Layout();
        return 0;
    case WM_CTLCOLORSTATIC:
        // The read-only text box is for reading: on the window colour, not greyed.
        if (reinterpret_cast<HWND>(lParam) == textBox) {
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
            SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        }
        break;
    case WM_GETMINMAXINFO:
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize.x = MIN_WIDTH;
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize.y = MIN_HEIGHT;
        return 0;
    case WM_NOTIFY:
        OnNotify(reinterpret_cast<NMHDR*>(lParam));
        return 0;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam) == 1 && lParam == 0);
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && unseen > 0) {
            unseen = 0;
            UpdateTitle();
        }
        break;
    case WM_TIMER:
        if (wParam == NOTIFY_TIMER)
            OnNotifyTimer();
        else if (wParam == REFRESH_TIMER)
            OnRefreshTimer();
        return 0;
    case WM_CLOSE:
        SavePlacement(window);
        ShowWindow(window, SW_HIDE);
        return 0;
    case WM_ENDSESSION:
        if (wParam)
            SavePlacement(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    if (message == WM_APP_ARRIVED) {
        if (refreshTimerRunning) {
            arrivalsWaiting = true;
            return 0;
        }
        TakeArrivals();
        refreshTimerRunning = SetTimer(window, REFRESH_TIMER, REFRESH_INTERVAL_MS, NULL) != 0;
        return 0;
    }
    if (message == WM_APP_TRAY) {
        OnTrayMessage(lParam);
        return 0;
    }
    if (message == WM_APP_OPEN) {
        Open();
        return 0;
    }
    if (message == WM_APP_RECEIVE_FAILED) {
        SetStatus(L"Receiving has stopped: the mailslot cannot be read: " + SystemMessage(static_cast<DWORD>(wParam)));
        return 0;
    }
    if (message == taskbarCreated && tray)
        tray->Add();
    return DefWindowProcW(window, message, wParam, lParam);
}

// ---- controls and layout ------------------------------------------------------

HWND InboxWindow::AddControl(const wchar_t* windowClass, const wchar_t* text, DWORD style, DWORD extendedStyle, int id)
{
    HWND control = CreateWindowExW(extendedStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, NULL);
    if (control && font)
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

void InboxWindow::CreateControls()
{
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
    status = AddControl(L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_CENTERIMAGE | SS_PATHELLIPSIS, 0, IDC_STATUS);
}

void InboxWindow::Layout()
{
    RECT client = {};
    GetClientRect(window, &client);
    const int width = client.right;
    const int height = client.bottom;
    const int buttonsTop = height - MARGIN - BUTTON_HEIGHT;
    const int contentHeight = buttonsTop - 2 * MARGIN;
    const int listHeight = contentHeight * LIST_SHARE_PERCENT / 100;
    const int textTop = MARGIN + listHeight + MARGIN;
    const int innerWidth = width - 2 * MARGIN;

    HDWP moves = BeginDeferWindowPos(6);
    moves = DeferWindowPos(moves, list, NULL, MARGIN, MARGIN, innerWidth, listHeight, SWP_NOZORDER);
    moves = DeferWindowPos(moves, textBox, NULL, MARGIN, textTop, innerWidth, buttonsTop - MARGIN - textTop,
                           SWP_NOZORDER);
    const int ids[] = {IDC_CLEAR, IDC_DELETE, IDC_COPY};
    int right = width - MARGIN;
    for (int id : ids) {
        right -= BUTTON_WIDTH;
        moves = DeferWindowPos(moves, GetDlgItem(window, id), NULL, right, buttonsTop, BUTTON_WIDTH, BUTTON_HEIGHT,
                               SWP_NOZORDER);
        right -= MARGIN / 2;
    }
    moves = DeferWindowPos(moves, status, NULL, MARGIN, buttonsTop, right - 2 * MARGIN, BUTTON_HEIGHT, SWP_NOZORDER);
    EndDeferWindowPos(moves);

    const int textColumn = innerWidth - TIME_COLUMN_WIDTH - GetSystemMetrics(SM_CXVSCROLL) - 4;
    ListView_SetColumnWidth(list, 1, textColumn > 50 ? textColumn : 50);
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

void InboxWindow::FillItem(NMLVDISPINFOW* info) const
{
    LVITEMW& item = info->item;
    if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0 || item.iItem < 0
        || static_cast<size_t>(item.iItem) >= records.Count())
        return;
    const InboxRecord& record = records.At(static_cast<size_t>(item.iItem));
    const std::wstring text = item.iSubItem == 0 ? ArrivalText(record.arrival) : Summary(record);
    // A text longer than the list's buffer is cut; the text box shows it whole.
    StringCchCopyW(item.pszText, static_cast<size_t>(item.cchTextMax), text.c_str());
}

// Sets the list's length and selects `selectIndex` (none when out of range).
void InboxWindow::ShowCount(size_t selectIndex)
{
    selecting = true;
    ListView_SetItemCountEx(list, static_cast<int>(records.Count()), LVSICF_NOSCROLL);
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    selected = selectIndex < records.Count() ? static_cast<int>(selectIndex) : -1;
    if (selected >= 0)
        ListView_SetItemState(list, selected, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    InvalidateRect(list, NULL, FALSE);
    selecting = false;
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

void InboxWindow::ShowSelected()
{
    SetWindowTextW(textBox, selected >= 0 ? FullText(records.At(static_cast<size_t>(selected))).c_str() : L"");
}

// ---- arrivals ---------------------------------------------------------------------

void InboxWindow::OnRefreshTimer()
{
    if (!arrivalsWaiting) {
        KillTimer(window, REFRESH_TIMER);
        refreshTimerRunning = false;
        return;
    }
    arrivalsWaiting = false;
    TakeArrivals();
}

void InboxWindow::TakeArrivals()
{
    std::vector<InboxRecord> arrived;
    if (receiver)
        receiver->TakeArrivals(&arrived);
    if (arrived.empty())
        return;
    records.Add(arrived);
    // A text the user selected stays selected; otherwise the newest is shown.
    const bool showNewest = followNewest || selected < 0;
    ShowCount(showNewest ? 0 : static_cast<size_t>(selected) + arrived.size());
    if (showNewest || selected < 0)
        ShowSelected();
    historyError = receiver ? receiver->HistoryError() : ERROR_SUCCESS;
    ShowHistoryStatus();
    TellOfArrivals(arrived.size());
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
    if (notifyTimerRunning) {
        notifyPending = true;
        return;
    }
    OnNotifyTimer();
    notifyTimerRunning = SetTimer(window, NOTIFY_TIMER, NOTIFY_INTERVAL_MS, NULL) != 0;
}

// Shows what is new since the last notification, in the title as well, or
// ends the spacing: during a flood both change only every so often.
void InboxWindow::OnNotifyTimer()
{
    if (notifyTimerRunning && !notifyPending) {
        KillTimer(window, NOTIFY_TIMER);
        notifyTimerRunning = false;
        return;
    }
    notifyPending = false;
    if (unseen == 0 || records.Count() == 0)
        return;
    UpdateTitle();
    const std::wstring title = unseen == 1 ? L"A new text" : Number(unseen) + L" new texts";
    tray->Notify(title, Summary(records.At(0)));
}

void InboxWindow::UpdateTitle()
{
    const std::wstring title = unseen == 0 ? INBOX_TITLE : std::wstring(INBOX_TITLE) + L" (" + Number(unseen) + L" new)";
    if (title == titleShown)
        return;
    titleShown = title;
    SetWindowTextW(window, title.c_str());
}

void InboxWindow::SetStatus(const std::wstring& text)
{
    if (text == statusShown)
        return;
    statusShown = text;
    SetWindowTextW(status, text.c_str());
}

void InboxWindow::ShowHistoryStatus()
{
    if (historyError != ERROR_SUCCESS)
        SetStatus(Texts(records.Count()) + L"; the history cannot be written: " + SystemMessage(historyError));
    else
        SetStatus(Texts(records.Count()) + L"; history: " + history->Path());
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
    default:
        break;
    }
}

void InboxWindow::OnTrayMessage(LPARAM mouseMessage)
{
    switch (mouseMessage) {
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case NIN_BALLOONUSERCLICK:
        Open();
        break;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
        tray->ShowMenu();
        break;
    default:
        break;
    }
}

void InboxWindow::Open()
{
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
    FLASHWINFO stop = {sizeof stop, window, FLASHW_STOP, 0, 0};
    FlashWindowEx(&stop);
    unseen = 0;
    UpdateTitle();
}

void InboxWindow::Exit()
{
    SavePlacement(window);
    if (receiver)
        receiver->Stop();
    tray->Remove();
    DestroyWindow(window);
}

void InboxWindow::Copy()
{
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(textBox, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    if (GetFocus() == textBox && end > start) {
        SendMessageW(textBox, WM_COPY, 0, 0);
        return;
    }
    if (selected < 0)
        return;
    const DWORD error = CopyToClipboard(window, FullText(records.At(static_cast<size_t>(selected))));
    SetStatus(error == ERROR_SUCCESS ? L"Copied to the clipboard."
                                     : L"The text could not be copied: " + SystemMessage(error));
}

void InboxWindow::DeleteSelected()
{
    if (selected < 0)
        return;
    const size_t index = static_cast<size_t>(selected);
    const DWORD error = history->Remove(records.At(index));
    records.Remove(index);
    ShowCount(index < records.Count() ? index : records.Count() - 1);
    ShowSelected();
    if (error == ERROR_SUCCESS)
        ShowHistoryStatus();
    else
        SetStatus(L"Deleted from the list; the history file could not be changed: " + SystemMessage(error));
}

// Texts that arrive while the question is open are kept: only those it asked
// about are deleted, from the list and from the history.
void InboxWindow::ClearAll()
{
    const size_t asked = records.Count();
    if (asked == 0)
        return;
    const ULONGLONG recorded = history->Size();
    const std::wstring question = L"Delete all " + Texts(asked) + L" from the list and from the history?";
    if (MessageBoxW(window, question.c_str(), INBOX_TITLE, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    const DWORD error = history->ClearBefore(recorded);
    records.KeepNewest(records.Count() - asked);
    ShowCount(0);
    ShowSelected();
    if (error == ERROR_SUCCESS)
        ShowHistoryStatus();
    else
        SetStatus(L"The list is cleared; the history file could not be emptied: " + SystemMessage(error));
}
