#include "receiver_thread.h"

#include "datagram.h"
#include "inbox_ids.h"
#include "mailslot_server.h"

namespace {

// Datagrams already waiting are read and recorded together, with one write
// to the history, up to this many at a time.
const DWORD MAX_BATCH = 256;
const DWORD STOP_BOUND_MS = 30000;

InboxRecord MakeRecord(const BYTE* data, DWORD size)
{
    InboxRecord record = {};
    GetLocalTime(&record.arrival);
    const DecodedDatagram datagram = DecodeDatagram(data, size);
    record.size = size;
    record.readable = datagram.kind == DATAGRAM_TEXT;
    record.text = record.readable ? datagram.text : UnreadableReason(datagram);
    return record;
}

} // namespace

ReceiverThread::ReceiverThread(HANDLE slot_, HistoryFile* history_, HWND window_)
    : slot(slot_), history(history_), window(window_), thread(NULL), stopRequested(0), historyError(0),
      announced(false)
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

void ReceiverThread::ReadUntilStopped()
{
    std::vector<InboxRecord> batch;
    while (InterlockedCompareExchange(&stopRequested, 0, 0) == 0) {
        DWORD size = 0;
        const DWORD error = ReadDatagram(slot, &buffer, &size);
        if (error == ERROR_SEM_TIMEOUT)
            continue;
        if (error != ERROR_SUCCESS) {
            PostMessageW(window, WM_APP_RECEIVE_FAILED, error, 0);
            return;
        }
        batch.push_back(MakeRecord(buffer.data(), size));
        ReadWaiting(&batch);
        InterlockedExchange(&historyError, static_cast<LONG>(history->Append(batch)));
        Hand(&batch);
    }
}

void ReceiverThread::ReadWaiting(std::vector<InboxRecord>* batch)
{
    for (DWORD waitingNow = WaitingDatagrams(slot); waitingNow > 0 && batch->size() < MAX_BATCH; --waitingNow) {
        DWORD size = 0;
        if (ReadDatagram(slot, &buffer, &size) != ERROR_SUCCESS)
            return;
        batch->push_back(MakeRecord(buffer.data(), size));
    }
}

void ReceiverThread::Hand(std::vector<InboxRecord>* batch)
{
    EnterCriticalSection(&lock);
    waiting.insert(waiting.end(), batch->begin(), batch->end());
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
    return static_cast<DWORD>(InterlockedCompareExchange(const_cast<volatile LONG*>(&historyError), 0, 0));
}
