#include "inbox_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <strsafe.h>

#include <algorithm>

#include "clipboard.h"
#include "direct_thread.h"
#include "history_export.h"
#include "inbox_ids.h"
#include "list_icons.h"
#include "inbox_strings.h"
#include "mailslot_server.h"
#include "reading_box.h"
#include "receiver_thread.h"
#include "reply_sender.h"
#include "ui_text.h"
#include "about_text.h"
#include "computer_name.h"
#include "mailslot_policy.h"
#include "sign_in_start.h"
#include "window_placement.h"

namespace {

// Sizes at 96 dpi; the layout scales them to the window's dpi.
const int MARGIN = 8;
const int LABEL_GAP = 2;
const int BUTTON_WIDTH = 88;
const int BUTTON_HEIGHT = 26;
const int BUTTON_PADDING = 24;   // beside a button's caption
const int EDIT_PADDING = 8;      // above and below a line in an edit box
const int COLUMN_PADDING = 16;
const int LIST_SHARE_PERCENT = 45;
const int MIN_WIDTH = 420;
const int MIN_HEIGHT = 360;
const int DEFAULT_WIDTH = 640;
const int DEFAULT_HEIGHT = 480;
const int MIN_TEXT_COLUMN = 50;
const int ORIGIN_SHARE_PERCENT = 30;

// A caption read back for measuring: longer ones are measured cut.
const int CAPTION_CAPACITY = 64;

const UINT_PTR NOTIFY_TIMER = 1;
// During a flood a notification is shown at most this often.
const UINT NOTIFY_INTERVAL_MS = 2000;
const UINT_PTR REFRESH_TIMER = 2;
// During a flood the list takes in what arrived at most this often, so that
// the window keeps answering; a lone text is shown at once.
const UINT REFRESH_INTERVAL_MS = 100;
const UINT_PTR SEARCH_TIMER = 3;

// At the end of the session, what was read is recorded, and what was deleted
// deleted, within this bound all told; the system does not wait much longer.
const DWORD END_SESSION_BOUND_MS = 4000;

// What is left of `bound` since `start`.
DWORD TimeLeft(DWORD start, DWORD bound)
{
    const DWORD spent = GetTickCount() - start;
    return spent < bound ? bound - spent : 0;
}

std::wstring Number(size_t value)
{
    return std::to_wstring(static_cast<unsigned long long>(value));
}

HACCEL CreateShortcuts()
{
    ACCEL keys[] = {
        {FVIRTKEY | FCONTROL, 'C', static_cast<WORD>(IDC_COPY)},
        {FVIRTKEY | FCONTROL, 'R', static_cast<WORD>(IDC_REPLY)},
        {FVIRTKEY, VK_DELETE, static_cast<WORD>(IDC_DELETE)},
        {FVIRTKEY | FCONTROL, 'F', static_cast<WORD>(ID_FIND)},
        {FVIRTKEY, VK_F3, static_cast<WORD>(ID_FIND)},
        {FVIRTKEY, VK_ESCAPE, static_cast<WORD>(ID_ESCAPE)},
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

std::wstring DoneText(HistoryWork work, DWORD error)
{
    if (error == ERROR_SUCCESS)
        return std::wstring();
    switch (work) {
    case HISTORY_DELETE:
        return UiText(IDS_DELETE_NOT_IN_FILE, SystemMessage(error));
    case HISTORY_CLEAR:
        return UiText(IDS_CLEAR_NOT_IN_FILE, SystemMessage(error));
    case HISTORY_COMPACT:
        return UiText(IDS_COMPACT_FAILED, SystemMessage(error));
    case HISTORY_SAVE_AS_TEXT:
        return UiText(IDS_NOT_SAVED_AS_TEXT, SystemMessage(error));
    case HISTORY_MEND:
        return UiText(IDS_NOT_MENDED, SystemMessage(error));
    case HISTORY_IMPORT:
        return UiText(IDS_IMPORT_FAILED, SystemMessage(error));
    }
    return std::wstring();
}

const int MAX_NOTICE_TEXT = 1024;

// What mending the history did, said once; empty when nothing was damaged.
std::wstring MendText(const HistoryMend& mend)
{
    if (mend.indexRebuilt)
        return UiText(IDS_INDEX_REBUILT);
    if (mend.movedAside.empty())
        return std::wstring();
    std::wstring said = UiText(IDS_HISTORY_MOVED_ASIDE, mend.movedAside, TextCount(mend.kept));
    if (mend.lost > 0)
        said += L" " + UiText(IDS_HISTORY_NOT_RECOVERED, TextCount(mend.lost));
    return said;
}

} // namespace

InboxWindow::InboxWindow(HINSTANCE instance_, HistoryStore* history_)
    : instance(instance_), history(history_), receiver(NULL), direct(NULL), keeper(NULL), replies(NULL), mendAsked(false), window(NULL), searchBox(NULL), list(NULL),
      textBox(NULL), notice(NULL), lastFocus(NULL), font(NULL), dpi(BASE_DPI), icon(LoadIconW(instance_, MAKEINTRESOURCEW(IDI_INBOX))),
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

DWORD InboxWindow::Create(DWORD openError, const HistoryOpening& opening, int showCommand)
{
    if (!RegisterInboxClass(instance, icon, Proc))
        return GetLastError();
    const UINT startDpi = SystemDpi();
    window = CreateWindowExW(0, INBOX_WINDOW_CLASS, INBOX_TITLE, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                             CW_USEDEFAULT, Scaled(DEFAULT_WIDTH, startDpi), Scaled(DEFAULT_HEIGHT, startDpi), NULL,
                             NULL, instance, this);
    if (!window)
        return GetLastError();
    arrivals.Attach(window);
    notifications.Attach(window);
    tray = new TrayIcon(window, icon);
    tray->Add();
    const DWORD readError = shown.Open(history->Path());
    ShowCount(0);
    ShowSelected();
    recording = history->State();
    status.SetHistory(history->Path(), recording);
    std::wstring computer;
    if (ThisComputerName(&computer) == ERROR_SUCCESS)
        status.SetComputerName(computer);
    ShowOpening(openError != ERROR_SUCCESS ? openError : readError, opening);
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

void InboxWindow::AttachDirect(DirectThread* direct_, DWORD openError)
{
    direct = direct_;
    status.SetDirectError(openError);
}

// Taking over is told once, from the icon: the inbox may have waited unseen
// for hours. It is no news worth breaking the user's quiet time for.
void InboxWindow::ShowReceivedElsewhere(bool elsewhere)
{
    const bool takenOver = status.ReceivedElsewhere() && !elsewhere;
    status.SetReceivedElsewhere(elsewhere);
    UpdateTrayTip();
    if (takenOver && tray)
        tray->Notify(INBOX_TITLE, UiText(IDS_RECEIVING_HERE), NIIF_INFO | NIIF_RESPECT_QUIET_TIME);
}

bool InboxWindow::TranslateInput(MSG* message)
{
    if (!window || !IsWindowVisible(window))
        return false;
    return (!EditBoxKey(message) && TranslateAcceleratorW(window, shortcuts, message))
        || IsDialogMessageW(window, message);
}

// Delete in the search box or in a reply's text is for its text, and so is
// Ctrl+C while some of it is marked.
bool InboxWindow::EditBoxKey(const MSG* message) const
{
    const HWND box = message->hwnd;
    if ((box != searchBox && box != compose.TextControl()) || message->message != WM_KEYDOWN)
        return false;
    if (message->wParam == VK_DELETE)
        return true;
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return message->wParam == 'C' && GetKeyState(VK_CONTROL) < 0 && end > start;
}

LRESULT CALLBACK InboxWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    InboxWindow* self = reinterpret_cast<InboxWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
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
    case WM_DPICHANGED:
        OnDpiChanged(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_SETTINGCHANGE:
        // Group policy announces a refresh this way too, and the user's locale a change.
        ShowPolicyNotice();
        ApplyFont();
        if (keeper)
            keeper->Wake();
        break;
    case WM_GETMINMAXINFO:
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize.x = Px(MIN_WIDTH);
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize.y = Px(MIN_HEIGHT);
        return 0;
    case WM_NOTIFY:
        OnNotify(reinterpret_cast<NMHDR*>(lParam));
        return 0;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam), HIWORD(wParam) == 1 && lParam == 0);
        return 0;
    case WM_ACTIVATE:
        OnActivate(LOWORD(wParam) != WA_INACTIVE);
        return 0;
    case WM_NEXTDLGCTL:
        MoveFocus(wParam, lParam != FALSE);
        return 0;
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_CONTEXTMENU:
        if (reinterpret_cast<HWND>(wParam) != list)
            break;
        ShowListMenu(lParam);
        return 0;
    case WM_QUERYENDSESSION:
        OnQueryEndSession();
        return TRUE;
    case WM_ENDSESSION:
        OnEndSession(wParam != FALSE);
        return 0;
    case WM_DESTROY:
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
    else if (message == WM_APP_DIRECT_DROPPED)
        OnDirectDropped();
    else if (message == WM_APP_REPLY_DONE)
        OnReplyDone();
    else if (message == WM_APP_HISTORY_DONE)
        OnHistoryDone(static_cast<HistoryWork>(wParam), static_cast<DWORD>(lParam));
    else if (message == WM_APP_HISTORY_MENDING)
        shown.LetGo();
    else if (message == WM_APP_IMPORT_PROGRESS)
        status.SetActionResult(UiText(IDS_IMPORTING, std::to_wstring(static_cast<unsigned long long>(wParam))));
    else if (message == taskbarCreated && tray)
        tray->Add();
    else
        return message == WM_APP_ARRIVED;
    return true;
}

// ---- controls and layout ------------------------------------------------------

HWND InboxWindow::AddControl(const wchar_t* windowClass, const wchar_t* text, DWORD style, DWORD extendedStyle, int id)
{
    return CreateWindowExW(extendedStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, NULL);
}

// Created in reading order, which is the order of Tab and of a screen
// reader; each label comes just before the control it names, which takes its
// name and its mnemonic from it.
void InboxWindow::CreateControls()
{
    AddControl(L"STATIC", UiText(IDS_SEARCH_LABEL).c_str(), SS_LEFT, 0, IDC_SEARCH_LABEL);
    searchBox = AddControl(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, IDC_SEARCH);
    SendMessageW(searchBox, EM_SETLIMITTEXT, MAX_QUERY_LENGTH, 0);
    AddControl(L"STATIC", UiText(IDS_LIST_LABEL).c_str(), SS_LEFT, 0, IDC_LIST_LABEL);
    list = AddControl(WC_LISTVIEWW, L"",
                      WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, WS_EX_CLIENTEDGE,
                      IDC_LIST);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT;
    std::wstring heading = UiText(IDS_COLUMN_RECEIVED);
    column.pszText = &heading[0];
    ListView_InsertColumn(list, 0, &column);
    heading = UiText(IDS_COLUMN_TEXT);
    column.pszText = &heading[0];
    ListView_InsertColumn(list, 1, &column);
    heading = UiText(IDS_COLUMN_FROM);
    column.pszText = &heading[0];
    ListView_InsertColumn(list, 2, &column);

    AddControl(L"STATIC", UiText(IDS_TEXT_LABEL).c_str(), SS_LEFT | SS_ENDELLIPSIS, 0, IDC_TEXT_LABEL);
    textBox = AddControl(ReadingBoxClass(), L"",
                         WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_NOHIDESEL,
                         WS_EX_CLIENTEDGE, IDC_TEXT);
    PrepareReadingBox(textBox);
    compose.Create(window, instance);
    AddControl(L"BUTTON", UiText(IDS_REPLY).c_str(), WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED, 0, IDC_REPLY);
    AddControl(L"BUTTON", UiText(IDS_COPY).c_str(), WS_TABSTOP | BS_PUSHBUTTON, 0, IDC_COPY);
    AddControl(L"BUTTON", UiText(IDS_DELETE).c_str(), WS_TABSTOP | BS_PUSHBUTTON, 0, IDC_DELETE);
    notice = AddControl(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 0, IDC_NOTICE);
    ShowPolicyNotice();
    AddControl(L"BUTTON", UiText(IDS_CLEAR).c_str(), WS_TABSTOP | BS_PUSHBUTTON, 0, IDC_CLEAR);
    status.Attach(AddControl(L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_CENTERIMAGE | SS_PATHELLIPSIS, 0,
                             IDC_STATUS));
    dpi = WindowDpi(window);
    ApplyFont();
}

// The list owns its image list: the one it had goes when a new one comes.
void InboxWindow::ShowListIcons()
{
    HIMAGELIST made = MakeListIcons(instance, dpi);
    if (!made)
        return;
    HIMAGELIST previous = ListView_SetImageList(list, made, LVSIL_SMALL);
    if (previous)
        ImageList_Destroy(previous);
}

void InboxWindow::OnDpiChanged(UINT dpi_, const RECT* suggested)
{
    dpi = dpi_;
    ApplyFont();
    SetWindowPos(window, NULL, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The message font for the window's dpi, to every control, then a new layout.
void InboxWindow::ApplyFont()
{
    ShowListIcons();
    HFONT made = CreateMessageFont(dpi);
    if (!made)
        return;
    for (HWND control = GetWindow(window, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT))
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(made), FALSE);
    if (font)
        DeleteObject(font);
    font = made;
    Layout();
    InvalidateRect(window, NULL, TRUE);
}

int InboxWindow::TextWidth(const wchar_t* text) const
{
    HDC dc = GetDC(window);
    if (!dc)
        return 0;
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size = {};
    GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return size.cx;
}

// The height the policy notice takes at `width`, wrapped.
int InboxWindow::NoticeHeight(int width) const
{
    wchar_t text[MAX_NOTICE_TEXT] = L"";
    GetWindowTextW(notice, text, MAX_NOTICE_TEXT);
    HDC dc = GetDC(window);
    if (!dc)
        return 0;
    HGDIOBJ old = SelectObject(dc, font);
    RECT bounds = {0, 0, width, 0};
    DrawTextW(dc, text, -1, &bounds, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return bounds.bottom;
}

// Texts from other computers cannot arrive while a policy turns remote
// mailslots off: the window says so, and how to turn them on.
void InboxWindow::ShowPolicyNotice()
{
    const std::wstring text = CurrentMailslotPolicyNotice();
    SetWindowTextW(notice, text.c_str());
    ShowWindow(notice, text.empty() ? SW_HIDE : SW_SHOW);
}

int InboxWindow::LineHeight() const
{
    HDC dc = GetDC(window);
    if (!dc)
        return Px(16);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return metrics.tmHeight;
}

// Top to bottom: the search box with its label; the list and the text box,
// each under its label, sharing the height; the buttons; the status line, the
// whole width of the window, so that what it says is seldom cut.
void InboxWindow::Layout()
{
    if (!font)
        return;
    RECT client = {};
    GetClientRect(window, &client);
    const int margin = Px(MARGIN);
    const int line = LineHeight();
    const int editHeight = line + Px(EDIT_PADDING);
    const int labelHeight = line + Px(LABEL_GAP);
    const int buttonHeight = std::max(Px(BUTTON_HEIGHT), line + Px(EDIT_PADDING));
    const int innerWidth = client.right - 2 * margin;

    const int searchTop = margin;
    wchar_t label[CAPTION_CAPACITY] = L"";
    GetDlgItemTextW(window, IDC_SEARCH_LABEL, label, CAPTION_CAPACITY);
    const int labelWidth = TextWidth(label) + Px(MARGIN);
    const int listLabelTop = searchTop + editHeight + margin;
    const int listTop = listLabelTop + labelHeight;
    const int statusTop = client.bottom - margin - line;
    const int buttonsTop = statusTop - margin / 2 - buttonHeight;
    const bool noticeShown = (GetWindowLongW(notice, GWL_STYLE) & WS_VISIBLE) != 0;
    const int noticeHeight = noticeShown ? NoticeHeight(innerWidth) + margin : 0;
    const int shared = buttonsTop - noticeHeight - margin - listTop - margin - labelHeight;
    const int listHeight = std::max(0, shared * LIST_SHARE_PERCENT / 100);
    const int textLabelTop = listTop + listHeight + margin;
    const int textTop = textLabelTop + labelHeight;
    const int composeHeight = compose.Height(line, margin);
    const int textBottom = buttonsTop - noticeHeight - margin - composeHeight;

    HDWP moves = BeginDeferWindowPos(12);
    auto place = [&](int id, int x, int y, int width, int height) {
        moves = DeferWindowPos(moves, GetDlgItem(window, id), NULL, x, y, std::max(0, width), std::max(0, height),
                               SWP_NOZORDER | SWP_NOACTIVATE);
    };
    place(IDC_SEARCH_LABEL, margin, searchTop + (editHeight - line) / 2, labelWidth, line);
    place(IDC_SEARCH, margin + labelWidth, searchTop, innerWidth - labelWidth, editHeight);
    place(IDC_LIST_LABEL, margin, listLabelTop, innerWidth, line);
    place(IDC_LIST, margin, listTop, innerWidth, listHeight);
    place(IDC_TEXT_LABEL, margin, textLabelTop, innerWidth, line);
    place(IDC_TEXT, margin, textTop, innerWidth, textBottom - textTop);
    place(IDC_NOTICE, margin, buttonsTop - noticeHeight, innerWidth, noticeShown ? noticeHeight - margin : 0);
    const int ids[] = {IDC_CLEAR, IDC_DELETE, IDC_COPY, IDC_REPLY};
    int right = client.right - margin;
    for (int id : ids) {
        wchar_t caption[CAPTION_CAPACITY] = L"";
        GetDlgItemTextW(window, id, caption, CAPTION_CAPACITY);
        const int width = std::max(Px(BUTTON_WIDTH), TextWidth(caption) + Px(BUTTON_PADDING));
        right -= width;
        place(id, right, buttonsTop, width, buttonHeight);
        right -= margin / 2;
    }
    place(IDC_STATUS, margin, statusTop, innerWidth, line);
    EndDeferWindowPos(moves);
    if (compose.IsOpen())
        compose.Place(margin, textBottom + margin, innerWidth, line, margin, Px(BUTTON_WIDTH), buttonHeight);
    ShowColumns();
}

// The time column fits a time of the user's format, the origin column a
// share of the width; the text takes the rest.
void InboxWindow::ShowColumns()
{
    SYSTEMTIME sample = {2026, 12, 3, 30, 23, 58, 58, 0};
    const int timeWidth = ListView_GetStringWidth(list, ArrivalText(sample).c_str()) + Px(COLUMN_PADDING);
    ListView_SetColumnWidth(list, 0, timeWidth);
    RECT area = {};
    GetWindowRect(list, &area);
    const int scrollBar = MulDiv(GetSystemMetrics(SM_CXVSCROLL), static_cast<int>(dpi), static_cast<int>(SystemDpi()));
    const int rest = area.right - area.left - timeWidth - scrollBar - Px(4);
    const int originWidth = rest * ORIGIN_SHARE_PERCENT / 100;
    ListView_SetColumnWidth(list, 1, std::max(Px(MIN_TEXT_COLUMN), rest - originWidth));
    ListView_SetColumnWidth(list, 2, std::max(Px(MIN_TEXT_COLUMN), originWidth));
}

// ---- the list -------------------------------------------------------------------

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

// A row the history can no longer give (gone meanwhile) is shown empty.
void InboxWindow::FillItem(NMLVDISPINFOW* info)
{
    LVITEMW& item = info->item;
    if (item.iItem < 0)
        return;
    const KeptRecord* kept = shown.At(static_cast<size_t>(item.iItem));
    if (item.mask & LVIF_IMAGE)
        item.iImage = kept && kept->record.outgoing ? LIST_ICON_REPLY : LIST_ICON_RECEIVED;
    if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0)
        return;
    std::wstring text;
    if (kept && item.iSubItem == 2)
        text = OriginText(kept->record);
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

void InboxWindow::ShowSelected()
{
    const KeptRecord* kept = selected >= 0 ? shown.At(static_cast<size_t>(selected)) : NULL;
    const InboxRecord* record = kept ? &kept->record : NULL;
    SetDlgItemTextW(window, IDC_TEXT_LABEL, record ? TextHeading(*record).c_str() : UiText(IDS_TEXT_LABEL).c_str());
    ShowReplyCommands(record);
    const std::wstring text = record ? FullText(*record) : L"";
    ShowText(textBox, text, shown.Searching() ? MatchRanges(text, shown.Words()) : std::vector<MatchRange>());
    MendIfDamageSeen();
}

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

// What opening the history found, in the status line.
void InboxWindow::ShowOpening(DWORD loadError, const HistoryOpening& opening)
{
    std::wstring said = MendText(opening.mended);
    if (!opening.newerKept.empty())
        said += (said.empty() ? L"" : L" ") + UiText(IDS_HISTORY_NEWER, opening.newerKept, history->Path());
    if (opening.importError != ERROR_SUCCESS)
        said += (said.empty() ? L"" : L" ") + UiText(IDS_IMPORT_FAILED, SystemMessage(opening.importError));
    if (loadError != ERROR_SUCCESS)
        said += (said.empty() ? L"" : L" ") + UiText(IDS_HISTORY_UNREADABLE, SystemMessage(loadError));
    if (!said.empty())
        status.SetActionResult(said);
}

// ---- arrivals and the history's state ----------------------------------------------

void InboxWindow::OnTimer(UINT_PTR id)
{
    if (id == SEARCH_TIMER)
        SearchOn();
    else if (id == arrivals.TimerId() && arrivals.OnTimer())
        TakeArrivals();
    else if (id == notifications.TimerId() && notifications.OnTimer())
        Notify();
}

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

void InboxWindow::OnHistoryState()
{
    const HistoryState now = history->State();
    const bool stopped = recording.waiting == 0 && now.waiting > 0;
    const bool resumed = recording.waiting > 0 && now.waiting == 0;
    recording = now;
    const int before = selected;
    RecordId picked = selected >= 0 ? shown.IdAt(static_cast<size_t>(selected)) : 0;
    shown.Recorded(*history, &picked);
    // A text written after it waited may move up past others written before it was.
    const size_t index = picked ? shown.IndexOf(picked) : NOT_LISTED;
    if (index != NOT_LISTED && static_cast<int>(index) != before)
        ShowCount(index);
    status.SetHistory(history->Path(), now);
    InvalidateRect(list, NULL, FALSE);
    UpdateTrayTip();
    // Told once when recording stops and once when it resumes, also while the window is closed.
    if (stopped && tray)
        tray->Notify(UiText(IDS_NOT_RECORDED_TITLE), status.Recording());
    else if (resumed && tray)
        tray->Notify(UiText(IDS_RECORDING_AGAIN_TITLE), UiText(IDS_RECORDING_AGAIN, history->Path()));
}

void InboxWindow::OnHistoryDone(HistoryWork work, DWORD error)
{
    if (work == HISTORY_MEND)
        OnMended(error);
    else if (work == HISTORY_IMPORT)
        OnImported(error);
    else if (work == HISTORY_SAVE_AS_TEXT && error == ERROR_SUCCESS)
        status.SetActionResult(SavedText());
    else if (error != ERROR_SUCCESS || work != HISTORY_COMPACT)
        status.SetActionResult(DoneText(work, error));
}

// The window's connection let go of the history for the mending: it reads again in any case.
void InboxWindow::OnMended(DWORD error)
{
    mendAsked = false;
    ReopenHistory();
    const std::wstring said = error == ERROR_SUCCESS ? MendText(keeper->TakeMend()) : DoneText(HISTORY_MEND, error);
    if (!said.empty())
        status.SetActionResult(said);
}

// The old history's texts are listed in their place in time, among those that arrived meanwhile.
void InboxWindow::OnImported(DWORD error)
{
    ReopenHistory();
    const size_t imported = keeper ? keeper->Imported() : 0;
    status.SetActionResult(error == ERROR_SUCCESS ? UiText(IDS_IMPORTED, TextCount(imported))
                                                  : DoneText(HISTORY_IMPORT, error));
}

std::wstring InboxWindow::SavedText() const
{
    const size_t unread = keeper ? keeper->LastUnread() : 0;
    return unread > 0 ? UiText(IDS_SAVED_AS_TEXT_UNREAD, savingTo, TextCount(unread)) : UiText(IDS_SAVED_AS_TEXT, savingTo);
}

// Asks where to save the history as text; the keeper writes it, away from the window.
void InboxWindow::AskAndSaveAsText()
{
    wchar_t file[MAX_PATH] = L"";
    StringCchCopyW(file, MAX_PATH, SavedHistoryName().c_str());
    // Pairs of a name and a pattern, the list ended by an empty name.
    std::wstring filter = UiText(IDS_TEXT_FILES);
    filter += L'\0';
    filter += L"*.txt";
    filter += L'\0';
    filter += L'\0';
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window;
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrDefExt = L"txt";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!keeper || !GetSaveFileNameW(&dialog))
        return;
    savingTo = file;
    keeper->SaveAsText(savingTo);
}

void InboxWindow::OnReceiveFailed(DWORD error)
{
    status.SetReceiveError(error);
    UpdateTrayTip();
    if (tray)
        tray->Notify(UiText(IDS_RECEIVING_STOPPED_TITLE), SystemMessage(error));
}

void InboxWindow::OnDirectDropped()
{
    if (direct)
        status.SetMalformed(static_cast<size_t>(MalformedCount(direct->Counts())));
}

void InboxWindow::UpdateTrayTip()
{
    if (!tray)
        return;
    std::wstring tip = INBOX_TITLE;
    if (status.ReceivedElsewhere())
        tip = UiText(IDS_TIP_RECEIVED_ELSEWHERE, INBOX_TITLE);
    else if (!status.Receiving().empty())
        tip = UiText(IDS_TIP_RECEIVING_STOPPED, INBOX_TITLE);
    else if (recording.waiting > 0)
        tip = UiText(IDS_TIP_NOT_RECORDED, INBOX_TITLE);
    tray->SetTip(tip);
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

// ---- commands -----------------------------------------------------------------------

void InboxWindow::OnCommand(int id, int code, bool fromShortcut)
{
    switch (id) {
    case IDC_SEARCH:
        if (code == EN_CHANGE)
            OnSearchChanged();
        break;
    case ID_FIND:
        SetFocus(searchBox);
        SendMessageW(searchBox, EM_SETSEL, 0, -1);
        break;
    case ID_ESCAPE:
        OnEscape();
        break;
    case IDC_REPLY:
        OpenReply();
        break;
    case IDC_REPLY_TEXT:
        if (code == EN_CHANGE)
            compose.OnTextChanged();
        break;
    case IDC_REPLY_SEND:
        SendReply();
        break;
    case ID_SEND_AGAIN:
        SendAgain();
        break;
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
    case ID_SIGN_IN_START:
        ToggleSignInStart();
        break;
    case ID_SAVE_AS_TEXT:
        AskAndSaveAsText();
        break;
    case ID_ABOUT:
        MessageBoxW(window, InboxAboutText().c_str(), INBOX_TITLE, MB_OK | MB_ICONINFORMATION);
        break;
    case ID_EXIT:
        Exit();
        break;
    default:
        break;
    }
}

// The control that had the focus has it again when the window comes back.
void InboxWindow::OnActivate(bool active)
{
    if (!active) {
        HWND focus = GetFocus();
        lastFocus = focus && IsChild(window, focus) ? focus : lastFocus;
        return;
    }
    SetFocus(lastFocus && IsWindowVisible(lastFocus) ? lastFocus : searchBox);
    if (unseen > 0) {
        unseen = 0;
        UpdateTitle();
    }
}

// What a dialog does with WM_NEXTDLGCTL, which the dialog manager sends for a
// label's mnemonic: to `target` itself, or to the next or the previous
// control in the Tab order.
void InboxWindow::MoveFocus(WPARAM target, bool isControl)
{
    HWND next = isControl ? reinterpret_cast<HWND>(target) : GetNextDlgTabItem(window, GetFocus(), target != 0);
    if (!next)
        return;
    SetFocus(next);
    if (next == searchBox)
        SendMessageW(searchBox, EM_SETSEL, 0, -1);
}

// One rule from every control: Esc in a search box with text clears it, and
// otherwise puts the window away as closing it does.
void InboxWindow::OnEscape()
{
    if (compose.HasFocus()) {
        compose.Close();
        Layout();
        SetFocus(list);
    } else if (GetFocus() == searchBox && GetWindowTextLengthW(searchBox) > 0)
        ClearSearch();
    else
        OnClose();
}

void InboxWindow::OnTrayMessage(LPARAM mouseMessage)
{
    switch (mouseMessage) {
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
        Open();
        break;
    case NIN_BALLOONUSERCLICK:
        // The notification told of the newest text: it is shown, whatever the search.
        ClearSearch();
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

// The session may end: the keeper carries out now what it still has to,
// while the system asks the other programs.
void InboxWindow::OnQueryEndSession()
{
    if (keeper)
        keeper->Wake();
}

// The session ends once this returns: what was read is recorded first, then
// the keeper carries out the Delete and Clear all still asked for and writes
// what waits, all within one bound.
void InboxWindow::OnEndSession(bool ending)
{
    if (!ending)
        return;
    const DWORD start = GetTickCount();
    SavePlacement(window);
    if (replies)
        replies->Stop(END_SESSION_BOUND_MS);
    if (direct)
        direct->Stop(TimeLeft(start, END_SESSION_BOUND_MS));
    if (receiver)
        receiver->Stop(TimeLeft(start, END_SESSION_BOUND_MS));
    if (keeper)
        keeper->EndSession(TimeLeft(start, END_SESSION_BOUND_MS));
    else
        history->WriteWaiting();
}

void InboxWindow::ToggleSignInStart()
{
    const DWORD error = QuerySignInStart() == SIGN_IN_START_THIS_USER ? TurnOffSignInStartForThisUser()
                                                                       : TurnOnSignInStartForThisUser();
    if (error != ERROR_SUCCESS)
        status.SetActionResult(UiText(IDS_SIGN_IN_NOT_CHANGED, SystemMessage(error)));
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
    tray->Remove();
    DestroyWindow(window);
}

// As text only: the marks of the search are not the text's.
void InboxWindow::Copy()
{
    std::wstring text = GetFocus() == textBox ? SelectedText(textBox) : std::wstring();
    if (text.empty()) {
        const KeptRecord* kept = selected >= 0 ? shown.At(static_cast<size_t>(selected)) : NULL;
        if (!kept)
            return;
        text = FullText(kept->record);
    }
    const DWORD error = CopyToClipboard(window, text);
    status.SetActionResult(error == ERROR_SUCCESS ? UiText(IDS_COPIED) : UiText(IDS_NOT_COPIED, SystemMessage(error)));
}

void InboxWindow::DeleteSelected()
{
    if (selected < 0)
        return;
    const size_t index = static_cast<size_t>(selected);
    const RecordId id = shown.IdAt(index);
    keeper->Delete(id);
    shown.Remove(id);
    // The next text down the list is selected, or the last one.
    ShowCount(index < shown.Count() ? index : shown.Count() - 1);
    ShowSelected();
    status.SetActionResult(UiText(IDS_DELETED));
}

// The list and the history are cut at the same record, the newest one the
// question counted: texts that arrive while it is open stay in both. The list
// counts them, so the question never waits for a write under way.
void InboxWindow::ClearAll()
{
    if (shown.Total() == 0)
        return;
    const RecordId newest = shown.NewestId();
    const RecordId newestWritten = shown.NewestWrittenId();
    const std::wstring question = UiText(IDS_CLEAR_QUESTION, TextCount(shown.Total()));
    if (MessageBoxW(window, question.c_str(), INBOX_TITLE, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    keeper->ClearThrough(newestWritten, newest);
    // What waited and was written while the question was open goes too, under its new id.
    shown.ClearThrough(std::max(newestWritten, history->WrittenThrough(newest)), newest);
    ShowCount(0);
    ShowSelected();
    status.SetActionResult(UiText(IDS_CLEARED));
}
