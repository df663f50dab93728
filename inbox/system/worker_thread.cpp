/*
 * Runs one thread and stops it cooperatively: Stop raises a shared flag that the thread polls
 * through StopRequested, then waits for it to end before closing the handle.
 */
#include "worker_thread.h"

WorkerThread::WorkerThread() : thread(NULL), stopRequested(0)
{
}

WorkerThread::~WorkerThread()
{
    Stop(INFINITE);
}

DWORD WorkerThread::Start(LPTHREAD_START_ROUTINE run, LPVOID parameter)
{
    thread = CreateThread(NULL, 0, run, parameter, 0, NULL);
    return thread ? ERROR_SUCCESS : GetLastError();
}

bool WorkerThread::StopRequested() const
{
    return InterlockedCompareExchange(&stopRequested, 0, 0) != 0;
}

bool WorkerThread::Stop(DWORD boundMs)
{
    if (!thread)
        return true;
    InterlockedExchange(&stopRequested, 1);
    // On a timeout the handle is kept, so a later Stop or the destructor waits again.
    if (WaitForSingleObject(thread, boundMs) != WAIT_OBJECT_0)
        return false;
    CloseHandle(thread);
    thread = NULL;
    return true;
}
