// The inbox's icon in the notification area: it stays there while the window
// is closed, tells of new texts, and opens the window or ends the inbox.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "sign_in_start.h"

// The icon's menu: Open, Start when I sign in (checked as `signIn` says;
// greyed when it is set up for every user), About and Exit.
HMENU CreateTrayMenu(SignInStart signIn);

class TrayIcon {
public:
    TrayIcon(HWND window, HICON icon);
    ~TrayIcon();

    // Also after the shell restarts (the "TaskbarCreated" message).
    bool Add();
    void Remove();
    bool Added() const { return added; }
    // The icon's tip, cut to fit; it says a lasting state such as "not recording".
    void SetTip(const std::wstring& tip);
    // A notification from the icon; `title` and `text` are cut to fit, `kind`
    // holds its NIIF_ flags. It is handed to the shell from a thread of its
    // own: the shell may take its time to answer, and the window must not
    // wait for it.
    void Notify(const std::wstring& title, const std::wstring& text, DWORD kind = NIIF_INFO);
    // The icon's menu at the cursor.
    void ShowMenu(SignInStart signIn);

private:
    NOTIFYICONDATAW Base(UINT flags) const;
    void StartNotifier();
    static DWORD WINAPI RunNotifier(LPVOID ready);

    HWND window;
    HICON icon;
    std::wstring tip;
    bool added;
    HANDLE notifier;
    DWORD notifierId;

    TrayIcon(const TrayIcon&);
    TrayIcon& operator=(const TrayIcon&);
};
