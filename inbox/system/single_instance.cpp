#include "single_instance.h"

#include "inbox_ids.h"

namespace {

// The running inbox may still be creating its window; past these bounds the
// person is told rather than left waiting for a window that does not come.
const DWORD FIND_BOUND_MS = 5000;
const DWORD FIND_POLL_MS = 50;
const UINT ANSWER_BOUND_MS = 5000;

} // namespace

HANDLE ClaimInbox()
{
    HANDLE mutex = CreateMutexW(NULL, FALSE, INBOX_MUTEX);
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return NULL;
    }
    return mutex;
}

bool BringRunningInboxToFront()
{
    const DWORD start = GetTickCount();
    for (;;) {
        HWND running = FindWindowW(INBOX_WINDOW_CLASS, NULL);
        if (running) {
            DWORD_PTR ignored = 0;
            if (!SendMessageTimeoutW(running, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, ANSWER_BOUND_MS, &ignored))
                return false;
            DWORD process = 0;
            GetWindowThreadProcessId(running, &process);
            // Only the program in front may hand the front on.
            AllowSetForegroundWindow(process);
            return PostMessageW(running, WM_APP_OPEN, 0, 0) != FALSE;
        }
        if (GetTickCount() - start >= FIND_BOUND_MS)
            return false;
        Sleep(FIND_POLL_MS);
    }
}
