// scrivlet-inbox: receives the texts sent to this computer and shows them in
// a window, keeps them in a history, and tells of new ones from the
// notification area.
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "direct_thread.h"
#include "history_store.h"
#include "inbox_ids.h"
#include "inbox_strings.h"
#include "inbox_window.h"
#include "mailslot_server.h"
#include "receiver_thread.h"
#include "single_instance.h"
#include "ui_text.h"

namespace {

// Reads give up after this long, so that the receiving thread notices Exit.
const DWORD READ_SLICE_MS = 250;
// At the end, the threads are given this long to record what they hold.
const DWORD STOP_BOUND_MS = 30000;

enum ExitCode {
    EXIT_NORMAL = 0,
    EXIT_NOT_SERVED = 1,
    EXIT_NO_WINDOW = 2,
    EXIT_RUNNING_NOT_ANSWERING = 3,
};

void SayCannotServe(DWORD error)
{
    const std::wstring text = error == ERROR_ALREADY_EXISTS ? UiText(IDS_CANNOT_RECEIVE_TAKEN)
                                                            : UiText(IDS_CANNOT_RECEIVE, SystemMessage(error));
    MessageBoxW(NULL, text.c_str(), INBOX_TITLE, MB_OK | MB_ICONWARNING);
}

void OpenHistory(HistoryStore* history, HistoryOpening* opening, DWORD* error)
{
    std::wstring path;
    *error = LocalHistoryPath(&path);
    if (*error == ERROR_SUCCESS)
        *error = history->Open(path, opening);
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

int ServeAndShow(HINSTANCE instance, int showCommand)
{
    HANDLE slot = INVALID_HANDLE_VALUE;
    const DWORD served = ServeTextMailslot(READ_SLICE_MS, &slot);
    if (served != ERROR_SUCCESS) {
        SayCannotServe(served);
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
        CloseHandle(slot);
        return EXIT_NO_WINDOW;
    }
    HistoryKeeper keeper(&history, inbox.Window());
    ReceiverThread receiver(slot, READ_SLICE_MS, &history, &keeper, inbox.Window());
    inbox.Attach(&receiver, &keeper);
    // The UDP port beside the mailslot; why it cannot be served, the status line says.
    DirectServer server;
    DeliveryPolicy policy;
    DWORD directError = server.OpenAsPolicySays(&policy, true);
    DirectThread direct(&server, &receiver, inbox.Window());
    DWORD started = keeper.Start();
    if (started == ERROR_SUCCESS)
        started = receiver.Start();
    if (started != ERROR_SUCCESS)
        PostMessageW(inbox.Window(), WM_APP_RECEIVE_FAILED, started, 0);
    if (server.IsOpen() && started == ERROR_SUCCESS)
        directError = direct.Start();
    inbox.AttachDirect(server.IsOpen() && directError == ERROR_SUCCESS ? &direct : NULL, directError);
    const int result = RunMessageLoop(&inbox);
    // A thread still busy (a write stuck on a profile on an unreachable share)
    // may still use what would be freed here: the process ends around it.
    if (!direct.Stop(STOP_BOUND_MS) || !receiver.Stop(STOP_BOUND_MS) || !keeper.Stop(STOP_BOUND_MS))
        ExitProcess(static_cast<UINT>(result));
    CloseHandle(slot);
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
    const int result = ServeAndShow(instance, showCommand);
    CloseHandle(claim);
    return result;
}
