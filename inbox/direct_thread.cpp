#include "direct_thread.h"

#include <new>

#include "inbox_ids.h"

namespace {

// A receive gives up after this long, so that the thread notices Stop.
const DWORD RECEIVE_SLICE_MS = 250;
// Texts that follow each other closely are kept together, with one write to
// the history, and answered after it, up to this many at a time.
const size_t MAX_BATCH = 256;
// After a failed receive the next waits this long, so that one that keeps
// failing does not take the processor.
const DWORD RETRY_RECEIVE_MS = 100;

} // namespace

DirectThread::DirectThread(DirectServer* server_, ReceiverThread* receiver_, HWND window_)
    : server(server_), receiver(receiver_), window(window_), dropTold(0)
{
}

DirectThread::~DirectThread()
{
    Stop(INFINITE);
}

DWORD DirectThread::Start()
{
    return worker.Start(Run, this);
}

bool DirectThread::Stop(DWORD boundMs)
{
    return worker.Stop(boundMs);
}

DirectCounts DirectThread::Counts()
{
    InterlockedExchange(&dropTold, 0);
    return server->Counts();
}

DWORD WINAPI DirectThread::Run(LPVOID self)
{
    static_cast<DirectThread*>(self)->ReceiveUntilStopped();
    return 0;
}

// While datagrams keep coming, receives do not wait: the batch grows until
// none is waiting (or it is full), then it is kept with one write and its
// receipts go out.
void DirectThread::ReceiveUntilStopped()
{
    while (!worker.StopRequested()) {
        DirectArrival arrival;
        const DWORD error = server->Receive(answers.empty() ? RECEIVE_SLICE_MS : 0, &arrival);
        if (error == ERROR_SUCCESS) {
            Take(arrival);
            if (answers.size() >= MAX_BATCH)
                KeepAndAnswer();
            continue;
        }
        if (error == ERROR_INVALID_DATA) {
            TellOfDrop();
            continue;
        }
        KeepAndAnswer();
        if (error != ERROR_SEM_TIMEOUT)
            Sleep(RETRY_RECEIVE_MS);
    }
    KeepAndAnswer();
}

void DirectThread::Take(const DirectArrival& arrival)
{
    bool answered = false;
    try {
        InboxRecord record = DecodeRecord(arrival.message, arrival.messageSize);
        const Pending pending = {arrival.reply, record.readable ? RECEIPT_KEPT_TEXT : RECEIPT_KEPT_UNREADABLE};
        answers.push_back(pending);
        answered = true;
        if (arrival.repeat)
            return;
        record.origin = ORIGIN_DIRECT;
        record.senderComputer = arrival.computer;
        record.senderUser = arrival.user;
        record.senderAddress = arrival.reply.address;
        batch.push_back(record);
    } catch (const std::bad_alloc&) {
        // Neither kept nor answered: the sender tries again.
        if (answered)
            answers.pop_back();
    }
}

void DirectThread::KeepAndAnswer()
{
    if (!batch.empty())
        receiver->Keep(&batch);
    for (const Pending& pending : answers)
        server->Answer(pending.reply, pending.status);
    answers.clear();
}

void DirectThread::TellOfDrop()
{
    if (InterlockedExchange(&dropTold, 1) == 0 && !PostMessageW(window, WM_APP_DIRECT_DROPPED, 0, 0))
        InterlockedExchange(&dropTold, 0);
}
