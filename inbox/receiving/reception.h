// What the inbox receives on: this computer's text mailslot and Scrivlet's
// UDP port, with their threads. Only one process per computer can serve
// them. Where another serves the mailslot (another user's inbox on a
// terminal server or after a switch of user, or scrivlet-listen), the inbox
// waits in the notification area and takes both over once they are free;
// a port another program holds is taken once it lets go.
//
// Everything here runs on the window's thread: the tries come as timer
// messages, so that they go on while a menu or a dialog is open. The window
// hears of receiving only through its messages (inbox_ids.h): sent from
// here, on its own thread, so that it shows the change at once.
#pragma once

#include <windows.h>

#include "direct_server.h"
#include "direct_thread.h"
#include "history_keeper.h"
#include "history_store.h"
#include "receiver_thread.h"

// Reads of the mailslot give up after this long, so that the receiving
// thread notices Stop.
const DWORD MAILSLOT_READ_SLICE_MS = 250;

class Reception {
public:
    // `slot` is this computer's text mailslot served with
    // MAILSLOT_READ_SLICE_MS (closed here at the end), or
    // INVALID_HANDLE_VALUE while another program serves it.
    Reception(HANDLE slot, HistoryStore* history, HistoryKeeper* keeper, HWND window);
    ~Reception();

    // The thread that hands what arrives to the window, started once the mailslot is served.
    ReceiverThread* Receiver() { return &receiver; }

    // Serves version 2 of the port, signed with `keys` (held by the caller
    // until Stop); called before Start. Without it only version 1 is served.
    DWORD Identify(const KeyPair* keys) { return server.IdentifyAsThisUser(keys); }
    // Receives on what is free, tells the window what is received
    // elsewhere, and tries the rest again every little while.
    void Start();
    // Asks the threads to record what they hold and end; false when one is
    // still busy after `boundMs` (then nothing here may be freed).
    bool Stop(DWORD boundMs);

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void TryAgain();
    void ServeSlot();
    void ServePort();
    void KeepTrying(bool on);

    HANDLE slot;
    HWND window;
    ReceiverThread receiver;
    DirectServer server;
    DirectThread direct;
    HWND timerWindow;          // a message-only window of its own for the tries

    Reception(const Reception&);
    Reception& operator=(const Reception&);
};
