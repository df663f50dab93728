/*
 * Shared tools for the inbox benchmarks. ProbeUntilDone times WM_NULL round trips to a window
 * while it waits for a condition, and CheckedEvery can limit how often that condition runs.
 * PlainLoop runs a bare DefWindowProc window on its own thread as the comparison target. The wait
 * functions poll for the shown inbox window and its list's item count, and the history helpers
 * clear, fill and read back a history database through HistoryStore and StoredRecords.
 */
#include "inbox_probe.h"

#include <commctrl.h>

#include "figures.h"
#include "file_bytes.h"
#include "history_store.h"
#include "inbox_ids.h"
#include "message_window.h"
#include "stored_history.h"
#include "worst_case_text.h"

namespace {

const DWORD POLL_MS = 20;
// How long PlainLoop's constructor waits for its window, and its destructor waits for the thread
// to end.
const DWORD LOOP_BOUND_MS = 30000;
// Records are written this many to a transaction.
const size_t WRITE_BATCH = 1000;

LRESULT CALLBACK PlainLoopProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

// Each round logs its delay before anything else, so a timed-out ask is logged too. The bound is
// checked before done(), so a condition that first holds after the bound still yields false.
bool ProbeUntilDone(HWND target, const std::function<bool()>& done, DWORD boundMs, std::vector<double>* delays)
{
    const LONGLONG started = Stopwatch::Now();
    for (;;) {
        const LONGLONG asked = Stopwatch::Now();
        DWORD_PTR result = 0;
        const bool answered =
            SendMessageTimeoutW(target, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, PROBE_SEND_BOUND_MS, &result) != 0;
        const LONGLONG now = Stopwatch::Now();
        delays->push_back(Stopwatch::Between(asked, now));
        // Stopwatch::Between counts microseconds, so boundMs is scaled to match: 5000 ms becomes
        // 5,000,000.
        if (!answered || Stopwatch::Between(started, now) > boundMs * 1000.0)
            return false;
        if (done())
            return true;
    }
}

std::function<bool()> CheckedEvery(DWORD intervalMs, const std::function<bool()>& condition)
{
    // Starting one interval back makes the first call check at once: with intervalMs 500 and tick
    // 10000, lookedAt is 9500, and 10000 - 9500 is not below 500.
    DWORD lookedAt = GetTickCount() - intervalMs;
    return [intervalMs, condition, lookedAt]() mutable {
        if (GetTickCount() - lookedAt < intervalMs)
            return false;
        lookedAt = GetTickCount();
        return condition();
    };
}

// Waits until Run has created the window or LOOP_BOUND_MS passes, so Window() may still be NULL
// afterwards.
PlainLoop::PlainLoop() : ready(CreateEventW(NULL, TRUE, FALSE, NULL)), thread(NULL), window(NULL)
{
    if (!ready)
        return;
    thread = CreateThread(NULL, 0, Run, this, 0, NULL);
    if (thread)
        WaitForSingleObject(ready, LOOP_BOUND_MS);
}

PlainLoop::~PlainLoop()
{
    if (thread) {
        // WM_QUIT posted to the window lands in its thread's queue and ends Run's GetMessageW
        // loop.
        if (window)
            PostMessageW(window, WM_QUIT, 0, 0);
        WaitForSingleObject(thread, LOOP_BOUND_MS);
        CloseHandle(thread);
    }
    if (ready)
        CloseHandle(ready);
}

DWORD WINAPI PlainLoop::Run(LPVOID parameter)
{
    PlainLoop* loop = static_cast<PlainLoop*>(parameter);
    loop->window = CreateMessageWindow(L"ScrivletBenchPlainLoop", PlainLoopProc);
    // Set only after window is stored, so the constructor sees it; when creation failed, the loop
    // below is skipped and the thread ends.
    SetEvent(loop->ready);
    MSG message;
    while (loop->window && GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

HWND WaitForInboxWindow(DWORD boundMs)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < boundMs) {
        HWND window = FindWindowW(INBOX_WINDOW_CLASS, NULL);
        if (window && IsWindowVisible(window))
            return window;
        Sleep(POLL_MS);
    }
    return NULL;
}

bool WaitForListCount(HWND window, int count, DWORD boundMs)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < boundMs) {
        // Waited on even while the window is busy: it has not pumped its
        // messages yet while it lists a whole history on its start.
        DWORD_PTR items = 0;
        // A send that fails or times out ends the whole wait with false rather than polling again.
        if (!SendMessageTimeoutW(GetDlgItem(window, IDC_LIST), LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL,
                                 PROBE_SEND_BOUND_MS, &items))
            return false;
        if (static_cast<int>(items) == count)
            return true;
        Sleep(POLL_MS);
    }
    return false;
}

std::wstring TempFolder()
{
    wchar_t folder[MAX_PATH + 1] = L"";
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // GetTempPathW returns 0 on failure and more than the buffer size when the path does not fit;
    // both cases fall back to the current folder.
    return length > 0 && length <= MAX_PATH ? folder : L".\\";
}

DWORD AddWorstCaseRecords(HistoryStore* store, int count)
{
    std::vector<InboxRecord> batch;
    std::vector<KeptRecord> kept;
    DWORD error = ERROR_SUCCESS;
    for (int i = 0; error == ERROR_SUCCESS && i < count; ++i) {
        batch.push_back(WorstCaseRecord(i));
        // Flushes every WRITE_BATCH records and once more at the end: 2500 records go as 1000,
        // 1000 and 500.
        if (batch.size() >= WRITE_BATCH || i + 1 == count) {
            store->Add(batch, &kept);
            // The error is read from the store's state after each batch; a failing batch ends the
            // loop and its error is returned.
            error = store->State().writeError;
            batch.clear();
        }
    }
    return error;
}

DWORD WriteWorstCaseHistory(const std::wstring& path, int count)
{
    RemoveStoredHistory(path);
    HistoryStore store;
    HistoryOpening opening = {};
    const DWORD error = store.Open(path, &opening);
    // The first failing step's error is returned, and search forms are made only once every record
    // is added.
    DWORD added = error == ERROR_SUCCESS ? AddWorstCaseRecords(&store, count) : error;
    return added == ERROR_SUCCESS ? MakeAllSearchForms(&store) : added;
}

std::vector<InboxRecord> HistoryRecords(const std::wstring& path)
{
    std::vector<InboxRecord> records;
    for (const KeptRecord& kept : StoredRecords(path))
        records.push_back(kept.record);
    return records;
}
