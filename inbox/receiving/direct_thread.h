// The thread that serves Scrivlet's UDP port beside the mailslot. Each text
// is decoded as a mailslot datagram is, kept with the mailslot's arrivals,
// and answered with its receipt only once the history has it written and on
// the disk: a text that waits in memory (the database held or busy) is
// answered when it is written, and never if it is let go meanwhile. A repeat
// is not kept again; it is answered again once its first is written, and
// never when its first went without being written (let go or deleted while
// it waited): no receipt for a text that is not on the disk. The
// window hears of dropped datagrams with one posted message at a time.
#pragma once

#include <windows.h>

#include <deque>
#include <map>
#include <set>
#include <vector>

#include "direct_server.h"
#include "history_store.h"
#include "inbox_record.h"
#include "worker_thread.h"
#include "receiver_thread.h"

class DirectThread {
public:
    // `server` is open; `receiver` keeps what arrives in `history`.
    DirectThread(DirectServer* server, ReceiverThread* receiver, const HistoryStore* history, HWND window);
    ~DirectThread();

    DWORD Start();
    // Asks the thread to keep and answer what it holds and end; false when
    // it is still busy after `boundMs`. Texts still waiting to be written
    // are not answered by it.
    bool Stop(DWORD boundMs);
    // Once Stop has ended the thread and what waited is written (the end of
    // the session): the receipts of the texts written since, through the
    // port, which is still open.
    void AnswerWrittenAfterStop();

    // On the window's thread, after WM_APP_DIRECT_DROPPED: the counts now.
    DirectCounts Counts();

private:
    struct Pending {
        DirectReply reply;
        ReceiptStatus status;
        DuplicateKey text;    // as the server knows its repeats
    };

    static DWORD WINAPI Run(LPVOID self);
    void ReceiveUntilStopped();
    DWORD ReceiveTimeout() const;
    void Take(const DirectArrival& arrival);
    void KeepAndAnswer();
    bool FirstUnwritten(const Pending& repeat) const;
    bool FirstGone(const Pending& repeat) const;
    void RememberGone(const DuplicateKey& text);
    void AwaitWrite(RecordId id, const Pending& pending);
    void AnswerWritten();
    void Forget(std::map<RecordId, Pending>::iterator unanswered);
    void TellOfDrop();

    DirectServer* server;
    ReceiverThread* receiver;
    const HistoryStore* history;
    HWND window;
    WorkerThread worker;
    volatile LONG dropTold;
    std::vector<InboxRecord> batch;
    std::vector<Pending> receipts;    // one for each text of `batch`, in its order
    std::vector<Pending> repeats;     // answered with the batch, unless their first still waits
    std::map<RecordId, Pending> unwritten;            // kept but waiting, by provisional id: oldest first
    std::map<DuplicateKey, RecordId> unwrittenTexts;  // the same, by text
    std::set<DuplicateKey> goneTexts;                 // went without being written: never answered
    std::deque<DuplicateKey> goneOrder;               // the same, oldest first, to bound them

    DirectThread(const DirectThread&);
    DirectThread& operator=(const DirectThread&);
};
