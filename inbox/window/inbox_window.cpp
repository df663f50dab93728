// The inbox window: made, given the threads it hears from, and its window
// procedure, which only hands each message to the part that deals with it.
#include "inbox_window.h"

#include "computer_name.h"
#include "inbox_ids.h"
#include "inbox_timers.h"
#include "window_placement.h"

namespace {

// Sizes at 96 dpi, scaled to the system's dpi at the start.
const int DEFAULT_WIDTH = 640;
const int DEFAULT_HEIGHT = 480;

// Ctrl+F and F3 both give ID_FIND. The table is made once by the constructor and freed by the
// destructor, which checks for NULL in case creation failed.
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

// A class that is already registered counts as success, so a second registration under
// INBOX_WINDOW_CLASS does not make Create fail. COLOR_BTNFACE + 1 is the Win32 form for using a
// system colour index as the background brush.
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

// The registered "TaskbarCreated" message lets the tray icon be added again when the taskbar is
// recreated. The pacers get their timer ids and intervals here but no window until Create attaches
// one. selected starts at -1 (nothing selected) and followNewest at true.
InboxWindow::InboxWindow(HINSTANCE instance_, HistoryStore* history_)
    : instance(instance_), history(history_), receiver(NULL), direct(NULL), keeper(NULL), replies(NULL), mendAsked(false), window(NULL), searchBox(NULL), list(NULL),
      textBox(NULL), notice(NULL), lastFocus(NULL), font(NULL), dpi(BASE_DPI), icon(LoadIconW(instance_, MAKEINTRESOURCEW(IDI_INBOX))),
      shortcuts(CreateShortcuts()), tray(NULL), taskbarCreated(RegisterWindowMessageW(L"TaskbarCreated")),
      selected(-1), selecting(false), unseen(0), followNewest(true), arrivals(REFRESH_TIMER, REFRESH_INTERVAL_MS),
      notifications(NOTIFY_TIMER, NOTIFY_INTERVAL_MS), recording(), titleShown(INBOX_TITLE)
{
}

// Frees only what the constructor and Create made: the tray icon, the accelerator table and the
// font. The threads and stores handed in through the constructor and Attach are not deleted.
InboxWindow::~InboxWindow()
{
    delete tray;
    if (shortcuts)
        DestroyAcceleratorTable(shortcuts);
    if (font)
        DeleteObject(font);
}

// Returns a Win32 error code, or ERROR_SUCCESS. The order matters: `this` goes to CreateWindowExW
// as the create parameter, which Proc takes up at WM_NCCREATE. WM_CREATE then builds the controls
// before CreateWindowExW returns. The pacers are attached only once the HWND exists, since their
// timers need it.
DWORD InboxWindow::Create(DWORD openError, const HistoryOpening& opening, int showCommand)
{
    if (!RegisterInboxClass(instance, icon, Proc))
        return GetLastError();
    // Only the first size uses the system dpi; the dpi member starts at BASE_DPI.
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
    // An error from opening the history is reported before one from reading it. For example, when
    // openError is ERROR_SUCCESS but the view failed to open, readError is the one shown.
    ShowOpening(openError != ERROR_SUCCESS ? openError : readError, opening);
    // When no saved placement is restored, the window is shown with the caller's show command.
    if (!RestorePlacement(window, showCommand))
        ShowWindow(window, showCommand);
    UpdateWindow(window);
    return ERROR_SUCCESS;
}

// Only stores the pointers, with no ownership; messages from these threads may arrive before this
// call.
void InboxWindow::Attach(ReceiverThread* receiver_, HistoryKeeper* keeper_)
{
    receiver = receiver_;
    keeper = keeper_;
}

// GWLP_USERDATA stays zero until WM_NCCREATE, so messages sent before it go straight to
// DefWindowProcW. Setting self->window here gives Dispatch's DefWindowProcW the real handle while
// CreateWindowExW is still running.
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

// Returning 0 means the message was handled. A break passes it on to DefWindowProcW as well;
// WM_SETTINGCHANGE is always passed on after OnSettingChange.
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
        OnSettingChange();
        break;
    case WM_GETMINMAXINFO:
        OnMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam));
        return 0;
    case WM_NOTIFY:
        OnNotify(reinterpret_cast<NMHDR*>(lParam));
        return 0;
    case WM_COMMAND:
        // A notification code of 1 with no control handle marks a command from the accelerator
        // table. Menus give 0, and controls give their own handle in lParam.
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
        if (OnContextMenu(reinterpret_cast<HWND>(wParam), lParam))
            return 0;
        break;
    case WM_QUERYENDSESSION:
        OnQueryEndSession();
        // TRUE lets the session end.
        return TRUE;
    case WM_ENDSESSION:
        OnEndSession(wParam != FALSE);
        return 0;
    case WM_DESTROY:
        // Ends the thread's message loop once the window is gone.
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
    // When the pacer defers an arrival, no branch matches, and the final else still returns true
    // for WM_APP_ARRIVED. The arrival is then taken at the pacer's next tick. A TaskbarCreated
    // message before the tray icon exists is left to DefWindowProcW.
    if (message == WM_APP_ARRIVED && arrivals.Request())
        TakeArrivals();
    else if (message == WM_APP_TRAY)
        OnTrayMessage(lParam);
    else if (message == WM_APP_OPEN)
        Open();
    else if (message == WM_APP_RECEIVE_FAILED)
        OnReceiveFailed(static_cast<DWORD>(wParam));
    else if (message == WM_APP_RECEIVED_ELSEWHERE)
        ShowReceivedElsewhere(wParam != FALSE);
    else if (message == WM_APP_DIRECT_SERVED)
        OnDirectServed(reinterpret_cast<DirectThread*>(lParam), static_cast<DWORD>(wParam));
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
        OnImportProgress(static_cast<DWORD>(wParam));
    else if (message == taskbarCreated && tray)
        tray->Add();
    else
        return message == WM_APP_ARRIVED;
    return true;
}

// A pacer's tick does its work only if a request came in since the last run; otherwise the pacer
// stops its timer.
void InboxWindow::OnTimer(UINT_PTR id)
{
    if (id == SEARCH_TIMER)
        SearchOn();
    else if (id == arrivals.TimerId() && arrivals.OnTimer())
        TakeArrivals();
    else if (id == notifications.TimerId() && notifications.OnTimer())
        Notify();
}
