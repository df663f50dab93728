// The worker thread that puts a text on the wire while the host's thread keeps
// dispatching its window messages, so that the editor stays responsive while
// the network is slow.
#pragma once

#include <windows.h>

// Dispatches messages until `handle` is signalled; returns the last wait result.
DWORD WaitWithMessagePump(HANDLE handle);

// Runs `work` on a worker thread with `block`, dispatching messages meanwhile,
// and returns only once the worker has ended: the block may live on the
// caller's stack. The worker's exit code, or ERROR_UNIDENTIFIED_ERROR when no
// worker could be started.
DWORD RunOnWorker(LPTHREAD_START_ROUTINE work, void* block);
