#include "history_keeper.h"

#include <new>

#include "history_export.h"
#include "inbox_ids.h"
#include "scoped_lock.h"
#include "sqlite_calls.h"

namespace {

// Records that could not be written are tried again this often (and with
// every arrival).
const DWORD RETRY_INTERVAL_MS = 2000;
// The window is given this long to let go of the database before a mending.
const DWORD LET_GO_BOUND_MS = 5000;
// A mending that failed (the file held) copies the whole history when tried
// again: not sooner than this.
const DWORD MEND_RETRY_INTERVAL_MS = 60000;

// Records not yet written, or deletions not yet carried out.
bool Outstanding(const HistoryState& state)
{
    return state.waiting > 0 || state.pendingEdits > 0;
}

bool IsEdit(HistoryWork work)
{
    return work == HISTORY_DELETE || work == HISTORY_CLEAR;
}

} // namespace

HistoryKeeper::HistoryKeeper(HistoryStore* history_, HWND window_)
    : history(history_), window(window_), thread(NULL), wake(CreateEventW(NULL, FALSE, FALSE, NULL)),
      stopRequested(0), ending(0), told(history_->State()), compactionFailed(false), compactionFailedAt(0),
      mendFailed(ERROR_SUCCESS), mendFailedAt(0), lastMend(), lastUnread(0), imported(0)
{
    InitializeCriticalSection(&lock);
}

HistoryKeeper::~HistoryKeeper()
{
    Stop(INFINITE);
    if (wake)
        CloseHandle(wake);
    DeleteCriticalSection(&lock);
}

DWORD HistoryKeeper::Start()
{
    if (!wake)
        return GetLastError();
    thread = CreateThread(NULL, 0, Run, this, 0, NULL);
    return thread ? ERROR_SUCCESS : GetLastError();
}

bool HistoryKeeper::Stop(DWORD boundMs)
{
    if (!thread)
        return true;
    InterlockedExchange(&stopRequested, 1);
    SetEvent(wake);
    if (WaitForSingleObject(thread, boundMs) != WAIT_OBJECT_0)
        return false;
    CloseHandle(thread);
    thread = NULL;
    return true;
}

bool HistoryKeeper::EndSession(DWORD boundMs)
{
    InterlockedExchange(&ending, 1);
    if (thread)
        return Stop(boundMs);
    // No thread (it could not start, or has ended): the caller's thread does it.
    Finish();
    return true;
}

bool HistoryKeeper::Ending() const
{
    return ending != 0;
}

void HistoryKeeper::Delete(RecordId id)
{
    Queue(Request{HISTORY_DELETE, id, 0, std::wstring()});
}

void HistoryKeeper::ClearThrough(RecordId id, RecordId alsoThrough)
{
    Queue(Request{HISTORY_CLEAR, id, alsoThrough, std::wstring()});
}

void HistoryKeeper::SaveAsText(const std::wstring& path)
{
    Queue(Request{HISTORY_SAVE_AS_TEXT, 0, 0, path});
}

void HistoryKeeper::Wake()
{
    SetEvent(wake);
}

void HistoryKeeper::Mend()
{
    Queue(Request{HISTORY_MEND, 0, 0, std::wstring()});
}

HistoryMend HistoryKeeper::TakeMend()
{
    ScopedLock hold(&lock);
    const HistoryMend mend = lastMend;
    lastMend = HistoryMend();
    return mend;
}

size_t HistoryKeeper::LastUnread() const
{
    ScopedLock hold(&lock);
    return lastUnread;
}

size_t HistoryKeeper::Imported() const
{
    ScopedLock hold(&lock);
    return imported;
}

