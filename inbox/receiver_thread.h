// The thread that reads the mailslot: each datagram is decoded, recorded in
// the history and then handed to the window, which is told with one posted
// message however many are waiting, so that a flood cannot fill its queue.
#pragma once

#include <windows.h>

#include <vector>

#include "history_file.h"
#include "inbox_record.h"

class ReceiverThread {
public:
    // `readTimeoutMs` is the mailslot's own read timeout, put back whenever
    // the thread has emptied it.
    ReceiverThread(HANDLE slot, DWORD readTimeoutMs, HistoryFile* history, HWND window);
    ~ReceiverThread();

    DWORD Start();
    // Asks the thread to end after the read it is in, and waits for it.
    void Stop();

    // On the window's thread: every record that arrived since the last call.
    void TakeArrivals(std::vector<InboxRecord>* records);
    // The last failed history write's error, 0 when the last one succeeded.
    DWORD HistoryError() const;

private:
    static DWORD WINAPI Run(LPVOID self);
    void ReadUntilStopped();
    void Record(std::vector<InboxRecord>* batch);
    void Hand(std::vector<InboxRecord>* batch);

    HANDLE slot;
    DWORD readTimeoutMs;
    HistoryFile* history;
    HWND window;
    HANDLE thread;
    volatile LONG stopRequested;
    volatile LONG historyError;
    std::vector<BYTE> buffer;

    CRITICAL_SECTION lock;
    std::vector<InboxRecord> waiting;
    bool announced;

    ReceiverThread(const ReceiverThread&);
    ReceiverThread& operator=(const ReceiverThread&);
};
