// The inbox of the window's tests: the window, its history and its threads in
// this process, so that a test can look at the window directly and stand in
// for what it calls in its own import table.
#pragma once

#include <windows.h>

#include <string>

#include "history_keeper.h"
#include "history_store.h"
#include "inbox_ids.h"
#include "inbox_window.h"
#include "receiver_thread.h"
#include "reception.h"

// The window, its history and its keeper, receiving nothing.
class InProcessWindow {
public:
    static const DWORD READ_SLICE_MS = 250;
    static const DWORD STOP_BOUND_MS = 30000;

    explicit InProcessWindow(const std::wstring& historyPath)
        : opening(), openError(history.Open(historyPath, &opening)), inbox(GetModuleHandleW(NULL), &history),
          created(inbox.Create(openError, opening, SW_SHOWNOACTIVATE)), keeper(&history, inbox.Window())
    {
    }
    ~InProcessWindow()
    {
        Exit();
        keeper.Stop(STOP_BOUND_MS);
    }
    void Exit()
    {
        if (IsWindow(inbox.Window()))
            SendMessageW(inbox.Window(), WM_COMMAND, ID_EXIT, 0);
    }

    HistoryStore history;
    HistoryOpening opening;
    DWORD openError;
    InboxWindow inbox;
    DWORD created;
    HistoryKeeper keeper;

private:
    InProcessWindow(const InProcessWindow&);
    InProcessWindow& operator=(const InProcessWindow&);
};

// With its receiving thread, serving a mailslot of its own.
class InProcessInbox : public InProcessWindow {
public:
    explicit InProcessInbox(const std::wstring& historyPath)
        : InProcessWindow(historyPath),
          slotName(L"\\\\.\\mailslot\\scrivlet_notification_test_" + std::to_wstring(GetCurrentProcessId())),
          slot(CreateMailslotW(slotName.c_str(), 0, READ_SLICE_MS, NULL)),
          receiver(READ_SLICE_MS, &history, &keeper, inbox.Window())
    {
        inbox.Attach(&receiver, &keeper);
        started = slot != INVALID_HANDLE_VALUE && created == 0 && keeper.Start() == 0 && receiver.Start(slot) == 0;
    }
    ~InProcessInbox()
    {
        Exit();
        receiver.Stop(STOP_BOUND_MS);
        CloseHandle(slot);
    }

    std::wstring slotName;
    HANDLE slot;
    ReceiverThread receiver;
    bool started;
};

// With the inbox's own reception of this computer's text mailslot and the
// port, started: `slot` served already, or INVALID_HANDLE_VALUE while another
// program serves it.
class InProcessReception : public InProcessWindow {
public:
    InProcessReception(const std::wstring& historyPath, HANDLE slot)
        : InProcessWindow(historyPath), reception(slot, &history, &keeper, inbox.Window())
    {
        inbox.Attach(reception.Receiver(), &keeper);
        started = created == 0 && keeper.Start() == 0;
        if (started)
            reception.Start();
    }
    ~InProcessReception()
    {
        Exit();
        reception.Stop(STOP_BOUND_MS);
    }

    Reception reception;
    bool started;
};