void HistoryKeeper::Queue(const Request& request)
{
    bool queued = false;
    {
        ScopedLock hold(&lock);
        try {
            requests.push_back(request);
            queued = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (queued)
        SetEvent(wake);
    else
        PostMessageW(window, WM_APP_HISTORY_DONE, request.work, ERROR_NOT_ENOUGH_MEMORY);
}

DWORD WINAPI HistoryKeeper::Run(LPVOID self)
{
    static_cast<HistoryKeeper*>(self)->Serve();
    return 0;
}

void HistoryKeeper::Serve()
{
    while (InterlockedCompareExchange(&stopRequested, 0, 0) == 0) {
        Request request = {};
        while (!Ending() && Take(&request))
            Do(request);
        if (Ending())
            break;
        if (history->NeedsCompaction() && (!compactionFailed || GetTickCount() - compactionFailedAt >= RETRY_INTERVAL_MS))
            Do(Request{HISTORY_COMPACT, 0, 0, std::wstring()});
        // Arrivals that came during this thread's own long edit are written now.
        if (Outstanding(history->State()) || history->HasArrivals())
            history->WriteWaiting();
        // A write that finds damage would fail again and again.
        if (IsDamage(history->State().writeError))
            Do(Request{HISTORY_MEND, 0, 0, std::wstring()});
        TellStateIfChanged();
        // The old history and the search forms a piece at a time, between the other work.
        const bool importing = ImportStep();
        const DWORD formed = history->MakeSearchForms();
        // What a Clear all set aside, a step at a time, after everything else.
        const DWORD dropped = Outstanding(history->State()) ? ERROR_SUCCESS : history->DropClearedStep();
        if (IsDamage(formed) || IsDamage(dropped))
            Do(Request{HISTORY_MEND, 0, 0, std::wstring()});
        const bool more = importing || formed == ERROR_MORE_DATA || dropped == ERROR_MORE_DATA;
        WaitForSingleObject(wake, more ? 0 : Outstanding(history->State()) ? RETRY_INTERVAL_MS : INFINITE);
    }
    Finish();
}

// What the window asked for before the end is still done; at the end of the
// session only the edits, after what waits is written on its own: a long
// Clear all cut short by the end cannot take the texts with it.
void HistoryKeeper::Finish()
{
    if (Ending())
        history->WriteArrivals();
    Request request = {};
    while (Take(&request)) {
        if (!Ending() || IsEdit(request.work))
            Do(request);
    }
    history->WriteWaiting();
}

bool HistoryKeeper::Take(Request* request)
{
    ScopedLock hold(&lock);
    if (requests.empty())
        return false;
    *request = requests.front();
    requests.pop_front();
    return true;
}

void HistoryKeeper::Do(const Request& request)
{
    DWORD error = ERROR_SUCCESS;
    try {
        if (request.work == HISTORY_DELETE)
            error = history->Delete(request.id);
        else if (request.work == HISTORY_CLEAR)
            error = history->ClearThrough(request.id, request.alsoThrough);
        else if (request.work == HISTORY_SAVE_AS_TEXT)
            error = SaveAsTextNow(request.path);
        else if (request.work == HISTORY_MEND)
            error = MendNow();
        else
            error = history->Compact(&ending);
    } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (request.work == HISTORY_COMPACT) {
        // A file that cannot be rewritten now is not copied again at every arrival.
        compactionFailed = error != ERROR_SUCCESS;
        compactionFailedAt = GetTickCount();
    }
    PostMessageW(window, WM_APP_HISTORY_DONE, request.work, error);
    // What the work found damaged (a save passes over it) is mended before the next work.
    const bool damaged = IsDamage(error) || (request.work == HISTORY_SAVE_AS_TEXT && error == ERROR_SUCCESS && LastUnread() > 0);
    if (damaged && request.work != HISTORY_MEND && !Ending())
        Do(Request{HISTORY_MEND, 0, 0, std::wstring()});
}

DWORD HistoryKeeper::SaveAsTextNow(const std::wstring& path)
{
    size_t unread = 0;
    const DWORD error = SaveHistoryAsText(history, path, &unread, &ending);
    ScopedLock hold(&lock);
    lastUnread = unread;
    return error;
}

// Any change since the last telling, whichever thread made it: a write by
// the receiving thread that failed is seen by the window with its arrivals,
// and this thread's own write that succeeded after it must then be told,
// though this thread never saw the failure.
void HistoryKeeper::TellStateIfChanged()
{
    const HistoryState now = history->State();
    if (now.changes == told.changes)
        return;
    told = now;
    PostMessageW(window, WM_APP_HISTORY_STATE, 0, 0);
}

DWORD HistoryKeeper::MendNow()
{
    if (mendFailed != ERROR_SUCCESS && GetTickCount() - mendFailedAt < MEND_RETRY_INTERVAL_MS)
        return mendFailed;
    DWORD_PTR answer = 0;
    if (window)
        SendMessageTimeoutW(window, WM_APP_HISTORY_MENDING, 0, 0, SMTO_NORMAL, LET_GO_BOUND_MS, &answer);
    HistoryMend mend = {};
    const DWORD error = history->Mend(&mend);
    mendFailed = error;
    mendFailedAt = GetTickCount();
    // A mending asked for twice finds nothing the second time.
    if (mend.indexRebuilt || !mend.movedAside.empty()) {
        ScopedLock hold(&lock);
        lastMend = mend;
    }
    return error;
}

// One piece of the old history file; true while some is left. Arrivals are
// written between two pieces, as the lock is let go.
bool HistoryKeeper::ImportStep()
{
    if (!history->ImportPending())
        return false;
    size_t piece = 0;
    DWORD percent = 0;
    const DWORD error = history->ImportStep(&piece, &percent);
    {
        ScopedLock hold(&lock);
        imported += piece;
    }
    if (error == ERROR_MORE_DATA) {
        PostMessageW(window, WM_APP_IMPORT_PROGRESS, percent, 0);
        return true;
    }
    PostMessageW(window, WM_APP_HISTORY_DONE, HISTORY_IMPORT, error);
    if (IsDamage(error))
        Do(Request{HISTORY_MEND, 0, 0, std::wstring()});
    return false;
}
