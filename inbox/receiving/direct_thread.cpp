#include "direct_thread.h"

#include <new>

#include "inbox_ids.h"

namespace {

// A receive gives up after this long, so that the thread notices Stop.
const DWORD RECEIVE_SLICE_MS = 250;
// While kept texts wait to be written, the history is asked this often
// whether they are, so that their receipts follow the write closely.
const DWORD UNWRITTEN_CHECK_MS = 20;
// Texts that follow each other closely are kept together, with one write to
// the history, and answered after it, up to this many at a time.
const size_t MAX_BATCH = 256;
// Texts waiting to be written beyond this many: the oldest of them is no
// longer answered (the history lets go of them beyond its own bound).
const size_t MAX_UNWRITTEN = MAX_WAITING_RECORDS;
// Texts that went without being written are remembered up to this many, so
// that their repeats are never answered (the server's table of repeats keeps
// them from being kept again for as long).
const size_t MAX_GONE = MAX_WAITING_RECORDS;
// After a failed receive the next waits this long, so that one that keeps
// failing does not take the processor.
const DWORD RETRY_RECEIVE_MS = 100;

SenderTrust TrustOf(const DirectArrival& arrival)
{
    if (!arrival.isSigned)
        return TRUST_UNSIGNED;
    switch (arrival.verdict) {
    case PIN_VERIFIED:
        return TRUST_VERIFIED;
    case PIN_KEY_CHANGED:
        return TRUST_KEY_CHANGED;
    case PIN_NEW_SENDER:
        break;
    }
    return TRUST_NEW_SENDER;
}

InboxRecord RecordOf(const DirectArrival& arrival)
{
    InboxRecord record = arrival.isSigned ? DecodeSignedRecord(arrival.text, arrival.textSize, arrival.reply.limit)
                                          : DecodeRecord(arrival.message, arrival.messageSize);
    record.origin = ORIGIN_DIRECT;
    record.senderComputer = arrival.computer;
    record.senderUser = arrival.user;
    record.senderAddress = arrival.reply.address;
    record.trust = TrustOf(arrival);
    if (arrival.isSigned)
        record.senderKey.assign(reinterpret_cast<const char*>(arrival.senderKey.bytes), PUBLIC_KEY_SIZE);
    return record;
}

} // namespace

DirectThread::DirectThread(DirectServer* server_, ReceiverThread* receiver_, const HistoryStore* history_,
                           HWND window_)
    : server(server_), receiver(receiver_), history(history_), window(window_), dropTold(0)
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

void DirectThread::AnswerWrittenAfterStop()
{
    AnswerWritten();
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
        const DWORD error = server->Receive(ReceiveTimeout(), &arrival);
        if (error == ERROR_SUCCESS) {
            Take(arrival);
            if (receipts.size() + repeats.size() >= MAX_BATCH)
                KeepAndAnswer();
            continue;
        }
        if (error == ERROR_INVALID_DATA) {
            TellOfDrop();
            continue;
        }
        // A probe, answered already.
        if (error == ERROR_NO_DATA)
            continue;
        KeepAndAnswer();
        if (error != ERROR_SEM_TIMEOUT)
            Sleep(RETRY_RECEIVE_MS);
    }
    KeepAndAnswer();
}

DWORD DirectThread::ReceiveTimeout() const
{
    if (!receipts.empty() || !repeats.empty())
        return 0;
    return unwritten.empty() ? RECEIVE_SLICE_MS : UNWRITTEN_CHECK_MS;
}

void DirectThread::Take(const DirectArrival& arrival)
{
    bool answered = false;
    try {
        const InboxRecord record = RecordOf(arrival);
        const Pending pending = {arrival.reply, record.readable ? RECEIPT_KEPT_TEXT : RECEIPT_KEPT_UNREADABLE,
                                 arrival.known};
        if (arrival.repeat) {
            repeats.push_back(pending);
            return;
        }
        receipts.push_back(pending);
        answered = true;
        batch.push_back(record);
    } catch (const std::bad_alloc&) {
        // Neither kept nor answered: the sender tries again.
        if (answered)
            receipts.pop_back();
    }
}

// A text written (flushed) now is answered now; one that waits, once it is
// written. A repeat is answered unless its first still waits.
void DirectThread::KeepAndAnswer()
{
    std::vector<RecordId> ids;
    if (!batch.empty())
        receiver->Keep(&batch, &ids);
    // A text the history could not number (memory short) is not answered.
    for (size_t k = 0; k < receipts.size() && k < ids.size(); ++k) {
        if (IsProvisional(ids[k]))
            AwaitWrite(ids[k], receipts[k]);
        else
            server->Answer(receipts[k].reply, receipts[k].status);
    }
    receipts.clear();
    AnswerWritten();
    for (const Pending& repeat : repeats) {
        if (!FirstUnwritten(repeat) && !FirstGone(repeat))
            server->Answer(repeat.reply, repeat.status);
    }
    repeats.clear();
}

bool DirectThread::FirstUnwritten(const Pending& repeat) const
{
    try {
        return unwrittenTexts.find(repeat.text) != unwrittenTexts.end();
    } catch (const std::bad_alloc&) {
        return true;
    }
}

bool DirectThread::FirstGone(const Pending& repeat) const
{
    return goneTexts.find(repeat.text) != goneTexts.end();
}

void DirectThread::RememberGone(const DuplicateKey& text)
{
    try {
        if (goneTexts.insert(text).second)
            goneOrder.push_back(text);
    } catch (const std::bad_alloc&) {
        // Its repeat may be answered.
        return;
    }
    while (goneOrder.size() > MAX_GONE) {
        goneTexts.erase(goneOrder.front());
        goneOrder.pop_front();
    }
}

void DirectThread::AwaitWrite(RecordId id, const Pending& pending)
{
    try {
        unwritten[id] = pending;
        unwrittenTexts[pending.text] = id;
    } catch (const std::bad_alloc&) {
        // Not answered; nor is its repeat while it is still listed as waiting.
        return;
    }
    if (unwritten.size() > MAX_UNWRITTEN) {
        RememberGone(unwritten.begin()->second.text);
        Forget(unwritten.begin());
    }
}

// Oldest first, as the history writes them; one let go or deleted meanwhile
// is never answered.
void DirectThread::AnswerWritten()
{
    while (!unwritten.empty()) {
        const std::map<RecordId, Pending>::iterator oldest = unwritten.begin();
        RecordId written = 0;
        const RecordFate fate = history->Fate(oldest->first, &written);
        if (fate == RECORD_WAITING)
            return;
        if (fate == RECORD_WRITTEN)
            server->Answer(oldest->second.reply, oldest->second.status);
        else
            RememberGone(oldest->second.text);
        Forget(oldest);
    }
}

void DirectThread::Forget(std::map<RecordId, Pending>::iterator unanswered)
{
    try {
        unwrittenTexts.erase(unanswered->second.text);
    } catch (const std::bad_alloc&) {
        // Its repeats stay unanswered.
    }
    unwritten.erase(unanswered);
}

void DirectThread::TellOfDrop()
{
    if (InterlockedExchange(&dropTold, 1) == 0 && !PostMessageW(window, WM_APP_DIRECT_DROPPED, 0, 0))
        InterlockedExchange(&dropTold, 0);
}
