// What this process holds, to tell a flat run from a leaking one: handles,
// private bytes and heap bytes in use, threads, and the GDI and USER objects. Where Wine answers
// a counter with 0, another honest measure stands in; `sources` says which.
#pragma once

#include <windows.h>

#include <string>

struct ProcessCounts {
    DWORD handles;
    SIZE_T privateBytes;
    SIZE_T heapBytes;      // in use in the process's heaps: where a leaked allocation shows exactly
    DWORD threads;
    DWORD gdiObjects;
    DWORD userObjects;
};

ProcessCounts SampleProcessCounts();

// How each counter was obtained on this system, e.g.
// "handles: GetProcessHandleCount; private bytes: ...".
std::string CountSources();

DWORD CountProcessThreads();
SIZE_T PrivateBytes();
// The same of another process, opened with PROCESS_QUERY_INFORMATION | PROCESS_VM_READ.
SIZE_T PrivateBytesOf(HANDLE process);
SIZE_T HeapBytesInUse();
