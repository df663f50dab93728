// The thread that looks after the history: it deletes and clears on the
// window's behalf, drops the oldest records once there are too many, writes
// the records that wait whenever the database can be written again, moves
// the old history file over, mends damage, and makes the search forms of the
// index. None of that may keep the window from
// answering, nor the receiving thread from reading; the window is told when
// something is done (WM_APP_HISTORY_DONE) and when the recording state
// changes (WM_APP_HISTORY_STATE).
#pragma once

#include <windows.h>

#include <deque>
#include <string>

#include "history_store.h"

// The kinds of work, as WM_APP_HISTORY_DONE's wParam.
enum HistoryWork {
    HISTORY_DELETE,
    HISTORY_CLEAR,
    HISTORY_COMPACT,
    HISTORY_SAVE_AS_TEXT,
    HISTORY_MEND,
    HISTORY_IMPORT,   // the old history file moved over (WM_APP_IMPORT_PROGRESS before)
};

class HistoryKeeper {
public:
    HistoryKeeper(HistoryStore* history, HWND window);
    ~HistoryKeeper();

    DWORD Start();
    // True once the thread has ended; false when it is still busy after
    // `boundMs` (then nothing it uses may be freed).
    bool Stop(DWORD boundMs);
    // At the end of the session: long work is cut short (a compaction between
    // its steps, a save between its pieces, a save not begun is dropped), the
    // texts that wait are written first, in a transaction of their own, then
    // the Delete and Clear all still asked for are carried out; then the
    // thread ends. As Stop.
    bool EndSession(DWORD boundMs);

    void Delete(RecordId id);
    // As HistoryStore::ClearThrough.
    void ClearThrough(RecordId id, RecordId alsoThrough = 0);
    // Writes the whole history as text to `path`.
    void SaveAsText(const std::wstring& path);
    // Something arrived: maybe the oldest must go, or the state be told.
    void Wake();
    // The window's own reading found damage: the history is mended
    // (HistoryStore::Mend), as it is whenever this thread's work finds it.
    // The window is sent WM_APP_HISTORY_MENDING first, to close its
    // connection, and told WM_APP_HISTORY_DONE with HISTORY_MEND after.
    void Mend();
    // What the last mending that found damage did, told once: then nothing
    // until another one finds damage.
    HistoryMend TakeMend();
    // How many records the last save as text could not read.
    size_t LastUnread() const;
    // How many records of the old history file were moved over.
    size_t Imported() const;

private:
    struct Request {
        HistoryWork work;
        RecordId id;
        RecordId alsoThrough;
        std::wstring path;
    };

    static DWORD WINAPI Run(LPVOID self);
    void Serve();
    void Finish();
    bool Ending() const;
    bool Take(Request* request);
    void Do(const Request& request);
    void TellStateIfChanged();
    DWORD MendNow();
    DWORD SaveAsTextNow(const std::wstring& path);
    bool ImportStep();
    void Queue(const Request& request);

    HistoryStore* history;
    HWND window;
    HANDLE thread;
    HANDLE wake;
    volatile LONG stopRequested;
    volatile LONG ending;
    mutable CRITICAL_SECTION lock;
    std::deque<Request> requests;
    HistoryState told;
    bool compactionFailed;
    DWORD compactionFailedAt;
    DWORD mendFailed;             // why the last mending failed; 0 when it did not
    DWORD mendFailedAt;
    HistoryMend lastMend;         // under lock; not yet taken
    size_t lastUnread;            // under lock
    size_t imported;              // under lock

    HistoryKeeper(const HistoryKeeper&);
    HistoryKeeper& operator=(const HistoryKeeper&);
};
