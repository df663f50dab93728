// The thread that serves Scrivlet's UDP port beside the mailslot. Each text
// is decoded as a mailslot datagram is, kept with the mailslot's arrivals
// (the history records it, or keeps it waiting) and only then answered with
// its receipt. A repeat is answered again but not kept again. The window
// hears of dropped datagrams with one posted message at a time.
#pragma once

#include <windows.h>

#include <vector>

#include "direct_server.h"
#include "inbox_record.h"
#include "worker_thread.h"
#include "receiver_thread.h"

class DirectThread {
public:
    // `server` is open; `receiver` keeps what arrives.
    DirectThread(DirectServer* server, ReceiverThread* receiver, HWND window);
    ~DirectThread();

    DWORD Start();
    // Asks the thread to keep and answer what it holds and end; false when
    // it is still busy after `boundMs`.
    bool Stop(DWORD boundMs);

    // On the window's thread, after WM_APP_DIRECT_DROPPED: the counts now.
    DirectCounts Counts();

private:
    struct Pending {
        DirectReply reply;
        ReceiptStatus status;
    };

    static DWORD WINAPI Run(LPVOID self);
    void ReceiveUntilStopped();
    void Take(const DirectArrival& arrival);
    void KeepAndAnswer();
    void TellOfDrop();

    DirectServer* server;
    ReceiverThread* receiver;
    HWND window;
    WorkerThread worker;
    volatile LONG dropTold;
    std::vector<InboxRecord> batch;
    std::vector<Pending> answers;

    DirectThread(const DirectThread&);
    DirectThread& operator=(const DirectThread&);
};
