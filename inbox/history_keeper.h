// The thread that looks after the history file: it deletes and clears on the
// window's behalf, drops the oldest records once there are too many, and
// writes the records that wait whenever the file can be written again. None
// of that may keep the window from answering, nor the receiving thread from
// reading; the window is told when something is done (WM_APP_HISTORY_DONE)
// and when the recording state changes (WM_APP_HISTORY_STATE).
#pragma once

#include <windows.h>

#include <deque>

#include "history_file.h"

// The kinds of work, as WM_APP_HISTORY_DONE's wParam.
enum HistoryWork {
    HISTORY_DELETE,
    HISTORY_CLEAR,
    HISTORY_COMPACT,
};

class HistoryKeeper {
public:
    HistoryKeeper(HistoryFile* history, HWND window);
    ~HistoryKeeper();

    DWORD Start();
    // True once the thread has ended; false when it is still busy after
    // `boundMs` (then nothing it uses may be freed).
    bool Stop(DWORD boundMs);

    void Delete(RecordId id);
    void ClearThrough(RecordId id);
    // Something arrived: maybe the file must be compacted, or the state told.
    void Wake();

private:
    struct Request {
        HistoryWork work;
        RecordId id;
    };

    static DWORD WINAPI Run(LPVOID self);
    void Serve();
    bool Take(Request* request);
    void Do(const Request& request);
    void TellStateIfChanged();
    void Queue(HistoryWork work, RecordId id);

    HistoryFile* history;
    HWND window;
    HANDLE thread;
    HANDLE wake;
    volatile LONG stopRequested;
    CRITICAL_SECTION lock;
    std::deque<Request> requests;
    HistoryState told;
    bool compactionFailed;
    DWORD compactionFailedAt;

    HistoryKeeper(const HistoryKeeper&);
    HistoryKeeper& operator=(const HistoryKeeper&);
};
