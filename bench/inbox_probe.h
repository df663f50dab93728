// What the inbox figures share: asking a window for answers while something
// happens, a plain message loop as their baseline, the real inbox started
// and found, and its history file looked at from outside.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "inbox_record.h"

class HistoryStore;

// Cross-process asks give up after this long.
const DWORD PROBE_SEND_BOUND_MS = 30000;

// Asks `target` for an answer (WM_NULL), one ask after the other, until
// `done` holds or `boundMs` passes; each answer's round trip, in
// microseconds, goes to `delays`. False when an ask went unanswered or the
// bound passed.
bool ProbeUntilDone(HWND target, const std::function<bool()>& done, DWORD boundMs, std::vector<double>* delays);

// `condition`, looked at no more often than every `intervalMs`: false in
// between.
std::function<bool()> CheckedEvery(DWORD intervalMs, const std::function<bool()>& condition);

// A window with nothing but DefWindowProc on a thread of its own: what the
// inbox window's answers are set beside.
class PlainLoop {
public:
    PlainLoop();
    ~PlainLoop();
    HWND Window() const { return window; }

private:
    static DWORD WINAPI Run(LPVOID self);

    HANDLE ready;
    HANDLE thread;
    HWND window;

    PlainLoop(const PlainLoop&);
    PlainLoop& operator=(const PlainLoop&);
};

// The shown inbox window, or NULL when none shows within `boundMs`.
HWND WaitForInboxWindow(DWORD boundMs);
// True once the inbox's list holds `count` items, within `boundMs`.
bool WaitForListCount(HWND window, int count, DWORD boundMs);

// The temporary folder, with a backslash at its end; the current one when there is none.
std::wstring TempFolder();

// Adds `count` records of the largest kind (WorstCaseRecord) to `store`, in
// the batches the receiving thread writes.
DWORD AddWorstCaseRecords(HistoryStore* store, int count);
// Writes `count` records of the largest kind (WorstCaseRecord) with their
// search forms as the history database at `path`, as an earlier run would
// have left it.
DWORD WriteWorstCaseHistory(const std::wstring& path, int count);

// Every record of the history database, oldest first; read beside an inbox
// that may write to it meanwhile.
std::vector<InboxRecord> HistoryRecords(const std::wstring& path);
