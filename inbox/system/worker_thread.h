// A thread of the inbox's own that works until it is asked to stop: the
// receiving threads of the mailslot and of the UDP port.
#pragma once

#include <windows.h>

class WorkerThread {
public:
    WorkerThread();
    // The owner stops it first: the thread uses the owner's members.
    ~WorkerThread();

    DWORD Start(LPTHREAD_START_ROUTINE run, LPVOID parameter);
    // On the thread: whether it is to finish its work and end.
    bool StopRequested() const;
    // Asks it to stop; true once it has ended, false when it is still busy
    // after `boundMs` (then nothing it uses may be freed).
    bool Stop(DWORD boundMs);

private:
    HANDLE thread;
    mutable volatile LONG stopRequested;

    WorkerThread(const WorkerThread&);
    WorkerThread& operator=(const WorkerThread&);
};
