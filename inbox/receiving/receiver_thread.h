// The thread that reads the mailslot: each datagram is decoded, handed to the
// history (which records it, or keeps it waiting), made ready for the list
// (its search form) and then handed to the window,
// which is told with one posted message however many are waiting, so that a
// flood cannot fill its queue.
#pragma once

#include <windows.h>

#include <vector>

#include "history_store.h"
#include "history_keeper.h"
#include "inbox_record.h"
#include "worker_thread.h"
#include "record_list.h"

class ReceiverThread {
public:
    // `readTimeoutMs` is the mailslot's own read timeout, put back whenever
    // the thread has emptied it.
    ReceiverThread(DWORD readTimeoutMs, HistoryStore* history, HistoryKeeper* keeper, HWND window);
    ~ReceiverThread();

    // Reads `slot` from now on: the mailslot may be served only later, once
    // another program that served it first lets go of it.
    DWORD Start(HANDLE slot);
    // Asks the thread to read what is still in the mailslot, hand it on and
    // end. True once it has ended; false when it is still busy after `boundMs`
    // (then nothing it uses may be freed).
    bool Stop(DWORD boundMs);

    // From another thread (the direct one, the replies' sender): records
    // `batch` as the mailslot's arrivals are recorded, and hands it to the
    // window with them. `batch` is emptied; `ids`, when given, gets the
    // ids its records were given: the history's for those written, a
    // provisional one for those that wait.
    void Keep(std::vector<InboxRecord>* batch, std::vector<RecordId>* ids = NULL);

    // On the window's thread: every record that arrived since the last call.
    void TakeArrivals(std::vector<ListedRecord>* records);
    // On the window's thread, after WM_APP_DIRECT_DROPPED: the mailslot's
    // datagrams dropped so far under RequireSigned.
    LONG UnsignedDropped();

private:
    static DWORD WINAPI Run(LPVOID self);
    void ReadUntilStopped();
    DWORD ReadOne(std::vector<InboxRecord>* batch);
    bool SlotIsGone() const;
    void DropUnsigned();
    void ReadWhatIsLeft(std::vector<InboxRecord>* batch);
    void Record(std::vector<InboxRecord>* batch, std::vector<RecordId>* ids = NULL);
    void Hand(std::vector<ListedRecord>* listed);

    HANDLE slot;
    DWORD readTimeoutMs;
    HistoryStore* history;
    HistoryKeeper* keeper;
    HWND window;
    WorkerThread worker;
    std::vector<BYTE> buffer;
    bool requireSigned;              // read from the policy at Start
    volatile LONG unsignedDropped;
    volatile LONG dropTold;

    CRITICAL_SECTION lock;
    std::vector<ListedRecord> waiting;
    bool announced;

    ReceiverThread(const ReceiverThread&);
    ReceiverThread& operator=(const ReceiverThread&);
};
