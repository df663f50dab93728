/*
 * Reads mailslot datagrams on a thread of its own, decodes each into an InboxRecord, appends them
 * to the history in batches and queues them for the window. The loop runs until Stop sets
 * stopRequested; Record writes a batch and Hand moves it into waiting. The window's thread shares
 * waiting and announced under the lock, and TakeArrivals empties one and clears the other.
 */
#include "receiver_thread.h"

#include "datagram.h"
#include "inbox_ids.h"
#include "mailslot_server.h"
#include "visible_text.h"

namespace {

// Datagrams that follow each other closely are recorded together, with one
// write to the history, up to this many at a time.
const size_t MAX_BATCH = 256;
// Stop waits at most this long for the thread, which sees the stop flag only once the read it is
// in returns.
const DWORD STOP_BOUND_MS = 30000;

InboxRecord MakeRecord(const BYTE* data, DWORD size)
{
    InboxRecord record = {};
    GetLocalTime(&record.arrival);
    const DecodedDatagram datagram = DecodeDatagram(data, size);
    record.size = size;
    record.readable = datagram.kind == DATAGRAM_TEXT;
    // A text datagram shows its text made visible; any other kind shows the reason it could not be
    // read.
    record.text = record.readable ? MakeVisible(datagram.text) : UnreadableReason(datagram);
    return record;
}

} // namespace

ReceiverThread::ReceiverThread(HANDLE slot_, DWORD readTimeoutMs_, HistoryFile* history_, HWND window_)
    : slot(slot_), readTimeoutMs(readTimeoutMs_), history(history_), window(window_), thread(NULL), stopRequested(0),
      historyError(0), announced(false)
{
    InitializeCriticalSection(&lock);
}

ReceiverThread::~ReceiverThread()
{
    Stop();
    DeleteCriticalSection(&lock);
}

DWORD ReceiverThread::Start()
{
    thread = CreateThread(NULL, 0, Run, this, 0, NULL);
    return thread ? ERROR_SUCCESS : GetLastError();
}

void ReceiverThread::Stop()
{
    if (!thread)
        return;
    InterlockedExchange(&stopRequested, 1);
    WaitForSingleObject(thread, STOP_BOUND_MS);
    CloseHandle(thread);
    thread = NULL;
}

DWORD WINAPI ReceiverThread::Run(LPVOID self)
{
    static_cast<ReceiverThread*>(self)->ReadUntilStopped();
    return 0;
}

// While datagrams keep coming, reads do not wait: the batch grows until the
// mailslot is empty (or the batch is full) and is then recorded with one
// write. Once it is empty, reads wait again.
void ReceiverThread::ReadUntilStopped()
{
    std::vector<InboxRecord> batch;
    bool draining = false;
    while (InterlockedCompareExchange(&stopRequested, 0, 0) == 0) {
        DWORD size = 0;
        const DWORD error = ReadDatagram(slot, &buffer, &size);
        if (error == ERROR_SEM_TIMEOUT) {
            Record(&batch);
            if (draining)
                draining = !SetMailslotInfo(slot, readTimeoutMs);
            continue;
        }
        if (error != ERROR_SUCCESS) {
            Record(&batch);
            PostMessageW(window, WM_APP_RECEIVE_FAILED, error, 0);
            return;
        }
        batch.push_back(MakeRecord(buffer.data(), size));
        // A zero timeout makes the next read return ERROR_SEM_TIMEOUT at once when the mailslot is
        // empty, and that ends the batch.
        if (!draining)
            draining = SetMailslotInfo(slot, 0) != FALSE;
        // Without the zero timeout each datagram is recorded alone; with it, a batch is written
        // once it reaches 256 records.
        if (!draining || batch.size() >= MAX_BATCH)
            Record(&batch);
    }
    Record(&batch);
}

void ReceiverThread::Record(std::vector<InboxRecord>* batch)
{
    if (batch->empty())
        return;
    // Append's result is stored for HistoryError, so a later success clears an earlier failure.
    InterlockedExchange(&historyError, static_cast<LONG>(history->Append(*batch)));
    Hand(batch);
}

void ReceiverThread::Hand(std::vector<InboxRecord>* batch)
{
    EnterCriticalSection(&lock);
    waiting.insert(waiting.end(), batch->begin(), batch->end());
    // Only the first batch since the window last took its arrivals posts a message; later batches
    // just add to waiting.
    const bool announce = !announced;
    announced = true;
    LeaveCriticalSection(&lock);
    batch->clear();
    if (announce && !PostMessageW(window, WM_APP_ARRIVED, 0, 0)) {
        // Told with the next batch instead.
        EnterCriticalSection(&lock);
        announced = false;
        LeaveCriticalSection(&lock);
    }
}

void ReceiverThread::TakeArrivals(std::vector<InboxRecord>* records)
{
    records->clear();
    EnterCriticalSection(&lock);
    records->swap(waiting);
    announced = false;
    LeaveCriticalSection(&lock);
}

DWORD ReceiverThread::HistoryError() const
{
    // Comparing with 0 and writing 0 changes nothing, so this reads the error atomically.
    return static_cast<DWORD>(InterlockedCompareExchange(const_cast<volatile LONG*>(&historyError), 0, 0));
}
