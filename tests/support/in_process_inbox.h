// The inbox of the window's tests: the window, its history and its threads in
// this process, serving a mailslot of its own, so that a test can look at the
// window directly and stand in for what it calls in its own import table.
#pragma once

#include <windows.h>

#include <string>

#include "history_keeper.h"
#include "history_store.h"
#include "inbox_ids.h"
#include "inbox_window.h"
#include "receiver_thread.h"

class InProcessInbox {
public:
    static const DWORD READ_SLICE_MS = 250;
    static const DWORD STOP_BOUND_MS = 30000;

    explicit InProcessInbox(const std::wstring& historyPath)
        : slotName(L"\\\\.\\mailslot\\scrivlet_notification_test_" + std::to_wstring(GetCurrentProcessId())),
          slot(CreateMailslotW(slotName.c_str(), 0, READ_SLICE_MS, NULL)), opening(),
          openError(history.Open(historyPath, &opening)), inbox(GetModuleHandleW(NULL), &history),
          created(inbox.Create(openError, opening, SW_SHOWNOACTIVATE)),
          keeper(&history, inbox.Window()), receiver(slot, READ_SLICE_MS, &history, &keeper, inbox.Window())
    {
        inbox.Attach(&receiver, &keeper);
        started = slot != INVALID_HANDLE_VALUE && created == 0 && keeper.Start() == 0 && receiver.Start() == 0;
    }
    ~InProcessInbox()
    {
        if (IsWindow(inbox.Window()))
            SendMessageW(inbox.Window(), WM_COMMAND, ID_EXIT, 0);
        receiver.Stop(STOP_BOUND_MS);
        keeper.Stop(STOP_BOUND_MS);
        CloseHandle(slot);
    }

    std::wstring slotName;
    HANDLE slot;
    HistoryStore history;
    HistoryOpening opening;
    DWORD openError;
    InboxWindow inbox;
    DWORD created;
    HistoryKeeper keeper;
    ReceiverThread receiver;
    bool started;

private:
    InProcessInbox(const InProcessInbox&);
    InProcessInbox& operator=(const InProcessInbox&);
};
