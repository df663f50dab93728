/*
 * Keeps one window's icon in the notification area under ICON_ID. Add registers the icon with the
 * callback message WM_APP_TRAY and records whether the shell took it. Remove, SetTip and Notify
 * act on the shell only while it is added. Notify gives a heap copy of the balloon data to a
 * notifier thread started by the constructor, which passes it to Shell_NotifyIconW and frees it.
 * The destructor removes the icon, then posts WM_QUIT to that thread and waits for it at most
 * NOTIFIER_BOUND_MS.
 */
#include "tray_icon.h"

#include <shellapi.h>
#include <strsafe.h>

#include <new>

#include "inbox_ids.h"
#include "inbox_strings.h"
#include "ui_text.h"

namespace {

const UINT ICON_ID = 1;
const UINT WM_NOTIFIER_SHOW = WM_APP + 1; // lParam: a NOTIFYICONDATAW the notifier frees
// This bounds both the wait for the thread's queue and the wait for the thread to end.
const DWORD NOTIFIER_BOUND_MS = 30000;

// Cut to fit: the shell's fields are fixed in size.
template <size_t N>
void CopyBounded(wchar_t (&target)[N], const std::wstring& text)
{
    // StringCchCopyW truncates to N - 1 units and always terminates the field.
    StringCchCopyW(target, N, text.c_str());
}

} // namespace

TrayIcon::TrayIcon(HWND window_, HICON icon_)
    : window(window_), icon(icon_), tip(INBOX_TITLE), added(false), notifier(NULL), notifierId(0)
{
    StartNotifier();
}

TrayIcon::~TrayIcon()
{
    Remove();
    if (!notifier)
        return;
    // WM_QUIT makes GetMessageW return 0, which ends the notifier's loop.
    PostThreadMessageW(notifierId, WM_QUIT, 0, 0);
    WaitForSingleObject(notifier, NOTIFIER_BOUND_MS);
    CloseHandle(notifier);
}

void TrayIcon::StartNotifier()
{
    // The event is manual-reset, so it stays signalled once the thread has set it.
    HANDLE ready = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!ready)
        return;
    notifier = CreateThread(NULL, 0, RunNotifier, ready, 0, &notifierId);
    // Its message queue exists once it says so; posts before that would be lost.
    if (notifier)
        WaitForSingleObject(ready, NOTIFIER_BOUND_MS);
    CloseHandle(ready);
}

DWORD WINAPI TrayIcon::RunNotifier(LPVOID ready)
{
    MSG message;
    // PM_NOREMOVE peeking creates this thread's message queue before the event is set.
    PeekMessageW(&message, NULL, 0, 0, PM_NOREMOVE);
    SetEvent(static_cast<HANDLE>(ready));
    // A result greater than zero stops both on WM_QUIT, which returns 0, and on an error, which
    // returns -1.
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        if (message.message != WM_NOTIFIER_SHOW)
            continue;
        NOTIFYICONDATAW* data = reinterpret_cast<NOTIFYICONDATAW*>(message.lParam);
        Shell_NotifyIconW(NIM_MODIFY, data);
        // Each posted NOTIFYICONDATAW belongs to this thread from the moment of the post.
        delete data;
    }
    return 0;
}

NOTIFYICONDATAW TrayIcon::Base(UINT flags) const
{
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = ICON_ID;
    data.uFlags = flags;
    return data;
}

bool TrayIcon::Add()
{
    NOTIFYICONDATAW data = Base(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    data.uCallbackMessage = WM_APP_TRAY;
    data.hIcon = icon;
    CopyBounded(data.szTip, tip);
    // The shell's answer decides added, which later calls test before they touch the shell.
    added = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    return added;
}

void TrayIcon::Remove()
{
    if (!added)
        return;
    NOTIFYICONDATAW data = Base(0);
    Shell_NotifyIconW(NIM_DELETE, &data);
    added = false;
}

void TrayIcon::SetTip(const std::wstring& tip_)
{
    // The tip is stored even when the icon is not added, so a later Add shows the latest tip.
    if (tip_ == tip)
        return;
    tip = tip_;
    if (!added)
        return;
    NOTIFYICONDATAW data = Base(NIF_TIP);
    CopyBounded(data.szTip, tip);
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

void TrayIcon::Notify(const std::wstring& title, const std::wstring& text, DWORD kind)
{
    if (!added)
        return;
    NOTIFYICONDATAW* data = new (std::nothrow) NOTIFYICONDATAW(Base(NIF_INFO));
    if (!data)
        return;
    CopyBounded(data->szInfoTitle, title);
    // An empty szInfo would take a balloon away instead of showing one, so empty text becomes a
    // single space.
    CopyBounded(data->szInfo, text.empty() ? std::wstring(L" ") : text);
    data->dwInfoFlags = kind;
    // If there is no thread or the post fails, the data is freed here. Otherwise the notifier
    // frees it.
    if (!notifier || !PostThreadMessageW(notifierId, WM_NOTIFIER_SHOW, 0, reinterpret_cast<LPARAM>(data)))
        delete data;
}

HMENU CreateTrayMenu(SignInStart signIn)
{
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return NULL;
    AppendMenuW(menu, MF_STRING, ID_OPEN, UiText(IDS_OPEN).c_str());
    AppendMenuW(menu, MF_SEPARATOR, 0, NULL);
    // Set up for every user by the package, it is not this user's to change.
    if (signIn == SIGN_IN_START_EVERY_USER)
        AppendMenuW(menu, MF_STRING | MF_CHECKED | MF_GRAYED, ID_SIGN_IN_START,
                    UiText(IDS_SIGN_IN_START_EVERY_USER).c_str());
    else
        AppendMenuW(menu, MF_STRING | (signIn == SIGN_IN_START_THIS_USER ? MF_CHECKED : MF_UNCHECKED),
                    ID_SIGN_IN_START, UiText(IDS_SIGN_IN_START).c_str());
    AppendMenuW(menu, MF_STRING, ID_SAVE_AS_TEXT, UiText(IDS_SAVE_AS_TEXT).c_str());
    AppendMenuW(menu, MF_STRING, ID_ABOUT, UiText(IDS_ABOUT).c_str());
    AppendMenuW(menu, MF_STRING, ID_COPY_FINGERPRINT, UiText(IDS_COPY_FINGERPRINT).c_str());
    AppendMenuW(menu, MF_SEPARATOR, 0, NULL);
    AppendMenuW(menu, MF_STRING, ID_EXIT, UiText(IDS_EXIT).c_str());
    // Open is made the default item, which the menu shows in bold.
    SetMenuDefaultItem(menu, ID_OPEN, FALSE);
    return menu;
}

void TrayIcon::ShowMenu(SignInStart signIn)
{
    HMENU menu = CreateTrayMenu(signIn);
    if (!menu)
        return;
    POINT cursor = {};
    GetCursorPos(&cursor);
    // The menu closes when the user clicks elsewhere only if its owner is in front.
    SetForegroundWindow(window);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, NULL);
    // Posting a message to the owner after tracking is the known step that lets a
    // notification-area menu close and reopen properly.
    PostMessageW(window, WM_NULL, 0, 0);
    // The menu is built anew for each showing, so its check mark follows the current signIn.
    DestroyMenu(menu);
}
