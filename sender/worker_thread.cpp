#include "worker_thread.h"

namespace {

// Enough for the worker's own calls; the system grows it when they need more.
const SIZE_T WORKER_STACK_SIZE = 2048;

// Dispatches what is queued. A WM_QUIT is kept back instead (the code of the
// last one in `quitCode`), and what is queued behind it is still dispatched:
// the wait below wakes only for messages that arrive after this. Returns
// whether a WM_QUIT was taken.
bool DispatchQueuedMessages(WPARAM* quitCode)
{
    bool quitTaken = false;
    MSG message;
    while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            *quitCode = message.wParam;
            quitTaken = true;
            continue;
        }
        DispatchMessageW(&message);
    }
    return quitTaken;
}

} // namespace

DWORD WaitWithMessagePump(HANDLE handle)
{
    bool quitTaken = false;
    WPARAM quitCode = 0;
    DWORD waitResult;
    do {
        if (DispatchQueuedMessages(&quitCode))
            quitTaken = true;
        waitResult = MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_ALLINPUT);
    } while (waitResult == WAIT_OBJECT_0 + 1);

    // The quit belongs to the loop that called us: hand it back once.
    if (quitTaken)
        PostQuitMessage(static_cast<int>(quitCode));
    return waitResult;
}

DWORD RunOnWorker(LPTHREAD_START_ROUTINE work, void* block)
{
    DWORD result = ERROR_UNIDENTIFIED_ERROR;
    HANDLE worker = CreateThread(NULL, WORKER_STACK_SIZE, work, block, 0, NULL);
    if (!worker)
        return result;

    // The worker reads the block on the caller's stack: never return before it has ended.
    if (WaitWithMessagePump(worker) != WAIT_OBJECT_0)
        WaitForSingleObject(worker, INFINITE);

    DWORD exitCode = 0;
    if (GetExitCodeThread(worker, &exitCode))
        result = exitCode;
    CloseHandle(worker);
    return result;
}
