/*
 * Shows the inbox window's notification-area icon, whose clicks reach the window as WM_APP_TRAY,
 * and offers balloon notices and an Open/Exit menu. Every call builds its data through Base, so
 * the shell finds the same icon by window and ICON_ID, and the added flag keeps Remove and Notify
 * from acting on an icon that was never added.
 */
#include "tray_icon.h"

#include <shellapi.h>

#include "inbox_ids.h"

namespace {

const UINT ICON_ID = 1;

template <size_t N>
void CopyBounded(wchar_t (&target)[N], const std::wstring& text)
{
    // lstrcpynW stops at N-1 characters and ends the copy with a null, so an overlong tip or
    // notice is cut short.
    lstrcpynW(target, text.c_str(), static_cast<int>(N));
}

} // namespace

TrayIcon::TrayIcon(HWND window_, HICON icon_) : window(window_), icon(icon_), added(false)
{
}

TrayIcon::~TrayIcon()
{
    Remove();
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
    CopyBounded(data.szTip, INBOX_TITLE);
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

void TrayIcon::Notify(const std::wstring& title, const std::wstring& text)
{
    if (!added)
        return;
    NOTIFYICONDATAW data = Base(NIF_INFO);
    CopyBounded(data.szInfoTitle, title);
    // An empty szInfo removes a balloon rather than showing one, so a blank text becomes a single
    // space.
    CopyBounded(data.szInfo, text.empty() ? std::wstring(L" ") : text);
    data.dwInfoFlags = NIIF_INFO;
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

void TrayIcon::ShowMenu()
{
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    AppendMenuW(menu, MF_STRING, ID_OPEN, L"&Open");
    AppendMenuW(menu, MF_STRING, ID_EXIT, L"E&xit");
    SetMenuDefaultItem(menu, ID_OPEN, FALSE);
    POINT cursor = {};
    GetCursorPos(&cursor);
    // The menu closes when the user clicks elsewhere only if its owner is in front.
    SetForegroundWindow(window);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, NULL);
    // The empty posted message lets the menu close properly the next time it is shown.
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
}
