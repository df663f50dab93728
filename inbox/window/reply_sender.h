// Replies sent from the inbox to the computer a direct text came from, one
// after the other on a thread of their own, so that the window never waits
// for a receipt. Each goes the way the plug-in sends a text directly
// (SendDirect: the same datagram, retries and receipt) to the address the
// text came from, on the port of the delivery policy. A new reply is kept as
// an outgoing record and listed with the arrivals (through the receiver)
// before it is sent; once its fate is known the history is told, and the
// window with WM_APP_REPLY_DONE.
#pragma once

#include <windows.h>

#include <deque>
#include <string>
#include <vector>

#include "history_store.h"
#include "inbox_record.h"

class ReceiverThread;

// What became of one reply.
struct ReplyDone {
    RecordId id;
    ReplyOutcome outcome;
    DWORD error;   // why it was not sent; 0 otherwise
};

class ReplySender {
public:
    ReplySender(HistoryStore* history, ReceiverThread* receiver, HWND window);
    ~ReplySender();

    // The reply `text` to whoever sent `to` (a direct text), as a new
    // outgoing record. The thread is started with the first reply.
    DWORD Send(const InboxRecord& to, const std::wstring& text);
    // The reply `reply` (an outgoing record) once more, as the same record.
    DWORD SendAgain(const KeptRecord& reply);
    // Asks the thread to end after the reply it is sending; true once it has
    // ended, false when it is still busy after `boundMs`. Replies not yet
    // begun are dropped.
    bool Stop(DWORD boundMs);

    // On the window's thread, after WM_APP_REPLY_DONE: what became of the
    // replies sent since the last call.
    void TakeDone(std::vector<ReplyDone>* done);

private:
    struct Job {
        RecordId id;         // 0: a new reply, kept before it is sent
        InboxRecord record;  // the outgoing record
    };

    static DWORD WINAPI Run(LPVOID self);
    void Serve();
    bool Take(Job* job);
    DWORD Queue(const Job& job);
    RecordId KeepNew(const InboxRecord& record);
    ReplyDone SendOne(RecordId id, const InboxRecord& record);
    void Tell(const ReplyDone& done);

    HistoryStore* history;
    ReceiverThread* receiver;
    HWND window;
    HANDLE thread;
    HANDLE wake;
    volatile LONG stopRequested;
    CRITICAL_SECTION lock;
    std::deque<Job> jobs;
    std::vector<ReplyDone> finished;
    bool announced;

    ReplySender(const ReplySender&);
    ReplySender& operator=(const ReplySender&);
};

// The outgoing record of a reply `text` to the sender of `to`, sent now.
InboxRecord ReplyRecord(const InboxRecord& to, const std::wstring& text);

// Whether `record` can be answered: a direct text that came with an address.
bool CanReplyTo(const InboxRecord& record);
// Whether `record` is a reply that got no receipt, to be sent again.
bool CanSendAgain(const InboxRecord& record);

// The bytes of UTF-8 a reply's text takes; a reply takes at most what the
// plug-in sends of a selection, MAX_COMMAND_TEXT (text_message.h).
size_t ReplyBytes(const std::wstring& text);
bool ReplyFits(size_t bytes);
