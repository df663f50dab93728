#include "receiver_thread.h"

#include <new>

#include "delivery_policy.h"
#include "inbox_ids.h"
#include "mailslot_server.h"
#include "scoped_lock.h"

namespace {

// Datagrams that follow each other closely are recorded together, with one
// write to the history, up to this many at a time.
const size_t MAX_BATCH = 256;
// At the end, what is still in the mailslot is read; a writer that keeps
// writing cannot hold the end up beyond this many.
const size_t MAX_READ_AT_END = 4 * MAX_BATCH;
// After a failed read the next waits this long, so that a read that keeps
// failing does not take the processor.
const DWORD RETRY_READ_MS = 100;

} // namespace

ReceiverThread::ReceiverThread(DWORD readTimeoutMs_, HistoryStore* history_, HistoryKeeper* keeper_, HWND window_)
    : slot(INVALID_HANDLE_VALUE), readTimeoutMs(readTimeoutMs_), history(history_), keeper(keeper_), window(window_),
      requireSigned(false), unsignedDropped(0), dropTold(0), announced(false)
{
    InitializeCriticalSection(&lock);
}

ReceiverThread::~ReceiverThread()
{
    Stop(INFINITE);
    DeleteCriticalSection(&lock);
}

DWORD ReceiverThread::Start(HANDLE slot_)
{
    slot = slot_;
    DeliveryPolicy policy;
    ReadDeliveryPolicy(&policy);
    requireSigned = policy.requireSigned;
    return worker.Start(Run, this);
}

bool ReceiverThread::Stop(DWORD boundMs)
{
    return worker.Stop(boundMs);
}

DWORD WINAPI ReceiverThread::Run(LPVOID self)
{
    static_cast<ReceiverThread*>(self)->ReadUntilStopped();
    return 0;
}

// While datagrams keep coming, reads do not wait: the batch grows until the
// mailslot is empty (or the batch is full) and is then recorded with one
// write. Once it is empty, reads wait again. A failed read is tried again:
// only a mailslot that is gone ends receiving.
void ReceiverThread::ReadUntilStopped()
{
    std::vector<InboxRecord> batch;
    bool draining = false;
    while (!worker.StopRequested()) {
        const DWORD error = ReadOne(&batch);
        if (error == ERROR_SEM_TIMEOUT) {
            Record(&batch);
            if (draining)
                draining = !SetMailslotInfo(slot, readTimeoutMs);
            continue;
        }
        if (error != ERROR_SUCCESS) {
            Record(&batch);
            if (SlotIsGone()) {
                PostMessageW(window, WM_APP_RECEIVE_FAILED, error, 0);
                return;
            }
            Sleep(RETRY_READ_MS);
            continue;
        }
        if (!draining)
            draining = SetMailslotInfo(slot, 0) != FALSE;
        if (!draining || batch.size() >= MAX_BATCH)
            Record(&batch);
    }
    ReadWhatIsLeft(&batch);
    Record(&batch);
}

DWORD ReceiverThread::ReadOne(std::vector<InboxRecord>* batch)
{
    try {
        DWORD size = 0;
        const DWORD error = ReadDatagram(slot, &buffer, &size);
        if (error == ERROR_SUCCESS && requireSigned)
            DropUnsigned();
        else if (error == ERROR_SUCCESS)
            batch->push_back(DecodeRecord(buffer.data(), size));
        return error;
    } catch (const std::bad_alloc&) {
        // The datagram is lost; the next ones are read when memory is back.
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// The window hears of it with one posted message until it reads the count.
void ReceiverThread::DropUnsigned()
{
    InterlockedIncrement(&unsignedDropped);
    if (InterlockedExchange(&dropTold, 1) == 0 && !PostMessageW(window, WM_APP_DIRECT_DROPPED, 0, 0))
        InterlockedExchange(&dropTold, 0);
}

LONG ReceiverThread::UnsignedDropped()
{
    InterlockedExchange(&dropTold, 0);
    return InterlockedCompareExchange(&unsignedDropped, 0, 0);
}

bool ReceiverThread::SlotIsGone() const
{
    DWORD next = 0;
    return !GetMailslotInfo(slot, NULL, &next, NULL, NULL);
}

void ReceiverThread::ReadWhatIsLeft(std::vector<InboxRecord>* batch)
{
    if (!SetMailslotInfo(slot, 0))
        return;
    for (size_t count = 0; count < MAX_READ_AT_END; ++count) {
        if (ReadOne(batch) != ERROR_SUCCESS)
            return;
        if (batch->size() >= MAX_BATCH)
            Record(batch);
    }
}

// The history records them first; then each is made ready for the list here,
// so that the window only files them, however long the texts.
void ReceiverThread::Record(std::vector<InboxRecord>* batch, std::vector<RecordId>* ids)
{
    if (batch->empty())
        return;
    std::vector<ListedRecord> listed;
    try {
        std::vector<KeptRecord> kept;
        history->Add(*batch, &kept);
        listed.reserve(kept.size());
        for (const KeptRecord& record : kept) {
            if (ids)
                ids->push_back(record.id);
            listed.push_back(MakeListed(record));
        }
    } catch (const std::bad_alloc&) {
        // In the history, if not listed.
    }
    batch->clear();
    keeper->Wake();
    Hand(&listed);
}

void ReceiverThread::Keep(std::vector<InboxRecord>* batch, std::vector<RecordId>* ids)
{
    Record(batch, ids);
}

void ReceiverThread::Hand(std::vector<ListedRecord>* listed)
{
    if (listed->empty())
        return;
    bool announce = false;
    {
        ScopedLock hold(&lock);
        try {
            for (ListedRecord& record : *listed)
                waiting.push_back(std::move(record));
        } catch (const std::bad_alloc&) {
            // In the history, if not listed.
        }
        announce = !announced;
        announced = true;
    }
    listed->clear();
    if (announce && !PostMessageW(window, WM_APP_ARRIVED, 0, 0)) {
        // Told with the next batch instead.
        ScopedLock hold(&lock);
        announced = false;
    }
}

void ReceiverThread::TakeArrivals(std::vector<ListedRecord>* records)
{
    records->clear();
    ScopedLock hold(&lock);
    records->swap(waiting);
    announced = false;
}
