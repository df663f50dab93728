// scrivlet-inbox: receives the texts sent to this computer and shows them in
// a window, keeps them in a history, and tells of new ones from the
// notification area.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "history_store.h"
#include "identity.h"
#include "inbox_ids.h"
#include "inbox_strings.h"
#include "inbox_window.h"
#include "mailslot_server.h"
#include "reception.h"
#include "reply_sender.h"
#include "single_instance.h"
#include "ui_text.h"

namespace {

// At the end, the threads are given this long to record what they hold.
const DWORD STOP_BOUND_MS = 30000;

enum ExitCode {
    EXIT_NORMAL = 0,
    EXIT_NOT_SERVED = 1,
    EXIT_NO_WINDOW = 2,
    EXIT_RUNNING_NOT_ANSWERING = 3,
};

void OpenHistory(HistoryStore* history, HistoryOpening* opening, DWORD* error)
{
    std::wstring path;
    *error = LocalHistoryPath(&path);
    if (*error == ERROR_SUCCESS)
        *error = history->Open(path, opening);
}

// This user's key pair, made at the first start; signed texts need it.
DWORD LoadInboxIdentity(Identity* identity)
{
    const DWORD started = StartTrustCrypto();
    return started == ERROR_SUCCESS ? LoadIdentity(identity) : started;
}

int RunMessageLoop(InboxWindow* inbox)
{
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        if (inbox->TranslateInput(&message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return EXIT_NORMAL;
}

// A mailslot another program serves is waited for (Reception); any other
// reason it cannot be served ends the inbox.
int ServeAndShow(HINSTANCE instance, int showCommand)
{
    HANDLE slot = INVALID_HANDLE_VALUE;
    const DWORD served = ServeTextMailslot(MAILSLOT_READ_SLICE_MS, &slot);
    if (served != ERROR_SUCCESS && served != ERROR_ALREADY_EXISTS) {
        MessageBoxW(NULL, UiText(IDS_CANNOT_RECEIVE, SystemMessage(served)).c_str(), INBOX_TITLE,
                    MB_OK | MB_ICONWARNING);
        return EXIT_NOT_SERVED;
    }
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);

    HistoryStore history;
    HistoryOpening opening = {};
    DWORD openError = ERROR_SUCCESS;
    OpenHistory(&history, &opening, &openError);

    InboxWindow inbox(instance, &history);
    if (inbox.Create(openError, opening, showCommand) != ERROR_SUCCESS) {
        if (slot != INVALID_HANDLE_VALUE)
            CloseHandle(slot);
        return EXIT_NO_WINDOW;
    }
    Identity identity = {};
    const DWORD identityError = LoadInboxIdentity(&identity);
    inbox.AttachIdentity(identityError == ERROR_SUCCESS ? &identity : NULL, identityError);
    HistoryKeeper keeper(&history, inbox.Window());
    Reception reception(slot, &history, &keeper, inbox.Window());
    if (identityError == ERROR_SUCCESS)
        reception.Identify(&identity.keys);
    inbox.Attach(reception.Receiver(), &keeper);
    const DWORD started = keeper.Start();
    if (started == ERROR_SUCCESS)
        reception.Start();
    else
        PostMessageW(inbox.Window(), WM_APP_RECEIVE_FAILED, started, 0);
    // Replies are kept through the receiver, and so end before it.
    ReplySender replies(&history, reception.Receiver(), inbox.Window());
    inbox.AttachReplies(&replies);
    const int result = RunMessageLoop(&inbox);
    // A thread still busy (a write stuck on a profile on an unreachable share)
    // may still use what would be freed here: the process ends around it.
    if (!replies.Stop(STOP_BOUND_MS) || !reception.Stop(STOP_BOUND_MS) || !keeper.Stop(STOP_BOUND_MS))
        ExitProcess(static_cast<UINT>(result));
    ForgetIdentity(&identity);
    return result;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
    HANDLE claim = ClaimInbox();
    if (!claim) {
        if (BringRunningInboxToFront())
            return EXIT_NORMAL;
        MessageBoxW(NULL, UiText(IDS_RUNNING_NOT_ANSWERING).c_str(), INBOX_TITLE, MB_OK | MB_ICONINFORMATION);
        return EXIT_RUNNING_NOT_ANSWERING;
    }
    // The window's thread marks the reply's count for screen readers through COM.
    const HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    const int result = ServeAndShow(instance, showCommand);
    if (SUCCEEDED(com))
        CoUninitialize();
    CloseHandle(claim);
    return result;
}
