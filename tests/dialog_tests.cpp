// The recipient dialog and its list of network computers, run from this test
// program with the module's code linked in. The network's answers, the worker
// threads and the module reference are scripted through the program's import
// table; a driver thread plays the user while the dialog runs modally on the
// test's thread, as it does on the host's.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <lm.h>

#include <string.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "delivery_policy.h"
#include "direct_sender.h"
#include "frame.h"
#include "host_api.h"
#include "import_patch.h"
#include "modal_driver.h"
#include "module_state.h"
#include "pins.h"
#include "private_file.h"
#include "recipient_dialog.h"
#include "registry_value.h"
#include "resource.h"
#include "screenshot.h"
#include "standin_host.h"
#include "test_relay.h"

namespace {

const DWORD WAIT_LIMIT_MS = 10000;    // anything one step of a test waits for
const DWORD HOLD_LIMIT_MS = 30000;    // a held enumeration goes on by itself after this
const DWORD DRIVER_LIMIT_MS = 40000;  // a whole scripted run of the dialog
// Id the dialog gives its auto-refresh timer. FakeTimers::For filters the recorded SetTimer and
// KillTimer calls by this id and the dialog's window.
const UINT_PTR TIMER_AUTO_REFRESH = 100;
// Private messages that only DialogProbe handles. WM_TEST_TASK carries a heap-allocated TaskRef*
// in lParam, to be run on the dialog's thread. WM_TEST_END ends the dialog with FORCED_END.
const UINT WM_TEST_TASK = WM_APP + 0x100;
const UINT WM_TEST_END = WM_APP + 0x101;
// What DialogBoxParamW returns when EnsureClosed had to end the dialog itself. A test that expects
// IDOK or IDCANCEL then fails instead of passing by accident.
const INT_PTR FORCED_END = 0x7E57;
// Byte written over a watched block in place of freeing it. Untouched checks that every byte still
// holds it.
const BYTE FREED_FILL = 0xA5;
// Window property under which DialogProbe keeps its own pointer on the subclassed dialog. The
// static window procedure finds its instance through it.
const wchar_t PROBE_PROPERTY[] = L"ScrivletDialogTestProbe";

// The module's state as the DLL's entry point makes it when the DLL loads:
// here the module's code is part of the test program.
class ModuleStateEnvironment : public ::testing::Environment {
public:
    // Runs once before the program's first test, and FreeModuleState once after its last, so every
    // fixture shares one module state.
    void SetUp() override { InitModuleState(NULL); }
    void TearDown() override { FreeModuleState(); }
};

::testing::Environment* const g_moduleState = ::testing::AddGlobalTestEnvironment(new ModuleStateEnvironment);

// ---------------------------------------------------------------------------
// Freeing a watched object poisons it instead, so that a test can see that
// nothing wrote to it afterwards. The module's code linked into this program
// frees its objects through the program's import table.

typedef BOOL(WINAPI* HeapFreeProc)(HANDLE, DWORD, LPVOID);
// The HeapFree the import table held before the patch. Every block other than the watched one goes
// to it, and Reset uses it to release a poisoned block at last.
HeapFreeProc g_realHeapFree = NULL;
// Only one block is watched at a time. The replacement below has no context argument, so the watch
// lives in these globals.
void* volatile g_watchedBlock = NULL;
size_t g_watchedSize = 0;
volatile LONG g_watchedFrees = 0;

// Replaces the program's HeapFree. The watched block is filled with FREED_FILL and counted, but
// stays allocated, and TRUE is reported as if it were freed. Reads after the "free" stay valid and
// show any later write. A NULL block never matches, so nothing is poisoned before Watch is called.
BOOL WINAPI WatchingHeapFree(HANDLE heap, DWORD flags, LPVOID block)
{
    if (block && block == g_watchedBlock) {
        memset(block, FREED_FILL, g_watchedSize);
        InterlockedIncrement(&g_watchedFrees);
        return TRUE;
    }
    return g_realHeapFree(heap, flags, block);
}

// Owns the HeapFree patch for one fixture and describes one watched block at a time through the
// globals above. A test watches an object, lets the module free it, then asks how often it was
// freed and whether anything wrote to it afterwards.
class FreedObjectWatch {
public:
    FreedObjectWatch()
        : patch(GetModuleHandleW(NULL), "KERNEL32.dll", "HeapFree", reinterpret_cast<void*>(WatchingHeapFree))
    {
        // The real HeapFree is taken from the patch before any block can be watched, because
        // WatchingHeapFree forwards every other block to it.
        g_realHeapFree = reinterpret_cast<HeapFreeProc>(patch.Original());
    }
    // Reset runs before the patch member is destroyed, so a block kept alive by the poisoning is
    // really freed and not left behind.
    ~FreedObjectWatch() { Reset(); }

    bool Applied() const { return patch.Applied(); }
    // Resets first, so a block poisoned under an earlier watch is released before a new one is
    // tracked. The block pointer is set last, after the size and count it is checked with.
    void Watch(void* block, size_t size)
    {
        Reset();
        g_watchedSize = size;
        g_watchedFrees = 0;
        g_watchedBlock = block;
    }
    LONG Frees() const { return g_watchedFrees; }
    // Meant for after Frees() has counted a free. Before that, the block still holds the object's
    // own bytes and the check returns false.
    bool Untouched() const
    {
        const BYTE* bytes = static_cast<const BYTE*>(g_watchedBlock);
        for (size_t i = 0; i < g_watchedSize; ++i)
            if (bytes[i] != FREED_FILL)
                return false;
        return true;
    }
    // Clears the watch and, only if the block was poisoned, hands it to the real HeapFree. A block
    // never freed still belongs to its owner and is left alone. The globals are cleared before the
    // release, so a later free of the same address is not taken for a watched one.
    void Reset()
    {
        void* block = g_watchedBlock;
        const bool freed = g_watchedFrees > 0;
        g_watchedBlock = NULL;
        g_watchedFrees = 0;
        if (freed)
            g_realHeapFree(GetProcessHeap(), 0, block);
    }

private:
    ScopedImportPatch patch;
};


// ---------------------------------------------------------------------------
// Scripted answers of NetServerEnum, in the order of the calls.

struct ScriptedAnswer {
    NET_API_STATUS status;
    std::vector<std::wstring> names;
    // Whether the call hands back a buffer with the names. Without one it returns a NULL buffer
    // and zero counts, whatever the status.
    bool withBuffer;
    // A held answer's gate starts closed. FakeNetwork::Release or ReleaseAll opens it, or
    // HOLD_LIMIT_MS passes.
    bool held; // the call waits until the test releases it

    // Returns a copy, so an answer built by Found or Failed can be scripted held without changing
    // the one it came from.
    ScriptedAnswer Held() const
    {
        ScriptedAnswer copy = *this;
        copy.held = true;
        return copy;
    }
};

// An answer with a buffer holding `names`. A status such as ERROR_MORE_DATA still comes with the
// buffer.
ScriptedAnswer Found(const std::vector<std::wstring>& names, NET_API_STATUS status = NERR_Success)
{
    ScriptedAnswer answer = {status, names, true, false};
    return answer;
}

// By default an answer with no buffer. Passing withBuffer true scripts a failing status that still
// hands back a buffer, which the tests expect the module to free.
ScriptedAnswer Failed(NET_API_STATUS status, const std::vector<std::wstring>& names = std::vector<std::wstring>(),
                      bool withBuffer = false)
{
    ScriptedAnswer answer = {status, names, withBuffer, false};
    return answer;
}

// The arguments of one NetServerEnum call as the module passed them. server and domain are kept as
// pointers and only compared with NULL. resumeValue is read only when a resume pointer was given.
struct EnumCall {
    LPCWSTR server;
    DWORD level;
    DWORD preferredLength;
    DWORD types;
    LPCWSTR domain;
    bool resumeGiven;
    DWORD resumeValue;
};

// Stands in for the network browser. It answers NetServerEnum from a script, one answer per call
// in call order, and records each call's arguments. It also tracks which of its buffers the module
// has not yet freed. Worker threads and test threads both reach it, so every list is read and
// written under one critical section.
class FakeNetwork {
public:
    // callSignal counts calls begun, up to 1000. WaitCall consumes one count per call, even when
    // several calls started before the test waited.
    FakeNetwork() : freed(0), foreignFrees(0), callSignal(CreateSemaphoreW(NULL, 0, 1000, NULL))
    {
        InitializeCriticalSection(&lock);
    }
    ~FakeNetwork()
    {
        for (size_t i = 0; i < gates.size(); ++i)
            CloseHandle(gates[i]);
        CloseHandle(callSignal);
        DeleteCriticalSection(&lock);
    }

    // Each answer gets a manual-reset gate, open unless the answer is held. An answer's index is
    // the index of the call it will answer, counted over every call the fixture has seen. Tests
    // that script inside a loop therefore release the CallCount() they took before scripting.
    void Script(const ScriptedAnswer& answer)
    {
        EnterCriticalSection(&lock);
        answers.push_back(answer);
        gates.push_back(CreateEventW(NULL, TRUE, answer.held ? FALSE : TRUE, NULL));
        LeaveCriticalSection(&lock);
    }
    // Waits for the next call to begin.
    bool WaitCall() { return WaitForSingleObject(callSignal, WAIT_LIMIT_MS) == WAIT_OBJECT_0; }
    // Opening a gate before its call arrives lets that call pass straight through when it comes.
    // An index past the script is ignored.
    void Release(size_t index)
    {
        EnterCriticalSection(&lock);
        if (index < gates.size())
            SetEvent(gates[index]);
        LeaveCriticalSection(&lock);
    }
    void ReleaseAll()
    {
        EnterCriticalSection(&lock);
        for (size_t i = 0; i < gates.size(); ++i)
            SetEvent(gates[i]);
        LeaveCriticalSection(&lock);
    }

    // Number of NetServerEnum calls begun so far, held or not.
    size_t CallCount()
    {
        EnterCriticalSection(&lock);
        const size_t count = calls.size();
        LeaveCriticalSection(&lock);
        return count;
    }
    EnumCall Call(size_t index)
    {
        EnterCriticalSection(&lock);
        const EnumCall call = calls.at(index);
        LeaveCriticalSection(&lock);
        return call;
    }
    size_t Outstanding()
    {
        EnterCriticalSection(&lock);
        const size_t count = outstanding.size();
        LeaveCriticalSection(&lock);
        return count;
    }
    size_t Freed() const { return freed; }
    size_t ForeignFrees() const { return foreignFrees; }

    // Records the call and signals callSignal before waiting at the gate, so the test learns that
    // a call began even while it is held. A call past the end of the script gets
    // ERROR_NO_BROWSER_SERVERS_FOUND, with no buffer and no wait. A held gate gives way after
    // HOLD_LIMIT_MS, so a test that never releases does not leave a worker blocked for good.
    NET_API_STATUS Enumerate(const EnumCall& call, LPBYTE* buffer, LPDWORD read, LPDWORD total)
    {
        ScriptedAnswer answer = Failed(ERROR_NO_BROWSER_SERVERS_FOUND);
        HANDLE gate = NULL;
        EnterCriticalSection(&lock);
        const size_t index = calls.size();
        calls.push_back(call);
        if (index < answers.size()) {
            answer = answers[index];
            gate = gates[index];
        }
        LeaveCriticalSection(&lock);
        ReleaseSemaphore(callSignal, 1, NULL);
        if (gate)
            WaitForSingleObject(gate, HOLD_LIMIT_MS);

        *buffer = NULL;
        *read = 0;
        *total = 0;
        // total exceeds read by 10 only for ERROR_MORE_DATA. Two names with that status give read
        // 2 and total 12, so more entries appear to exist than were returned.
        if (answer.withBuffer) {
            *buffer = MakeBuffer(answer.names);
            *read = static_cast<DWORD>(answer.names.size());
            *total = answer.status == ERROR_MORE_DATA ? *read + 10 : *read;
            // Each buffer handed out is remembered until FakeNetApiBufferFree returns it.
            // Outstanding() counts those the module has not freed.
            EnterCriticalSection(&lock);
            outstanding.insert(*buffer);
            LeaveCriticalSection(&lock);
        }
        return answer.status;
    }

    // A pointer this fake never handed out, or one freed twice, counts as a foreign free and is
    // not passed to HeapFree. Only pointers found in `outstanding` are freed for real, each
    // exactly once.
    void FreeBuffer(void* buffer)
    {
        EnterCriticalSection(&lock);
        const bool ours = outstanding.erase(buffer) == 1;
        if (ours)
            ++freed;
        else
            ++foreignFrees;
        LeaveCriticalSection(&lock);
        if (ours)
            HeapFree(GetProcessHeap(), 0, buffer);
    }

private:
    // Lays out one block the way a level-100 answer is read: the SERVER_INFO_100 array first, then
    // each name with its terminator. Every sv100_name points into the same block, so one HeapFree
    // frees it all. For {L"AB", L"C"} the size is 2 * sizeof(SERVER_INFO_100) + 6 + 4 bytes. An
    // empty list asks for one byte instead of none.
    static LPBYTE MakeBuffer(const std::vector<std::wstring>& names)
    {
        size_t bytes = names.size() * sizeof(SERVER_INFO_100);
        for (size_t i = 0; i < names.size(); ++i)
            bytes += (names[i].size() + 1) * sizeof(WCHAR);
        BYTE* block = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes ? bytes : 1));
        SERVER_INFO_100* entries = reinterpret_cast<SERVER_INFO_100*>(block);
        WCHAR* text = reinterpret_cast<WCHAR*>(block + names.size() * sizeof(SERVER_INFO_100));
        for (size_t i = 0; i < names.size(); ++i) {
            entries[i].sv100_platform_id = PLATFORM_ID_NT;
            entries[i].sv100_name = text;
            memcpy(text, names[i].c_str(), (names[i].size() + 1) * sizeof(WCHAR));
            text += names[i].size() + 1;
        }
        return block;
    }

    CRITICAL_SECTION lock;
    std::vector<ScriptedAnswer> answers;
    std::vector<HANDLE> gates;
    std::vector<EnumCall> calls;
    std::set<void*> outstanding;
    // Incremented under the lock but read without it by Freed() and ForeignFrees(). Tests read
    // them after the workers have ended.
    volatile size_t freed;
    volatile size_t foreignFrees;
    // Semaphore that WaitCall consumes, one count per call begun.
    HANDLE callSignal;
};

// ---------------------------------------------------------------------------
// Worker threads and the module references they hold.

typedef HANDLE(WINAPI* CreateThreadProc)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
typedef BOOL(WINAPI* GetModuleHandleExWProc)(DWORD, LPCWSTR, HMODULE*);
typedef VOID(WINAPI* FreeLibraryAndExitThreadProc)(HMODULE, DWORD);
typedef BOOL(WINAPI* FreeLibraryProc)(HMODULE);

struct StartedThread {
    HANDLE handle; // the test's own copy
    // True for threads started with CREATE_SUSPENDED because of suspendNext. ResumeAll resumes
    // only these.
    bool suspended;
};

// A module reference taken (with its GetModuleHandleExW flags), or given back
// by FreeLibrary or by FreeLibraryAndExitThread (with the thread's exit code).
struct ModuleUse {
    HMODULE module;
    DWORD detail;
};

// The module starts its workers with a 2048-byte stack; other threads of this
// program (the test framework starts some) pass through unrecorded.
const SIZE_T WORKER_STACK_SIZE = 2048;

// Replaces CreateThread and the module-reference calls. It records each worker the module starts,
// and can make the next ones fail or start suspended. It also logs every module reference taken
// and given back, so tests can check that a worker holds its module for as long as it runs and
// lets go as it exits.
class FakeThreads {
public:
    FakeThreads()
        : failNext(0), suspendNext(0), realCreateThread(NULL), realGetModuleHandleExW(NULL),
          realFreeLibraryAndExitThread(NULL), realFreeLibrary(NULL), createdSignal(CreateSemaphoreW(NULL, 0, 1000, NULL))
    {
        InitializeCriticalSection(&lock);
    }
    ~FakeThreads()
    {
        for (size_t i = 0; i < threads.size(); ++i)
            CloseHandle(threads[i].handle);
        CloseHandle(createdSignal);
        DeleteCriticalSection(&lock);
    }

    int failNext;    // the next so many CreateThread calls fail
    int suspendNext; // the next so many threads start suspended

    // The functions as they were before patching. SystemFakes fills these in, and each fake calls
    // through them.
    CreateThreadProc realCreateThread;
    GetModuleHandleExWProc realGetModuleHandleExW;
    FreeLibraryAndExitThreadProc realFreeLibraryAndExitThread;
    FreeLibraryProc realFreeLibrary;

    // createdSignal is released for every intercepted CreateThread, failed or not, so a test can
    // wait for the attempt itself.
    bool WaitCreated() { return WaitForSingleObject(createdSignal, WAIT_LIMIT_MS) == WAIT_OBJECT_0; }
    size_t Count()
    {
        EnterCriticalSection(&lock);
        const size_t count = threads.size();
        LeaveCriticalSection(&lock);
        return count;
    }
    StartedThread At(size_t index)
    {
        EnterCriticalSection(&lock);
        const StartedThread thread = threads.at(index);
        LeaveCriticalSection(&lock);
        return thread;
    }
    // Waits on the duplicated handle, which stays valid after the module closes its own.
    bool WaitWorker(size_t index) { return WaitForSingleObject(At(index).handle, WAIT_LIMIT_MS) == WAIT_OBJECT_0; }
    // Count() is read again on each pass, so a worker started while earlier ones are awaited is
    // awaited too. Returns false at the first worker that does not end within WAIT_LIMIT_MS.
    bool WaitWorkers()
    {
        for (size_t i = 0; i < Count(); ++i)
            if (!WaitWorker(i))
                return false;
        return true;
    }
    void Resume(size_t index) { ResumeThread(At(index).handle); }
    // Resumes every thread that started suspended, without tracking whether it was resumed
    // already. ResumeThread on a thread whose suspend count is zero leaves it running.
    void ResumeAll()
    {
        for (size_t i = 0; i < Count(); ++i)
            if (At(i).suspended)
                ResumeThread(At(i).handle);
    }
    // Copies taken under the lock, since worker threads may append while a test reads.
    std::vector<ModuleUse> Pins() { return Copy(pins); }
    std::vector<ModuleUse> Exits() { return Copy(exits); }
    std::vector<ModuleUse> Frees() { return Copy(frees); }

    // Only calls with WORKER_STACK_SIZE are treated as the module's workers; any other call goes
    // straight to the real CreateThread. failNext wins over suspendNext, and a failing call uses
    // up no suspension. With both set to 1, the first worker fails and the second starts
    // suspended.
    HANDLE Create(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                  DWORD flags, LPDWORD id)
    {
        if (stack != WORKER_STACK_SIZE)
            return realCreateThread(security, stack, start, parameter, flags, id);
        EnterCriticalSection(&lock);
        const bool fail = failNext > 0;
        const bool suspend = !fail && suspendNext > 0;
        if (fail)
            --failNext;
        if (suspend)
            --suspendNext;
        LeaveCriticalSection(&lock);
        if (fail) {
            // A failed start looks real to the module: a NULL handle with a last error set.
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            ReleaseSemaphore(createdSignal, 1, NULL);
            return NULL;
        }

        // The caller's own flags are kept, and CREATE_SUSPENDED is added only when this call was
        // chosen for suspension.
        HANDLE thread = realCreateThread(security, stack, start, parameter, flags | (suspend ? CREATE_SUSPENDED : 0), id);
        if (thread) {
            StartedThread started = {NULL, suspend};
            // The duplicate keeps the thread waitable after the module closes the handle returned
            // to it.
            DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &started.handle, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
            EnterCriticalSection(&lock);
            threads.push_back(started);
            LeaveCriticalSection(&lock);
        }
        ReleaseSemaphore(createdSignal, 1, NULL);
        return thread;
    }
    void RecordPin(HMODULE module, DWORD flags) { Record(&pins, module, flags); }
    void RecordExit(HMODULE module, DWORD code) { Record(&exits, module, code); }
    void RecordFree(HMODULE module) { Record(&frees, module, 0); }

private:
    // All three module-use lists share the one lock with the thread list.
    void Record(std::vector<ModuleUse>* uses, HMODULE module, DWORD detail)
    {
        ModuleUse use = {module, detail};
        EnterCriticalSection(&lock);
        uses->push_back(use);
        LeaveCriticalSection(&lock);
    }
    std::vector<ModuleUse> Copy(const std::vector<ModuleUse>& uses)
    {
        EnterCriticalSection(&lock);
        std::vector<ModuleUse> copy = uses;
        LeaveCriticalSection(&lock);
        return copy;
    }

    CRITICAL_SECTION lock;
    std::vector<StartedThread> threads;
    std::vector<ModuleUse> pins;
    std::vector<ModuleUse> exits;
    std::vector<ModuleUse> frees;
    HANDLE createdSignal;
};

// The dialog's timers: every SetTimer and KillTimer with its answer.
struct TimerCall {
    bool set;
    HWND window;
    UINT_PTR id;
    UINT elapse;
    // SetTimer's returned id, or for KillTimer its BOOL, so a test can tell a call that failed
    // from one that worked.
    UINT_PTR result;
};

typedef UINT_PTR(WINAPI* SetTimerProc)(HWND, UINT_PTR, UINT, TIMERPROC);
typedef BOOL(WINAPI* KillTimerProc)(HWND, UINT_PTR);

// Keeps its calls without a lock. They are made on the dialog's thread, and tests read `calls`
// only from tasks run on that same thread.
class FakeTimers {
public:
    FakeTimers() : realSetTimer(NULL), realKillTimer(NULL) {}
    SetTimerProc realSetTimer;
    KillTimerProc realKillTimer;
    std::vector<TimerCall> calls; // made on the dialog's thread only

    // The calls for `id` on `window`, in order.
    std::vector<TimerCall> For(HWND window, UINT_PTR id) const
    {
        std::vector<TimerCall> found;
        for (const TimerCall& call : calls)
            if (call.window == window && call.id == id)
                found.push_back(call);
        return found;
    }
};

// The fakes below have no context argument, so they reach the fixture's objects through these
// pointers. SystemFakes sets them and never clears them.
FakeNetwork* g_network = NULL;
FakeThreads* g_threads = NULL;
FakeTimers* g_timers = NULL;

// Copies the arguments before Enumerate may block, and reads *resume only when the module passed a
// resume pointer.
NET_API_STATUS WINAPI FakeNetServerEnum(LMCSTR server, DWORD level, LPBYTE* buffer, DWORD preferredLength,
                                        LPDWORD read, LPDWORD total, DWORD types, LMCSTR domain, LPDWORD resume)
{
    EnumCall call = {server, level, preferredLength, types, domain, resume != NULL, resume ? *resume : 0};
    return g_network->Enumerate(call, buffer, read, total);
}

NET_API_STATUS WINAPI FakeNetApiBufferFree(LPVOID buffer)
{
    g_network->FreeBuffer(buffer);
    return NERR_Success;
}

// Every CreateThread of the program comes here. Threads of the test framework pass through because
// of their stack size, and the driver thread is created through the real function.
HANDLE WINAPI FakeCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                               LPVOID parameter, DWORD flags, LPDWORD id)
{
    return g_threads->Create(security, stack, start, parameter, flags, id);
}

// Records only references actually taken, with the flags used, so a failed lookup leaves no pin
// that would need a matching free.
BOOL WINAPI FakeGetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module)
{
    const BOOL found = g_threads->realGetModuleHandleExW(flags, name, module);
    if (found)
        g_threads->RecordPin(*module, flags);
    return found;
}

// Recorded before the real call, because FreeLibraryAndExitThread ends the thread and never
// returns.
VOID WINAPI FakeFreeLibraryAndExitThread(HMODULE module, DWORD code)
{
    g_threads->RecordExit(module, code);
    g_threads->realFreeLibraryAndExitThread(module, code);
}

BOOL WINAPI FakeFreeLibrary(HMODULE module)
{
    g_threads->RecordFree(module);
    return g_threads->realFreeLibrary(module);
}

// The real timer is set first and its returned id recorded. A SetTimer that failed shows as a
// result of 0.
UINT_PTR WINAPI FakeSetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    const UINT_PTR result = g_timers->realSetTimer(window, id, elapse, proc);
    g_timers->calls.push_back(TimerCall{true, window, id, elapse, result});
    return result;
}

BOOL WINAPI FakeKillTimer(HWND window, UINT_PTR id)
{
    const BOOL result = g_timers->realKillTimer(window, id);
    g_timers->calls.push_back(TimerCall{false, window, id, 0, static_cast<UINT_PTR>(result)});
    return result;
}

// Turns a function pointer into the void* that ScopedImportPatch takes.
template <class Proc>
void* AsPointer(Proc proc)
{
    return reinterpret_cast<void*>(proc);
}

// Every fake in place for the lifetime of the object.
class SystemFakes {
public:
    // Members are built in declaration order, not the order written here: network, threads and
    // timers first, then `self`, then the patches. Each patch therefore has its module handle, and
    // every object a fake reaches exists before a patched call can arrive. Destruction runs the
    // other way, so the patches are undone before the fakes behind them go away.
    SystemFakes()
        : self(GetModuleHandleW(NULL)),
          serverEnum(self, "NETAPI32.dll", "NetServerEnum", AsPointer(FakeNetServerEnum)),
          bufferFree(self, "NETAPI32.dll", "NetApiBufferFree", AsPointer(FakeNetApiBufferFree)),
          createThread(self, "KERNEL32.dll", "CreateThread", AsPointer(FakeCreateThread)),
          moduleHandle(self, "KERNEL32.dll", "GetModuleHandleExW", AsPointer(FakeGetModuleHandleExW)),
          exitThread(self, "KERNEL32.dll", "FreeLibraryAndExitThread", AsPointer(FakeFreeLibraryAndExitThread)),
          freeLibrary(self, "KERNEL32.dll", "FreeLibrary", AsPointer(FakeFreeLibrary)),
          setTimer(self, "USER32.dll", "SetTimer", AsPointer(FakeSetTimer)),
          killTimer(self, "USER32.dll", "KillTimer", AsPointer(FakeKillTimer))
    {
        // The real functions are taken from the patches before the globals are published, so a
        // fake called at once already finds them.
        timers.realSetTimer = reinterpret_cast<SetTimerProc>(setTimer.Original());
        timers.realKillTimer = reinterpret_cast<KillTimerProc>(killTimer.Original());
        g_timers = &timers;
        threads.realCreateThread = reinterpret_cast<CreateThreadProc>(createThread.Original());
        threads.realGetModuleHandleExW = reinterpret_cast<GetModuleHandleExWProc>(moduleHandle.Original());
        threads.realFreeLibraryAndExitThread = reinterpret_cast<FreeLibraryAndExitThreadProc>(exitThread.Original());
        threads.realFreeLibrary = reinterpret_cast<FreeLibraryProc>(freeLibrary.Original());
        g_network = &network;
        g_threads = &threads;
    }

    // False if any single import could not be replaced. SetUp then fails instead of letting a
    // dialog run against the real network, threads or timers.
    bool Installed() const
    {
        return serverEnum.Applied() && bufferFree.Applied() && createThread.Applied() && moduleHandle.Applied()
            && exitThread.Applied() && freeLibrary.Applied() && setTimer.Applied() && killTimer.Applied();
    }

    FakeNetwork network;
    FakeThreads threads;
    FakeTimers timers;

private:
    HMODULE self;
    ScopedImportPatch serverEnum;
    ScopedImportPatch bufferFree;
    ScopedImportPatch createThread;
    ScopedImportPatch moduleHandle;
    ScopedImportPatch exitThread;
    ScopedImportPatch freeLibrary;
    ScopedImportPatch setTimer;
    ScopedImportPatch killTimer;
};

// ---------------------------------------------------------------------------
// What the dialog looked like right after WM_INITDIALOG.

struct OpenState {
    bool ticked;
    bool namesEnabled;
    bool listEnabled;
    bool refreshEnabled;
    bool okEnabled;
    std::wstring names;
    std::wstring title;
    std::wstring columnText;
    int columnWidth;
    int listWidth;
    HIMAGELIST smallImages;
    RECT rect;
};

bool ItemEnabled(HWND dialog, int id)
{
    return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE;
}

// GetWindowTextW writes at most `length` characters and a terminator. A text that grew since its
// length was read comes back cut, and the zero-filled buffer stays terminated.
std::wstring TextOf(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    std::vector<wchar_t> text(length + 2, L'\0');
    GetWindowTextW(window, text.data(), length + 1);
    return text.data();
}

// Called from DialogProbe::Attach, before the subclass sees any message. When LVM_GETCOLUMNW fails
// because the list has no column, columnText stays empty and columnWidth 0.
OpenState Snapshot(HWND dialog)
{
    OpenState state = {};
    state.ticked = IsDlgButtonChecked(dialog, IDC_ALL_COMPUTERS) == BST_CHECKED;
    state.namesEnabled = ItemEnabled(dialog, IDC_NAMES);
    state.listEnabled = ItemEnabled(dialog, IDC_COMPUTER_LIST);
    state.refreshEnabled = ItemEnabled(dialog, IDC_REFRESH);
    state.okEnabled = ItemEnabled(dialog, IDOK);
    state.names = TextOf(GetDlgItem(dialog, IDC_NAMES));
    state.title = TextOf(dialog);
    GetWindowRect(dialog, &state.rect);

    HWND list = GetDlgItem(dialog, IDC_COMPUTER_LIST);
    RECT listRect = {};
    GetWindowRect(list, &listRect);
    state.listWidth = listRect.right - listRect.left;
    // The small image list the list view holds at this moment. ListTakesTheImageList compares it
    // with the handle the frame object held before opening.
    state.smallImages = reinterpret_cast<HIMAGELIST>(SendMessageW(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    wchar_t text[MAX_SHORT_STRING] = L"";
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = text;
    column.cchTextMax = MAX_SHORT_STRING;
    if (SendMessageW(list, LVM_GETCOLUMNW, 0, reinterpret_cast<LPARAM>(&column))) {
        state.columnText = text;
        state.columnWidth = column.cx;
    }
    return state;
}

// Tasks that run on the dialog's thread.
struct Task {
    // done is a manual-reset event, so a wait that starts after the task ran still finds it set.
    Task() : done(CreateEventW(NULL, TRUE, FALSE, NULL)), abandoned(0) {}
    ~Task() { CloseHandle(done); }
    std::function<void()> work;
    HANDLE done;
    // Set by Dispatch when it gave up waiting. A task that reaches the dialog later is then
    // skipped, because its work refers to the driver's locals, which may be gone by then.
    volatile LONG abandoned;
};
// Shared between the waiting driver and the message in flight, so whichever side finishes last
// frees the Task and closes its event.
typedef std::shared_ptr<Task> TaskRef;

// Watches the dialog from inside (a subclass of its window): the refresh
// handler's runs, the commands it receives, the list's insertions; and runs
// the test's tasks on the dialog's thread.
class DialogProbe {
public:
    DialogProbe()
        : dialog(NULL), original(NULL), refreshRuns(0), cancelCommands(0), okCommands(0), inserts(0),
          refreshDone(CreateSemaphoreW(NULL, 0, 1000, NULL))
    {
    }
    ~DialogProbe() { CloseHandle(refreshDone); }

    // Called on the dialog's thread, inside the list's first LVN_INSERTITEM notification, while
    // the module is inserting its first item.
    std::function<void(HWND dialog)> onFirstInsert;
    OpenState atOpen;

    // Snapshot runs first, so atOpen shows the dialog as WM_INITDIALOG left it. The property is
    // set before the window procedure is replaced, because Proc reads it on the very next message.
    void Attach(HWND window)
    {
        dialog = window;
        atOpen = Snapshot(window);
        SetPropW(window, PROBE_PROPERTY, this);
        original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DialogProbe::Proc)));
    }

    bool WaitRefreshDone() { return WaitForSingleObject(refreshDone, WAIT_LIMIT_MS) == WAIT_OBJECT_0; }
    LONG RefreshRuns() const { return refreshRuns; }
    LONG CancelCommands() const { return cancelCommands; }
    LONG OkCommands() const { return okCommands; }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // Every message after Attach arrives here. The property is removed only at WM_NCDESTROY,
        // together with the return of the original procedure.
        DialogProbe* probe = static_cast<DialogProbe*>(GetPropW(window, PROBE_PROPERTY));
        return probe->Handle(message, wParam, lParam);
    }

    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam)
    {
        switch (message) {
        case WM_TEST_TASK:
            RunTask(lParam);
            return 0;
        case WM_TEST_END:
            EndDialog(dialog, FORCED_END);
            return 0;
        case WM_COMMAND:
            return OnCommand(message, wParam, lParam);
        case WM_NOTIFY:
            // Counts the LVN_INSERTITEM notifications the list sends the dialog and calls the hook
            // on the first only. The message then still reaches the dialog's own procedure below.
            if (reinterpret_cast<NMHDR*>(lParam)->code == LVN_INSERTITEM
                && InterlockedIncrement(&inserts) == 1 && onFirstInsert)
                onFirstInsert(dialog);
            break;
        case WM_NCDESTROY:
            // WM_NCDESTROY is the last message a window gets. The original procedure is put back
            // here, and the message still goes on to it.
            SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
            RemovePropW(dialog, PROBE_PROPERTY);
            break;
        }
        return CallWindowProcW(original, dialog, message, wParam, lParam);
    }

    // Notifications with a non-zero code pass through uncounted. A button click (BN_CLICKED is
    // zero), a menu command or an accelerator is counted by its id. For IDC_REFRESH, refreshDone
    // is released only after the dialog's handler returns, so WaitRefreshDone marks the end of the
    // handler and its nested loop, not its start.
    LRESULT OnCommand(UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (HIWORD(wParam) != 0)
            return CallWindowProcW(original, dialog, message, wParam, lParam);
        if (LOWORD(wParam) == IDCANCEL)
            InterlockedIncrement(&cancelCommands);
        if (LOWORD(wParam) == IDOK)
            InterlockedIncrement(&okCommands);
        if (LOWORD(wParam) != IDC_REFRESH)
            return CallWindowProcW(original, dialog, message, wParam, lParam);
        InterlockedIncrement(&refreshRuns);
        const LRESULT result = CallWindowProcW(original, dialog, message, wParam, lParam);
        ReleaseSemaphore(refreshDone, 1, NULL);
        return result;
    }

    // Takes ownership of the heap TaskRef* the message carried and deletes it on return. done is
    // set even for an abandoned task, so a late wait still ends.
    static void RunTask(LPARAM lParam)
    {
        std::unique_ptr<TaskRef> holder(reinterpret_cast<TaskRef*>(lParam));
        Task& task = **holder;
        if (!task.abandoned)
            task.work();
        SetEvent(task.done);
    }

    HWND dialog;
    WNDPROC original;
    volatile LONG refreshRuns;
    volatile LONG cancelCommands;
    volatile LONG okCommands;
    volatile LONG inserts;
    HANDLE refreshDone;
};

// The user's side of one dialog, used from the driver thread.
class Session {
public:
    Session(FakeNetwork& network_, FakeThreads& threads_, DialogProbe& probe_)
        : net(network_), threads(threads_), probe(probe_), dialog(NULL),
          opened(CreateEventW(NULL, TRUE, FALSE, NULL)), closed(CreateEventW(NULL, TRUE, FALSE, NULL))
    {
    }
    ~Session()
    {
        CloseHandle(opened);
        CloseHandle(closed);
    }

    FakeNetwork& net;
    FakeThreads& threads;
    DialogProbe& probe;
    HWND dialog;
    HANDLE opened;
    HANDLE closed;

    const OpenState& AtOpen() const { return probe.atOpen; }
    HWND Item(int id) const { return GetDlgItem(dialog, id); }
    bool Enabled(int id) const { return ItemEnabled(dialog, id); }
    // Goes through Send, so a dialog thread busy past WAIT_LIMIT_MS reads as unchecked.
    bool Ticked() const { return Send(Item(IDC_ALL_COMPUTERS), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    std::wstring Names() const { return TextOf(Item(IDC_NAMES)); }
    // Ended by EndDialog (which hides it) or destroyed.
    bool Ended() const { return !IsWindow(dialog) || !IsWindowVisible(dialog); }
    bool WaitClosed() const { return WaitForSingleObject(closed, WAIT_LIMIT_MS) == WAIT_OBJECT_0; }

    // WM_SETTEXT is sent, not posted. The edit's change notification, and whatever the dialog does
    // with it, have run by the time this returns.
    void SetNames(const std::wstring& text) { Send(Item(IDC_NAMES), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())); }
    // Returns once the click has been handled.
    void Click(int id) { Send(Item(id), BM_CLICK, 0, 0); }
    // For buttons whose handler runs a nested loop that the test must not wait for.
    void PostClick(int id) { PostMessageW(Item(id), BM_CLICK, 0, 0); }
    // A WM_KEYDOWN posted straight to the control with a repeat count of 1. As a posted message it
    // passes through whatever loop runs on the dialog's thread, including the module's nested one.
    void PostKey(int id, WPARAM key) { PostMessageW(Item(id), WM_KEYDOWN, key, 1); }
    // Sends NM_DBLCLK as the list would, with iItem -1, so the dialog's handler runs as for a
    // double click on no item; the selection stays as it is.
    void DoubleClickList()
    {
        NMITEMACTIVATE activate = {};
        activate.hdr.hwndFrom = Item(IDC_COMPUTER_LIST);
        activate.hdr.idFrom = IDC_COMPUTER_LIST;
        activate.hdr.code = NM_DBLCLK;
        activate.iItem = -1;
        Send(dialog, WM_NOTIFY, IDC_COMPUTER_LIST, reinterpret_cast<LPARAM>(&activate));
    }
    // With index -1, LVM_SETITEMSTATE applies the state to every item. LongSelectionIsShownWhole
    // uses that to select them all.
    void Select(int index, bool selected)
    {
        LVITEMW item = {};
        item.stateMask = LVIS_SELECTED;
        item.state = selected ? LVIS_SELECTED : 0;
        Send(Item(IDC_COMPUTER_LIST), LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&item));
    }
    // Column 1 holds the mark for signed answers. A text longer than MAX_MESSAGE_TEXT - 1 comes
    // back cut.
    std::vector<std::wstring> Items(int column = 0) const
    {
        HWND list = Item(IDC_COMPUTER_LIST);
        std::vector<std::wstring> items;
        const int count = static_cast<int>(Send(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            wchar_t text[MAX_MESSAGE_TEXT] = L"";
            LVITEMW item = {};
            item.iSubItem = column;
            item.pszText = text;
            item.cchTextMax = MAX_MESSAGE_TEXT;
            Send(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
            items.push_back(text);
        }
        return items;
    }

    // Runs `work` on the dialog's thread now (a sent message: also inside the
    // module's nested loop), or after the messages already posted to it.
    bool Run(const std::function<void()>& work) { return Dispatch(work, false, WAIT_LIMIT_MS); }
    bool RunQueued(const std::function<void()>& work, DWORD limit = WAIT_LIMIT_MS) { return Dispatch(work, true, limit); }

    // One refresh from start to end: its handler returned and every worker ended.
    bool FinishRefresh() { return probe.WaitRefreshDone() && threads.WaitWorkers(); }

    // Whatever the script left, the dialog ends: a dialog that the script did
    // not end has its held answers and suspended workers go on, and is ended
    // from inside.
    void EnsureClosed()
    {
        // Ended alone could be a hidden window still inside DialogBoxParamW. WaitClosed confirms
        // that the modal call has returned.
        if (Ended() && WaitClosed())
            return;
        // Held answers and suspended workers are let go before the forced end, so the dialog is
        // not ended while a worker is stuck in a call.
        net.ReleaseAll();
        threads.ResumeAll();
        threads.WaitWorkers();
        // The forced end goes through WM_TEST_END, so DialogBoxParamW returns FORCED_END and the
        // test's expected result no longer matches.
        Send(dialog, WM_TEST_END, 0, 0);
    }

private:
    // If the dialog's thread stays busy past WAIT_LIMIT_MS, the send gives up and returns 0
    // instead of blocking the driver. 0 is also what a failed send gives.
    static LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, WAIT_LIMIT_MS, &result);
        return static_cast<LRESULT>(result);
    }

    // The TaskRef* travels in lParam on the heap. A failed post deletes it here; otherwise RunTask
    // deletes it. A sent task has usually run when SendMessageTimeoutW returns, and the wait on
    // done then returns at once. A task that times out is marked abandoned, so it never runs
    // later.
    bool Dispatch(const std::function<void()>& work, bool queued, DWORD limit)
    {
        TaskRef task = std::make_shared<Task>();
        task->work = work;
        TaskRef* carried = new TaskRef(task);
        const LPARAM lParam = reinterpret_cast<LPARAM>(carried);
        if (queued) {
            if (!PostMessageW(dialog, WM_TEST_TASK, 0, lParam)) {
                delete carried;
                return false;
            }
        } else {
            DWORD_PTR ignored = 0;
            SendMessageTimeoutW(dialog, WM_TEST_TASK, 0, lParam, SMTO_NORMAL, limit, &ignored);
        }
        const bool ran = WaitForSingleObject(task->done, limit) == WAIT_OBJECT_0;
        if (!ran)
            InterlockedExchange(&task->abandoned, 1);
        return ran;
    }
};

struct DriverStart {
    Session* session;
    std::function<void(Session&)> script;
};

// The script runs only if `opened` was set before `closed`, and within WAIT_LIMIT_MS. A dialog
// that fails to open sets only `closed`, and the driver returns without playing. An ASSERT in the
// script leaves only the lambda, so EnsureClosed still runs after a failed step.
DWORD WINAPI DriverMain(LPVOID parameter)
{
    DriverStart* start = static_cast<DriverStart*>(parameter);
    HANDLE either[2] = {start->session->opened, start->session->closed};
    if (WaitForMultipleObjects(2, either, FALSE, WAIT_LIMIT_MS) == WAIT_OBJECT_0) {
        start->script(*start->session);
        start->session->EnsureClosed();
    }
    return 0;
}

struct DialogOutcome {
    INT_PTR result;
    // False when the driver thread could not be started, or did not end within DRIVER_LIMIT_MS.
    bool driverFinished;
};

// ---------------------------------------------------------------------------

class RecipientDialog : public ::testing::Test {
protected:
    RecipientDialog() : object(NULL) {}

    // Each ASSERT stops the test before any dialog runs against imports that were not replaced.
    void SetUp() override
    {
        ASSERT_TRUE(fakes.Installed()) << "the module's system imports could not be replaced";
        ASSERT_TRUE(watch.Applied()) << "the program's HeapFree could not be watched";
        ASSERT_TRUE(host.LoadResources());
        host.version = 4999; // the start event registers the frame at once
        frame = host.CreateFrame();
        ::OnEvents(frame.view, EV_PLUGIN_START, 0);
        // The frame object the dialog reads and writes: the names, sendAll, and the flags the
        // tests read with Flag.
        object = FindFrame(frame.frame);
        ASSERT_TRUE(object != NULL);
    }

    // Every gate is opened and every suspended worker resumed before the wait, so no worker stays
    // blocked. The plug-in is ended only while RegistryPresent() holds, since a test may already
    // have ended it. watch.Reset then frees an object that was poisoned.
    void TearDown() override
    {
        fakes.network.ReleaseAll();
        fakes.threads.ResumeAll();
        EXPECT_TRUE(fakes.threads.WaitWorkers()) << "an enumeration worker did not end";
        if (RegistryPresent())
            ::OnEvents(frame.view, EV_PLUGIN_END, 0);
        watch.Reset();
    }

    // Opens the dialog modally on this thread while `script` plays the user on
    // a driver thread; returns once both have ended. The template comes from
    // `templates` when given, else from the resource module.
    DialogOutcome RunDialog(const std::function<void(Session&)>& script, HWND owner = NULL,
                            const std::function<void(HWND)>& onFirstInsert = std::function<void(HWND)>(),
                            HINSTANCE templates = NULL)
    {
        DialogProbe probe;
        probe.onFirstInsert = onFirstInsert;
        Session session(fakes.network, fakes.threads, probe);
        DriverStart start = {&session, script};

        // The previous onDialog is saved and put back at the end, so a RunDialog nested inside
        // another's task leaves the outer hook as it was.
        std::function<void(HWND)> outer = modal.onDialog;
        // Attach runs before `opened` is set. When the script starts, atOpen is filled and the
        // subclass is in place.
        modal.onDialog = [&](HWND dialog) {
            probe.Attach(dialog);
            session.dialog = dialog;
            SetEvent(session.opened);
        };
        // Started through the real CreateThread with the default stack size, so FakeThreads never
        // counts the driver as a worker.
        HANDLE driver = fakes.threads.realCreateThread(NULL, 0, DriverMain, &start, 0, NULL);

        DialogOutcome outcome = {};
        // Runs the dialog modally on this thread, owned by the fixture's frame unless another
        // owner is given, with the module's own dialog procedure.
        outcome.result = DialogBoxParamW(templates ? templates : GetResourceModule(), MAKEINTRESOURCEW(IDD_RECIPIENTS),
                                         owner ? owner : frame.frame, RecipientDlgProc, 0);
        // Set after the modal loop returns. This ends EnsureClosed's wait, and a DriverMain still
        // waiting for `opened`.
        SetEvent(session.closed);
        outcome.driverFinished = driver && WaitForSingleObject(driver, DRIVER_LIMIT_MS) == WAIT_OBJECT_0;
        if (driver)
            CloseHandle(driver);
        modal.onDialog = outer;
        return outcome;
    }

    FakeNetwork& Network() { return fakes.network; }
    FakeThreads& Threads() { return fakes.threads; }
    FakeTimers& Timers() { return fakes.timers; }

    StandInHost host;
    SystemFakes fakes;
    ModalDriver modal;
    FreedObjectWatch watch;
    HostFrame frame;
    CMyFrame* object;
};

// Reads the volatile byte once, as an int, so EXPECT_EQ compares and prints a number and not a
// character.
int Flag(volatile BYTE& flag)
{
    return flag;
}

std::vector<std::wstring> List(std::initializer_list<const wchar_t*> names)
{
    return std::vector<std::wstring>(names.begin(), names.end());
}

// ---------------------------------------------------------------------------
// Opening

TEST_F(RecipientDialog, OpensWithSendAllClearAndRefreshesOnceShortlyAfter)
{
    // The frame object's names and box state are set before opening, and the dialog starts from
    // them.
    lstrcpyW(object->names, L"PC1 PC2");
    object->sendAll = 0;
    // Held, so the refresh started by the auto-refresh timer stays inside NetServerEnum while the
    // disabled Refresh button and the flags are checked.
    Network().Script(Found(List({L"ALPHA", L"BRAVO"})).Held());

    DialogOutcome outcome = RunDialog([&](Session& s) {
        const OpenState& open = s.AtOpen();
        EXPECT_FALSE(open.ticked);
        EXPECT_TRUE(open.namesEnabled);
        EXPECT_TRUE(open.listEnabled);
        EXPECT_TRUE(open.refreshEnabled);
        EXPECT_TRUE(open.okEnabled);
        EXPECT_EQ(L"PC1 PC2", open.names);

        ASSERT_TRUE(s.net.WaitCall()) << "no enumeration started after opening";
        EXPECT_FALSE(s.Enabled(IDC_REFRESH)) << "Refresh stays off while the worker runs";
        EXPECT_EQ(1, Flag(object->enumerating));
        EXPECT_EQ(1, Flag(object->refreshStarted));
        // Index 0 is this fixture's first NetServerEnum call, the one the timer started.
        s.net.Release(0);
        ASSERT_TRUE(s.FinishRefresh());
        EXPECT_EQ(List({L"ALPHA", L"BRAVO"}), s.Items());
        EXPECT_TRUE(s.Enabled(IDC_REFRESH));
        EXPECT_EQ(0, Flag(object->enumerating));

        // Set once for 10 ms, and killed (successfully) once it has fired.
        std::vector<TimerCall> timer;
        // Timers().calls is written on the dialog's thread without a lock, so it is read there,
        // after the messages already queued.
        ASSERT_TRUE(s.RunQueued([&] { timer = Timers().For(s.dialog, TIMER_AUTO_REFRESH); }));
        ASSERT_EQ(2u, timer.size());
        EXPECT_TRUE(timer[0].set);
        EXPECT_EQ(10u, timer[0].elapse);
        EXPECT_NE(0u, timer[0].result);
        EXPECT_FALSE(timer[1].set);
        EXPECT_NE(0u, timer[1].result) << "the timer killed was not the one set";

        // The box no longer starts a refresh once one has run.
        s.Click(IDC_ALL_COMPUTERS);
        // The second click restores the box. RunQueued with an empty task then waits until every
        // message posted by both clicks is handled.
        s.Click(IDC_ALL_COMPUTERS);
        ASSERT_TRUE(s.RunQueued([] {}));
        EXPECT_EQ(1, s.probe.RefreshRuns());
        s.Click(IDCANCEL);
    });

    EXPECT_TRUE(outcome.driverFinished);
    EXPECT_EQ(IDCANCEL, outcome.result);
    // One call in all: neither click on the box added another.
    EXPECT_EQ(1u, Network().CallCount());
}

TEST_F(RecipientDialog, OpensWithSendAllSetAndRefreshesOnTheFirstClickOnTheBox)
{
    object->names[0] = L'\0';
    object->sendAll = 1;
    Network().Script(Found(List({L"ALPHA"})));

    DialogOutcome outcome = RunDialog([&](Session& s) {
        const OpenState& open = s.AtOpen();
        EXPECT_TRUE(open.ticked);
        EXPECT_FALSE(open.namesEnabled);
        EXPECT_FALSE(open.listEnabled);
        EXPECT_FALSE(open.refreshEnabled);
        EXPECT_TRUE(open.okEnabled);

        // 99 stays if the task never ran, so the check below fails in that case too.
        size_t timerCalls = 99;
        ASSERT_TRUE(s.RunQueued([&] { timerCalls = Timers().For(s.dialog, TIMER_AUTO_REFRESH).size(); }));
        EXPECT_EQ(0u, timerCalls) << "no auto-refresh with send-to-all";
        EXPECT_EQ(0, s.probe.RefreshRuns());
        EXPECT_EQ(0u, s.net.CallCount());

        s.Click(IDC_ALL_COMPUTERS);
        ASSERT_TRUE(s.net.WaitCall()) << "the first click on the box starts an enumeration";
        ASSERT_TRUE(s.FinishRefresh());
        EXPECT_EQ(List({L"ALPHA"}), s.Items());
        EXPECT_FALSE(s.Ticked());
        EXPECT_TRUE(s.Enabled(IDC_NAMES));
        EXPECT_TRUE(s.Enabled(IDC_COMPUTER_LIST));
        EXPECT_TRUE(s.Enabled(IDC_REFRESH));
        // With the box now clear and no names, OK is off.
        EXPECT_FALSE(s.Enabled(IDOK));

        s.Click(IDC_ALL_COMPUTERS);
        ASSERT_TRUE(s.RunQueued([] {}));
        EXPECT_EQ(1, s.probe.RefreshRuns()) << "the second click starts none";
        EXPECT_TRUE(s.Enabled(IDOK));
        s.Click(IDOK);
    });

    EXPECT_TRUE(outcome.driverFinished);
    EXPECT_EQ(IDOK, outcome.result);
    // OK with the box ticked leaves sendAll at 1.
    EXPECT_EQ(1, object->sendAll);
    EXPECT_EQ(1u, Network().CallCount());
}

TEST_F(RecipientDialog, OpensCentredOverItsFrame)
{
    object->sendAll = 1;
    RECT owner = {};
    GetWindowRect(frame.frame, &owner);

    DialogOutcome outcome = RunDialog([&](Session& s) {
        const RECT& box = s.AtOpen().rect;
        // Compares doubled centres so no half pixel is lost. Integer halving on either side can
        // shift a centre by half a pixel, which shows as 1 here.
        EXPECT_LE(abs((box.left + box.right) - (owner.left + owner.right)), 1);
        EXPECT_LE(abs((box.top + box.bottom) - (owner.top + owner.bottom)), 1);
        s.Click(IDCANCEL);
    });
    EXPECT_EQ(IDCANCEL, outcome.result);
}

// The list takes the frame's image list over, and its one column is titled
// after the dialog (at most 31 characters) and fills the list's width.
class TitleOverride {
public:
    // Hooks window creation on this thread only, where the dialog is created. The title sits in a
    // static because the hook procedure has no context argument, so only one override may exist at
    // a time.
    explicit TitleOverride(const wchar_t* title_)
    {
        title = title_;
        hook = SetWindowsHookExW(WH_CBT, Hook, NULL, GetCurrentThreadId());
    }
    ~TitleOverride() { UnhookWindowsHookEx(hook); }

private:
    // The title changes when the dialog's first control is created, before WM_INITDIALOG.
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam)
    {
        if (code == HCBT_CREATEWND) {
            const CREATESTRUCTW* create = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
            // For a child window, CREATESTRUCT's hMenu holds its control id. The dialog's title is
            // replaced when the control with IDC_ALL_COMPUTERS is about to be created.
            if (create->hwndParent && reinterpret_cast<INT_PTR>(create->hMenu) == IDC_ALL_COMPUTERS)
                SetWindowTextW(create->hwndParent, title);
        }
        return CallNextHookEx(NULL, code, wParam, lParam);
    }
    static const wchar_t* title;
    HHOOK hook;
};
const wchar_t* TitleOverride::title = NULL;

struct ColumnCase {
    const char* name;
    const wchar_t* title; // NULL: the template's own
    const wchar_t* expected;
};

TEST_F(RecipientDialog, ListTakesTheImageListAndTitlesItsColumnAfterTheDialog)
{
    // The long title is cut after 31 characters: "Choose" is 6, " the" 10, " computers" 20, "
    // that" 25, " recei" 31. The third title has exactly 31 characters and stays whole.
    const ColumnCase cases[] = {
        {"template title", NULL, NULL},
        {"long title", L"Choose the computers that receive the selected text", L"Choose the computers that recei"},
        {"31 characters", L"Exactly thirty-one characters!!", L"Exactly thirty-one characters!!"},
    };
    for (const ColumnCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new image list for each pass, since the list view takes each one over and destroys it.
        HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 0);
        object->imageList = images;
        object->sendAll = 1;
        // NULL keeps the template's title. The override is unhooked at the end of each pass.
        std::unique_ptr<TitleOverride> retitle(c.title ? new TitleOverride(c.title) : NULL);

        OpenState open = {};
        // Starts as the frame's list, so a script that never ran fails the NULL check below.
        HIMAGELIST heldByFrame = images;
        DialogOutcome outcome = RunDialog([&](Session& s) {
            open = s.AtOpen();
            heldByFrame = object->imageList;
            s.Click(IDCANCEL);
        });
        ASSERT_EQ(IDCANCEL, outcome.result);

        EXPECT_EQ(images, open.smallImages);
        EXPECT_TRUE(heldByFrame == NULL) << "the list view owns the image list now";
        EXPECT_TRUE(object->imageList == NULL);
        // A NULL expectation means the column repeats the dialog's title as it was when the dialog
        // opened.
        EXPECT_EQ(c.expected ? std::wstring(c.expected) : open.title, open.columnText);
        EXPECT_LE(open.columnText.size(), 31u);
        // A list 300 pixels wide, with 2-pixel edges and a 17-pixel scroll bar, would give a
        // column of 300 - 4 - 17 = 279.
        EXPECT_EQ(open.listWidth - 2 * GetSystemMetrics(SM_CXEDGE) - GetSystemMetrics(SM_CXVSCROLL), open.columnWidth);
    }
}

// ---------------------------------------------------------------------------
// The template

struct ControlFacts {
    int id;
    std::wstring className;
    LONG style;
    LONG exStyle;
    RECT rect; // in the dialog's client coordinates
    std::wstring text;
    SIZE textExtent; // of the text as drawn, mnemonic marks left out
};

// The rectangle is mapped from screen coordinates into the parent's client area, so it compares
// with GetClientRect. The text is measured without its '&' marks and in the control's own font, as
// the control draws it.
ControlFacts DescribeControl(HWND control)
{
    ControlFacts facts = {};
    facts.id = GetDlgCtrlID(control);
    wchar_t name[64] = L"";
    GetClassNameW(control, name, 64);
    facts.className = name;
    facts.style = GetWindowLongW(control, GWL_STYLE);
    facts.exStyle = GetWindowLongW(control, GWL_EXSTYLE);
    GetWindowRect(control, &facts.rect);
    MapWindowPoints(NULL, GetParent(control), reinterpret_cast<POINT*>(&facts.rect), 2);
    facts.text = TextOf(control);

    std::wstring shown;
    for (size_t i = 0; i < facts.text.size(); ++i)
        if (facts.text[i] != L'&')
            shown.push_back(facts.text[i]);
    HDC dc = GetDC(control);
    HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &facts.textExtent);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    return facts;
}

// A pointer into `controls`, valid while the vector is unchanged. NULL when the template has no
// control with that id.
const ControlFacts* FindControl(const std::vector<ControlFacts>& controls, int id)
{
    for (size_t i = 0; i < controls.size(); ++i)
        if (controls[i].id == id)
            return &controls[i];
    return NULL;
}

// Rectangles that only touch at an edge do not overlap, because IntersectRect treats right and
// bottom as exclusive.
bool Overlap(const RECT& a, const RECT& b)
{
    RECT common = {};
    return IntersectRect(&common, &a, &b) != FALSE;
}

TEST_F(RecipientDialog, TemplateHasItsControlsLaidOutWithoutClippingOrOverlap)
{
    object->sendAll = 1;
    std::vector<ControlFacts> controls;
    RECT client = {};
    LRESULT defaultId = 0;
    DialogOutcome outcome = RunDialog([&](Session& s) {
        // Run sends the task, so the controls are read on the dialog's thread while the dialog is
        // fully open.
        ASSERT_TRUE(s.Run([&] {
            for (HWND child = GetWindow(s.dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
                controls.push_back(DescribeControl(child));
            GetClientRect(s.dialog, &client);
            defaultId = SendMessageW(s.dialog, DM_GETDEFID, 0, 0);
        }));
        s.Click(IDCANCEL);
    });
    ASSERT_EQ(IDCANCEL, outcome.result);

    // DM_GETDEFID gives the default button's id in the low word and DC_HASDEFID in the high word.
    EXPECT_EQ(MAKELRESULT(IDOK, DC_HASDEFID), defaultId);
    const ControlFacts* box = FindControl(controls, IDC_ALL_COMPUTERS);
    const ControlFacts* names = FindControl(controls, IDC_NAMES);
    const ControlFacts* list = FindControl(controls, IDC_COMPUTER_LIST);
    const ControlFacts* refresh = FindControl(controls, IDC_REFRESH);
    ASSERT_TRUE(box && names && list && refresh && FindControl(controls, IDOK) && FindControl(controls, IDCANCEL));

    EXPECT_EQ(BS_AUTOCHECKBOX, box->style & BS_TYPEMASK);
    EXPECT_EQ(L"Edit", names->className);
    EXPECT_EQ(0, names->style & ES_MULTILINE) << "a single-line edit raises EN_CHANGE on every new text";
    EXPECT_NE(0, names->style & ES_AUTOHSCROLL);
    EXPECT_EQ(L"SysListView32", list->className);
    EXPECT_EQ(LVS_REPORT, list->style & LVS_TYPEMASK);
    EXPECT_NE(0, list->style & LVS_NOCOLUMNHEADER);
    EXPECT_NE(0, list->style & LVS_SHOWSELALWAYS);
    EXPECT_EQ(0, list->style & LVS_SINGLESEL) << "several computers can be picked";
    EXPECT_EQ(0, list->style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) << "the network's order is kept";
    EXPECT_EQ(0, list->style & LVS_SHAREIMAGELISTS) << "the list destroys its image list";
    EXPECT_NE(0, list->style & WS_TABSTOP);
    // The list view turns a WS_BORDER into a sunken client edge.
    EXPECT_TRUE((list->style & WS_BORDER) || (list->exStyle & WS_EX_CLIENTEDGE));
    EXPECT_EQ(BS_PUSHBUTTON, refresh->style & BS_TYPEMASK);

    // A check box's text starts after its check mark. Its room is the width less the mark and a
    // 4-pixel gap: 100 - 13 - 4 = 83 for a 100-pixel box with a 13-pixel mark.
    const int checkMark = GetSystemMetrics(SM_CXMENUCHECK);
    for (size_t i = 0; i < controls.size(); ++i) {
        const ControlFacts& c = controls[i];
        SCOPED_TRACE(::testing::Message() << "control " << c.id);
        EXPECT_GE(c.rect.left, 0);
        EXPECT_GE(c.rect.top, 0);
        EXPECT_LE(c.rect.right, client.right);
        EXPECT_LE(c.rect.bottom, client.bottom);
        for (size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(Overlap(c.rect, controls[j].rect)) << "overlaps control " << controls[j].id;
        // Only statics and buttons show their window text as a label. The edit and the list are
        // checked only for their place.
        const bool textShown = c.className == L"Static" || c.className == L"Button";
        if (!textShown)
            continue;
        const int room = (c.rect.right - c.rect.left) - (c.id == IDC_ALL_COMPUTERS ? checkMark + 4 : 0);
        EXPECT_LE(c.textExtent.cx, room) << "text clipped";
        EXPECT_LE(c.textExtent.cy, c.rect.bottom - c.rect.top) << "text clipped";
    }
}

// ---------------------------------------------------------------------------
// Names and the OK button

struct NamesCase {
    const wchar_t* text;
    bool okEnabled;
};

TEST_F(RecipientDialog, OkNeedsAtLeastOneCharacterUnlessSendingToAll)
{
    object->sendAll = 0;
    // The auto-refresh finds no browser, so the list stays empty and only the typed names matter.
    Network().Script(Failed(ERROR_NO_BROWSER_SERVERS_FOUND));
    // Any non-empty text enables OK, spaces only included. The second empty text checks that OK
    // goes off again after having been on.
    const NamesCase cases[] = {
        {L"", false}, {L" ", true}, {L"PC1", true}, {L"  PC1  PC2 ", true}, {L"", false}, {L"   ", true},
    };

    DialogOutcome outcome = RunDialog([&](Session& s) {
        ASSERT_TRUE(s.FinishRefresh());
        for (const NamesCase& c : cases) {
            s.SetNames(c.text);
            EXPECT_EQ(c.okEnabled, s.Enabled(IDOK)) << "names \"" << ::testing::PrintToString(std::wstring(c.text)) << "\"";
            // Every change of the text is copied at once into the frame object's names.
            EXPECT_EQ(std::wstring(c.text), std::wstring(object->names));
        }
        s.SetNames(L"");
        s.Click(IDC_ALL_COMPUTERS);
        EXPECT_TRUE(s.Enabled(IDOK)) << "send-to-all needs no names";
        EXPECT_FALSE(s.Enabled(IDC_NAMES));
        s.Click(IDC_ALL_COMPUTERS);
        EXPECT_FALSE(s.Enabled(IDOK));

        s.SetNames(L"   ");
        s.Click(IDOK);
    });

    EXPECT_EQ(IDOK, outcome.result) << "names of spaces only are accepted";
    EXPECT_EQ(std::wstring(L"   "), std::wstring(object->names));
    EXPECT_EQ(0, object->sendAll);
}

TEST_F(RecipientDialog, SelectedComputersBecomeTheNamesInListOrder)
{
    object->sendAll = 0;
    Network().Script(Found(List({L"ZULU", L"ALPHA", L"MIKE", L"BRAVO"})));

    DialogOutcome outcome = RunDialog([&](Session& s) {
        ASSERT_TRUE(s.FinishRefresh());
        EXPECT_EQ(List({L"ZULU", L"ALPHA", L"MIKE", L"BRAVO"}), s.Items()) << "the network's order, not sorted";
        s.Select(3, true);
        EXPECT_EQ(L"BRAVO", s.Names());
        s.Select(0, true);
        s.Select(1, true);
        // Items 3, 0 and 1 were selected in that order but are joined in list order.
        EXPECT_EQ(L"ZULU ALPHA BRAVO", s.Names());
        EXPECT_EQ(std::wstring(L"ZULU ALPHA BRAVO"), std::wstring(object->names));
        EXPECT_TRUE(s.Enabled(IDOK));

        s.Select(3, false);
        EXPECT_EQ(L"ZULU ALPHA", s.Names());
        s.Select(0, false);
        s.Select(1, false);
        // Deselecting item 0 leaves ALPHA. Deselecting item 1 leaves no selection, and the names
        // stay as they were.
        EXPECT_EQ(L"ALPHA", s.Names()) << "an empty selection leaves the names alone";
        s.Click(IDOK);
    });

    EXPECT_EQ(IDOK, outcome.result);
    EXPECT_EQ(std::wstring(L"ALPHA"), std::wstring(object->names));
}

TEST_F(RecipientDialog, LongSelectionIsShownWholeButNamesKeep999Characters)
{
    std::vector<std::wstring> computers;
    std::wstring joined;
    // Eight names of 150 characters joined by seven spaces: 8 * 150 + 7 = 1207 characters, more
    // than the 999 the frame object keeps.
    for (int i = 0; i < 8; ++i) {
        computers.push_back(std::wstring(150, static_cast<wchar_t>(L'A' + i)));
        joined += (i ? L" " : L"") + computers.back();
    }
    ASSERT_GT(joined.size(), 999u);
    object->sendAll = 0;
    Network().Script(Found(computers));

    DialogOutcome outcome = RunDialog([&](Session& s) {
        ASSERT_TRUE(s.FinishRefresh());
        s.Select(-1, true);
        EXPECT_EQ(joined, s.Names());
        // The edit shows all 1207 characters while the frame object holds the first 999.
        EXPECT_EQ(joined.substr(0, 999), std::wstring(object->names));
        s.Click(IDOK);
    });

    EXPECT_EQ(IDOK, outcome.result);
    EXPECT_EQ(joined.substr(0, 999), std::wstring(object->names));
}

struct DoubleClickCase {
    const char* name;
    const wchar_t* names;
    BYTE sendAll;
    bool closes;
};

TEST_F(RecipientDialog, DoubleClickInTheListAcceptsOnlyWhatWouldBeSent)
{
    const DoubleClickCase cases[] = {
        {"no names, box clear", L"", 0, false},
        {"a name", L"PC1", 0, true},
        {"send to all", L"", 1, true},
    };
    for (const DoubleClickCase& c : cases) {
        SCOPED_TRACE(c.name);
        lstrcpyW(object->names, c.names);
        object->sendAll = c.sendAll;
        // One failing answer per pass, for the auto-refresh of the passes that start with the box
        // clear.
        Network().Script(Failed(ERROR_NO_BROWSER_SERVERS_FOUND));

        bool endedByDoubleClick = false;
        BYTE cancelRequested = 0;
        DialogOutcome outcome = RunDialog([&](Session& s) {
            // With send-to-all ticked no refresh runs on opening, so there is none to wait for.
            if (!c.sendAll) {
                ASSERT_TRUE(s.FinishRefresh());
            }
            s.DoubleClickList();
            // Read as soon as the sent double click has been handled, before any later message.
            endedByDoubleClick = s.Ended();
            cancelRequested = object->cancelRequested;
            if (!endedByDoubleClick)
                s.Click(IDCANCEL);
        });

        EXPECT_EQ(c.closes, endedByDoubleClick);
        EXPECT_EQ(1, cancelRequested) << "every attempt to close raises the flag";
        EXPECT_EQ(c.closes ? IDOK : IDCANCEL, outcome.result);
        if (c.closes) {
            EXPECT_EQ(c.sendAll, object->sendAll);
        }
    }
}

// ---------------------------------------------------------------------------
// The enumeration

TEST_F(RecipientDialog, EnumerationAsksTheLocalBrowserOnceFromAPinnedWorker)
{
    object->sendAll = 0;
    Network().Script(Found(List({L"ALPHA"})));

    DialogOutcome outcome = RunDialog([&](Session& s) {
        ASSERT_TRUE(s.FinishRefresh());
        s.Click(IDCANCEL);
    });
    ASSERT_EQ(IDCANCEL, outcome.result);

    ASSERT_EQ(1u, Network().CallCount());
    // The call asks with a NULL server and domain, level 100, no size limit, the type mask checked
    // below, and a resume handle starting at 0.
    const EnumCall call = Network().Call(0);
    EXPECT_TRUE(call.server == NULL);
    EXPECT_EQ(100u, call.level);
    EXPECT_EQ(MAX_PREFERRED_LENGTH, call.preferredLength);
    EXPECT_EQ(0x400003u, call.types);
    EXPECT_TRUE(call.domain == NULL);
    EXPECT_TRUE(call.resumeGiven);
    EXPECT_EQ(0u, call.resumeValue);
    EXPECT_EQ(0u, Network().Outstanding()) << "the buffer is freed";
    EXPECT_EQ(1u, Network().Freed());
    EXPECT_EQ(0u, Network().ForeignFrees());

    ASSERT_EQ(1u, Threads().Count()) << "one worker, started with a 2048-byte stack";
    DWORD exitCode = 1;
    // The worker returned 0, the exit code FreeLibraryAndExitThread was given.
    EXPECT_TRUE(GetExitCodeThread(Threads().At(0).handle, &exitCode));
    EXPECT_EQ(0u, exitCode);

    // The worker holds the module it runs in and lets go of it as it exits.
    const HMODULE self = GetModuleHandleW(NULL);
    // Exactly one reference was taken, by address and with the count raised (no UNCHANGED_REFCOUNT
    // flag), and given back once on exit. In this program the module is the test executable
    // itself.
    std::vector<ModuleUse> pins = Threads().Pins();
    ASSERT_EQ(1u, pins.size());
    EXPECT_NE(0u, pins[0].detail & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS);
    EXPECT_EQ(0u, pins[0].detail & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
    EXPECT_EQ(self, pins[0].module);
    std::vector<ModuleUse> exits = Threads().Exits();
    ASSERT_EQ(1u, exits.size());
    EXPECT_EQ(self, exits[0].module);
    EXPECT_EQ(0u, exits[0].detail) << "exit code";
}

struct ResultCase {
    const char* name;
    ScriptedAnswer answer;
    std::vector<std::wstring> expected;
};

TEST_F(RecipientDialog, EachNetworkAnswerReplacesTheListOrEmptiesIt)
{
    const ResultCase cases[] = {
        {"success", Found(List({L"ZULU", L"ALPHA", L"MIKE"})), List({L"ZULU", L"ALPHA", L"MIKE"})},
        {"more data", Found(List({L"ALPHA", L"BRAVO"}), ERROR_MORE_DATA), List({L"ALPHA", L"BRAVO"})},
        {"no browser", Failed(ERROR_NO_BROWSER_SERVERS_FOUND), List({})},
        {"access denied with a buffer", Failed(ERROR_ACCESS_DENIED, List({L"X"}), true), List({})},
        {"success without a buffer", Failed(NERR_Success), List({})},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        object->sendAll = 0;
        // Calls accumulate over the passes; `first` is this pass's first call index.
        const size_t first = Network().CallCount();
        // The first answer fills the list on opening, and the case's answer replies to the Refresh
        // click.
        Network().Script(Found(List({L"EARLIER"})));
        Network().Script(c.answer);

        std::vector<std::wstring> before;
        std::vector<std::wstring> after;
        DialogOutcome outcome = RunDialog([&](Session& s) {
            ASSERT_TRUE(s.FinishRefresh());
            before = s.Items();
            s.PostClick(IDC_REFRESH);
            ASSERT_TRUE(s.FinishRefresh());
            after = s.Items();
            s.Click(IDCANCEL);
        });

        EXPECT_EQ(IDCANCEL, outcome.result);
        EXPECT_EQ(first + 2, Network().CallCount());
        EXPECT_EQ(List({L"EARLIER"}), before);
        // A failing answer empties the list even when it came with a buffer, and a success without
        // a buffer lists nothing.
        EXPECT_EQ(c.expected, after);
        EXPECT_EQ(0u, Network().Outstanding());
        EXPECT_EQ(0u, Network().ForeignFrees());
    }
}

// ---------------------------------------------------------------------------
// Where the network's list is not available: the computers whose inbox answers

// The label above the list: the template gives it no id, it comes just before the list.
std::wstring ListLabel(HWND dialog)
{
    wchar_t text[MAX_MESSAGE_TEXT] = L"";
    GetWindowTextW(GetWindow(GetDlgItem(dialog, IDC_COMPUTER_LIST), GW_HWNDPREV), text, MAX_MESSAGE_TEXT);
    return text;
}

// The language comes from an environment variable; any value starting with "de" selects the German
// texts.
bool RunsInGerman()
{
    const char* language = getenv("SCRIVLET_TEST_LANGUAGE");
    return language && strncmp(language, "de", 2) == 0;
}

// The template's label above the list, mnemonic mark included, as GetWindowTextW reads it back.
const wchar_t NETWORK_LABEL[] = L"Computers on the net&work:";

// The label's first line, as short as the template's, and the reason on lines of its own.
std::wstring AnsweredFirstLine()
{
    return RunsInGerman() ? L"Computer, auf denen Scrivlet Inbox geant&wortet hat:\r\n"
                          : L"Computers where Scrivlet Inbox ans&wered:\r\n";
}

// The first line followed by the reason for status 6118, built as the dialog must show it.
std::wstring AnsweredLabel6118()
{
    return AnsweredFirstLine() + (RunsInGerman() ? L"(die Liste des Netzwerks ist nicht verf\x00FCgbar: Fehler 6118)"
                                                 : L"(the network's list is not available: error 6118)");
}

struct ProbeCase {
    const char* name;
    ScriptedAnswer answer;
    int directDelivery;         // -1: the policy not set
    std::vector<std::wstring> expected;
    bool answeredLabel;
    size_t probes;              // as the stand-in inboxes saw them
};

// Two stand-in inboxes answer each probe (one program on the port, answering
// once for each; a third answer repeats the first name).
TEST_F(RecipientDialog, WithoutTheNetworksListTheInboxesThatAnswerAreListedAndTheLabelSaysWhy)
{
    // Only the first case probes. A working browser lists its own answer, and a policy that turns
    // direct delivery off leaves the list empty under the network's label, with no probe sent.
    const ProbeCase cases[] = {
        {"the browser fails with 6118", Failed(6118), -1, List({L"ALPHA-PC", L"BRAVO-PC"}), true, 1},
        {"the browser works", Found(List({L"ZULU"})), -1, List({L"ZULU"}), false, 0},
        {"direct delivery off by policy", Failed(6118), DELIVER_MAILSLOTS_ONLY, List({}), false, 0},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The policy key is removed before and after each pass, so a value written for one pass
        // does not reach the next pass or test.
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY);
        if (c.directDelivery >= 0) {
            ASSERT_EQ(0, WriteRegistryDword(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, DIRECT_DELIVERY_VALUE,
                                            static_cast<DWORD>(c.directDelivery)));
        }
        TestRelay inboxes;
        ASSERT_TRUE(inboxes.Start(L"--address any --answer-as ALPHA-PC --answer-as BRAVO-PC --answer-as ALPHA-PC"))
            << inboxes.Output();
        object->sendAll = 0;
        Network().Script(c.answer);

        std::vector<std::wstring> items;
        std::wstring label;
        DialogOutcome outcome = RunDialog([&](Session& s) {
            ASSERT_TRUE(s.FinishRefresh());
            items = s.Items();
            label = ListLabel(s.dialog);
            s.Click(IDCANCEL);
        });
        inboxes.Stop();
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY);

        EXPECT_EQ(IDCANCEL, outcome.result);
        EXPECT_EQ(c.expected, items);
        EXPECT_EQ(c.answeredLabel ? AnsweredLabel6118() : std::wstring(NETWORK_LABEL), label);
        // Counted from the relay's own output, which is also printed on failure.
        EXPECT_EQ(c.probes, inboxes.Count("probe ")) << inboxes.Output();
    }
}

PinnedName PinName(const char* name)
{
    // The length leaves out the terminator.
    return PinnedName{name, static_cast<DWORD>(strlen(name))};
}

// The inboxes whose signed answer carries the key pinned for them are marked
// in words, in a column of their own (a screen reader reads it, and the names
// taken from the list stay names); one whose key is not pinned is listed
// without a mark, and the dialog pins nothing: anyone can answer a probe.
TEST_F(RecipientDialog, SignedAnswersWithThePinnedKeyAreMarkedInWordsAndNothingIsPinned)
{
    // Removed so that no policy value left from elsewhere applies here.
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY);
    wchar_t folder[MAX_TRUST_PATH];
    wchar_t pins[MAX_TRUST_PATH];
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), ScrivletUserFolder(folder));
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), JoinPath(folder, PINS_FILE, pins));
    // Deleted first, so the only pin present is the one made below.
    DeleteFileW(pins);
    // The stand-in inboxes' key: the relay's default seed of 32 bytes 1.
    BYTE seed[KEY_SEED_SIZE];
    FillMemory(seed, sizeof seed, 1);
    KeyPair relayKeys;
    MakeKeyPairFromSeed(seed, &relayKeys);
    PinCheck check;
    // Must succeed before the dialog opens. ALPHA-PC is the only computer name passed, with the
    // relay's public key.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              CheckPin(folder, PinName("ALPHA-PC"), PinName("relay"), relayKeys.publicKey, 1, &check));

    TestRelay inboxes;
    ASSERT_TRUE(inboxes.Start(L"--address any --v2 --answer-as ALPHA-PC --answer-as BRAVO-PC")) << inboxes.Output();
    object->sendAll = 0;
    Network().Script(Failed(6118));
    std::vector<std::wstring> items;
    std::vector<std::wstring> keys;
    RunDialog([&](Session& s) {
        ASSERT_TRUE(s.FinishRefresh());
        items = s.Items();
        keys = s.Items(1);
        s.Click(IDCANCEL);
    });
    inboxes.Stop();

    EXPECT_EQ(List({L"ALPHA-PC", L"BRAVO-PC"}), items) << "each once, though each answered both probes";
    wchar_t verified[MAX_SHORT_STRING];
    LoadResourceText(GetResourceModule(), IDS_KEY_VERIFIED, verified, MAX_SHORT_STRING);
    // Column 1 shows the resource text for a verified key on ALPHA-PC's row and nothing on
    // BRAVO-PC's.
    EXPECT_EQ(List({verified, L""}), keys);
    EXPECT_EQ(2u, inboxes.Count("probe ")) << "a probe of each version: " << inboxes.Output();
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              LookUpPin(folder, PinName("BRAVO-PC"), PinName("relay"), relayKeys.publicKey, &check));
    EXPECT_EQ(PIN_NEW_SENDER, check.verdict);
    DeleteFileW(pins);
}

struct ForgedAnswerCase {
    const char* name;
    std::wstring relayOptions;
    std::vector<std::wstring> expected;
};

// PC-0 up to PC-(count-1), in the order the relay's answers are expected to arrive.
std::vector<std::wstring> NumberedComputers(DWORD count)
{
    std::vector<std::wstring> names;
    for (DWORD n = 0; n < count; ++n)
        names.push_back(L"PC-" + std::to_wstring(n));
    return names;
}

// Callback for ProbeForInboxes. It appends each answered name to the vector passed as context and
// returns true every time.
bool CollectNames(void* context, const AnsweredComputer* computers, DWORD count)
{
    std::vector<std::wstring>* names = static_cast<std::vector<std::wstring>*>(context);
    for (DWORD i = 0; i < count; ++i)
        names->push_back(computers[i].name);
    return true;
}

// However many answer, one probe takes no more than MAX_PROBE_ANSWERS
// answers: the first that come. (Taken here without the dialog, which under
// emulation lists fewer than that within the time answers are taken.)
TEST(ProbeForInboxes, TakesNoMoreAnswersThanItsCap)
{
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY);
    TestRelay inboxes;
    // Eight answers more than the cap, so a probe that kept taking answers would be seen.
    ASSERT_TRUE(inboxes.Start(L"--address any --answer-count " + std::to_wstring(MAX_PROBE_ANSWERS + 8)))
        << inboxes.Output();
    std::vector<std::wstring> names;
    EXPECT_EQ(0u, ProbeForInboxes(DIRECT_PORT, CollectNames, &names));
    inboxes.Stop();
    EXPECT_EQ(1u, inboxes.Count("probe ")) << inboxes.Output();
    // Exactly the first MAX_PROBE_ANSWERS names, in arrival order.
    EXPECT_EQ(NumberedComputers(MAX_PROBE_ANSWERS), names);
}

// Anyone on the network can answer a probe, with any name: an answer counts
// only from the protocol's port, a name is listed in its visible form (what
// would reorder it, hide in it or look blank shown as codes), and a name with
// a space (no computer has one; the names box splits at spaces) not at all.
TEST_F(RecipientDialog, ForgedAnswersAreShownForWhatTheyAreAndBounded)
{
    // The expected items are each name as the list must show it, some characters given as codes or
    // visible symbols. The name with a space is left out, so only ALPHA-PC remains in the last
    // case.
    const ForgedAnswerCase cases[] = {
        {"from another port", L"--answer-as ALPHA-PC --answer-from-another-port", List({})},
        {"hostile names",
         L"--answer-as \x202Egpj.exe --answer-as PC\x1B[2J --answer-as \x3164 --answer-as \x2800 "
         L"--answer-as BOSS\x200D-PC --answer-as ADMIN\xFE0F --answer-as \x115F\x1160 --answer-as OFFICE\x00A0PC",
         List({L"[U+202E]gpj.exe", L"PC\x241B[2J", L"[U+3164]", L"[U+2800]", L"BOSS[U+200D]-PC", L"ADMIN[U+FE0F]",
               L"[U+115F][U+1160]", L"OFFICE[U+00A0]PC"})},
        {"a name with a space", L"--answer-as \"BOSS-PC EVIL\" --answer-as ALPHA-PC", List({L"ALPHA-PC"})},
    };
    for (const ForgedAnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY);
        TestRelay inboxes;
        ASSERT_TRUE(inboxes.Start(L"--address any " + c.relayOptions)) << inboxes.Output();
        object->sendAll = 0;
        Network().Script(Failed(6118));

        std::vector<std::wstring> items;
        DialogOutcome outcome = RunDialog([&](Session& s) {
            ASSERT_TRUE(s.FinishRefresh());
            items = s.Items();
            s.Click(IDCANCEL);
        });
        inboxes.Stop();

        EXPECT_EQ(IDCANCEL, outcome.result);
        EXPECT_EQ(c.expected, items);
        // One probe in every case, whatever the answers held.
        EXPECT_EQ(1u, inboxes.Count("probe ")) << inboxes.Output();
    }
}

// Where the label, the list and Refresh stand, and whether the label's text,
// wrapped at the label's width as a static draws it, fits the label.
struct ListLayout {
    std::wstring label;
    RECT labelPlace;
    RECT listPlace;
    RECT refreshPlace;
    SIZE wrappedText;
};

// In the parent's client coordinates, so places before and after a relayout compare directly.
RECT PlaceOf(HWND control)
{
    RECT place = {};
    GetWindowRect(control, &place);
    MapWindowPoints(NULL, GetParent(control), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// The label is the window just before the list. DrawTextW with DT_CALCRECT, and a box as wide as
// the label but 0 high, only measures. It sets the box's bottom to the height of the wrapped text,
// and widens the box when a word cannot be wrapped to fit.
ListLayout LayoutOf(HWND dialog)
{
    HWND list = GetDlgItem(dialog, IDC_COMPUTER_LIST);
    HWND label = GetWindow(list, GW_HWNDPREV);
    ListLayout layout = {};
    layout.label = ListLabel(dialog);
    layout.labelPlace = PlaceOf(label);
    layout.listPlace = PlaceOf(list);
    layout.refreshPlace = PlaceOf(GetDlgItem(dialog, IDC_REFRESH));
    RECT box = {0, 0, layout.labelPlace.right - layout.labelPlace.left, 0};
    HDC dc = GetDC(label);
    HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    DrawTextW(dc, layout.label.c_str(), -1, &box, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
    SelectObject(dc, previous);
    ReleaseDC(label, dc);
    layout.wrappedText.cx = box.right - box.left;
    layout.wrappedText.cy = box.bottom - box.top;
    return layout;
}

int Height(const RECT& r)
{
    return r.bottom - r.top;
}

// Compares the label shown after a failed enumeration with the label at opening. The wrapped text
// must fit, and the label must sit above both the list and Refresh with its top and sides unmoved.
// The list keeps its bottom and at least half its height, and Refresh follows the list's new top.
void ExpectWholeLabelAboveTheList(const ListLayout& opened, const ListLayout& shown)
{
    EXPECT_LE(shown.wrappedText.cx, shown.labelPlace.right - shown.labelPlace.left) << "a line is cut";
    EXPECT_LE(shown.wrappedText.cy, Height(shown.labelPlace)) << "lines are cut";
    EXPECT_LE(shown.labelPlace.bottom, shown.listPlace.top) << "the label covers the list";
    EXPECT_LE(shown.labelPlace.bottom, shown.refreshPlace.top) << "the label covers Refresh";
    EXPECT_EQ(opened.labelPlace.top, shown.labelPlace.top);
    EXPECT_EQ(opened.labelPlace.left, shown.labelPlace.left);
    EXPECT_EQ(opened.labelPlace.right, shown.labelPlace.right);
    EXPECT_EQ(opened.listPlace.bottom, shown.listPlace.bottom) << "the list reaches the buttons below as before";
    EXPECT_EQ(shown.listPlace.top, shown.refreshPlace.top) << "Refresh stays beside the list's top";
    EXPECT_GE(Height(shown.listPlace), Height(opened.listPlace) / 2) << "the list keeps room for its rows";
}

bool SamePlace(const RECT& a, const RECT& b)
{
    return EqualRect(&a, &b) != FALSE;
}

struct LabelCase {
    const char* name;
    ScriptedAnswer first;
    ScriptedAnswer second;
    bool secondFromNetwork;
    std::wstring reasonEnd; // how the first answer's reason ends (the system's words vary)
};

// The reason why the list holds the inboxes that answered is shown whole,
// below a first line as short as the template's label; a refresh that finds
// the network's list again brings the template's label and layout back, and
// one that fails again does not move anything twice.
TEST_F(RecipientDialog, WithoutTheNetworksListTheWholeReasonIsShownAndGoesWithTheNextNetworkList)
{
    // When the second answer also fails, the layout after the refresh must equal the one after the
    // first failure instead of moving again.
    const LabelCase cases[] = {
        {"6118, then the network's list", Failed(6118), Found(List({L"ZULU"})), true,
         RunsInGerman() ? L"Fehler 6118)" : L"error 6118)"},
        {"access denied, with the system's words, twice", Failed(ERROR_ACCESS_DENIED), Failed(ERROR_ACCESS_DENIED),
         false, RunsInGerman() ? L"Fehler 5)" : L"error 5)"},
        {"an empty list, then the network's list", Found(List({})), Found(List({L"ZULU"})), true,
         RunsInGerman() ? L"(das Netzwerk nennt keinen Computer)" : L"(the network lists no computer)"},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY);
        object->sendAll = 0;
        const size_t firstCall = Network().CallCount();
        // The first answer is held, so the opening layout is measured before any answer changes
        // it; the second runs free.
        Network().Script(c.first.Held());
        Network().Script(c.second);

        ListLayout opened = {};
        ListLayout answered = {};
        ListLayout refreshed = {};
        std::vector<std::wstring> items;
        DialogOutcome outcome = RunDialog([&](Session& s) {
            // The template's layout, taken while the first enumeration is held.
            ASSERT_TRUE(s.net.WaitCall());
            ASSERT_TRUE(s.Run([&] { opened = LayoutOf(s.dialog); }));
            // Released by absolute call index, since calls accumulate over the passes.
            s.net.Release(firstCall);
            ASSERT_TRUE(s.FinishRefresh());
            ASSERT_TRUE(s.Run([&] { answered = LayoutOf(s.dialog); }));
            s.PostClick(IDC_REFRESH);
            ASSERT_TRUE(s.FinishRefresh());
            ASSERT_TRUE(s.Run([&] { refreshed = LayoutOf(s.dialog); }));
            items = s.Items();
            s.Click(IDCANCEL);
        });
        EXPECT_EQ(IDCANCEL, outcome.result);

        EXPECT_EQ(std::wstring(NETWORK_LABEL), opened.label);
        EXPECT_EQ(0u, answered.label.find(AnsweredFirstLine())) << ::testing::PrintToString(answered.label);
        ASSERT_GE(answered.label.size(), c.reasonEnd.size());
        EXPECT_EQ(c.reasonEnd, answered.label.substr(answered.label.size() - c.reasonEnd.size()));
        EXPECT_GT(Height(answered.labelPlace), Height(opened.labelPlace)) << "the label grew for its second line";
        ExpectWholeLabelAboveTheList(opened, answered);

        // A second answer from the network restores the opening label and places; a second failure
        // keeps those of the first.
        const ListLayout& expected = c.secondFromNetwork ? opened : answered;
        EXPECT_EQ(expected.label, refreshed.label);
        EXPECT_TRUE(SamePlace(expected.labelPlace, refreshed.labelPlace));
        EXPECT_TRUE(SamePlace(expected.listPlace, refreshed.listPlace));
        EXPECT_TRUE(SamePlace(expected.refreshPlace, refreshed.refreshPlace));
        if (c.secondFromNetwork) {
            EXPECT_EQ(List({L"ZULU"}), items);
        }
    }
}

// A resource module's template with no label before the list: the control
// before it is then the names box, which keeps the person's names whole
// whichever list is shown, and so does every other control.
TEST_F(RecipientDialog, WithoutALabelInTheTemplateTheLabelsWordsGoNowhere)
{
    // Loaded as data only, to supply a template whose list has no label before it.
    HMODULE noLabel = LoadLibraryExW(L"ScrivletNoLabelLang.dll", NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(noLabel != NULL) << GetLastError();
    std::wstring names;
    // Ten names of 11 characters, two of 12, and LAST make 138 characters. Label text written into
    // the names box would show as a change.
    for (int n = 0; n < 12; ++n)
        names += L"COMPUTER-" + std::to_wstring(n) + L" ";
    names += L"LAST";
    ASSERT_GT(names.size(), 100u);
    // The controls whose texts must stay as the template set them.
    const int controls[] = {IDC_ALL_COMPUTERS, IDC_REFRESH, IDOK, IDCANCEL};
    struct Texts {
        std::wstring names;
        std::vector<std::wstring> controls;
    };
    auto textsOf = [&](Session& s) {
        Texts texts = {s.Names(), {}};
        for (int id : controls)
            texts.controls.push_back(TextOf(s.Item(id)));
        return texts;
    };
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY);
    lstrcpyW(object->names, names.c_str());
    object->sendAll = 0;
    Network().Script(Failed(6118));
    Network().Script(Found(List({L"ZULU"})));

    Texts opened;
    Texts answered;
    Texts refreshed;
    DialogOutcome outcome = RunDialog(
        [&](Session& s) {
            // Taken while the auto-refresh may still be running, before any answer has changed the
            // label.
            ASSERT_TRUE(s.Run([&] { opened = textsOf(s); }));
            ASSERT_TRUE(s.FinishRefresh());
            ASSERT_TRUE(s.Run([&] { answered = textsOf(s); }));
            s.PostClick(IDC_REFRESH);
            ASSERT_TRUE(s.FinishRefresh());
            ASSERT_TRUE(s.Run([&] { refreshed = textsOf(s); }));
            s.Click(IDOK);
        },
        NULL, std::function<void(HWND)>(), noLabel);
    FreeLibrary(noLabel);

    EXPECT_EQ(IDOK, outcome.result);
    EXPECT_EQ(names, opened.names);
    EXPECT_EQ(names, answered.names) << "the inboxes' list";
    EXPECT_EQ(names, refreshed.names) << "the network's list";
    EXPECT_EQ(opened.controls, answered.controls);
    EXPECT_EQ(opened.controls, refreshed.controls);
    EXPECT_EQ(names, std::wstring(object->names)) << "the text goes to the names the person wrote";
}

TEST_F(RecipientDialog, EscapeEndsOnlyTheWaitAndTheListStillFills)
{
    object->sendAll = 0;
    Network().Script(Found(List({L"ALPHA", L"BRAVO", L"CHARLIE"})).Held());

    DialogOutcome outcome = RunDialog([&](Session& s) {
        ASSERT_TRUE(s.net.WaitCall());
        // Escape goes to the names box. The refresh handler's nested loop takes it and stops
        // waiting, while the worker goes on.
        s.PostKey(IDC_NAMES, VK_ESCAPE);
        ASSERT_TRUE(s.probe.WaitRefreshDone()) << "Escape ends the nested loop";
        // A wait of 0 only polls: the worker must still be running.
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(s.threads.At(0).handle, 0))
            << "the worker runs on";
        EXPECT_FALSE(s.Ended());
        EXPECT_EQ(0, s.probe.CancelCommands()) << "the Escape key never reached the dialog";
        EXPECT_EQ(0, Flag(object->cancelRequested));
        EXPECT_EQ(1, Flag(object->enumerating));
        EXPECT_FALSE(s.Enabled(IDC_REFRESH));

        s.net.Release(0);
        ASSERT_TRUE(s.threads.WaitWorkers());
        EXPECT_EQ(List({L"ALPHA", L"BRAVO", L"CHARLIE"}), s.Items());
        EXPECT_EQ(0, Flag(object->enumerating));
        EXPECT_FALSE(s.Enabled(IDC_REFRESH)) << "the worker's end is not announced";
        // Any update of the names brings Refresh back now that the worker is gone.
        s.SetNames(L"ALPHA");
        EXPECT_TRUE(s.Enabled(IDC_REFRESH)) << "the next update brings Refresh back";
        s.Click(IDCANCEL);
    });

    EXPECT_TRUE(outcome.driverFinished);
    EXPECT_EQ(IDCANCEL, outcome.result);
}

TEST_F(RecipientDialog, DuringAnEnumerationKeysDoNotActOnTheDialogButAClickOnOkDoes)
{
    lstrcpyW(object->names, L"PC1");
    object->sendAll = 0;
    Network().Script(Found(List({L"ALPHA"})).Held());

    DialogOutcome outcome = RunDialog([&](Session& s) {
        ASSERT_TRUE(s.net.WaitCall());
        HWND names = s.Item(IDC_NAMES);
        // Set from the dialog's thread, since SetFocus acts only on windows of the calling
        // thread's input queue.
        ASSERT_TRUE(s.Run([&] { SetFocus(names); }));
        // Tab, Enter and Alt+A (the box's mnemonic), typed in the names field.
        s.PostKey(IDC_NAMES, VK_TAB);
        s.PostKey(IDC_NAMES, VK_RETURN);
        // Alt plus the box's mnemonic, posted as WM_SYSCHAR with the Alt bit set in the key data.
        PostMessageW(names, WM_SYSCHAR, L'a', MAKELPARAM(1, KF_ALTDOWN));
        HWND focus = NULL;
        // Runs after the three posted keys have been handled.
        ASSERT_TRUE(s.RunQueued([&] { focus = GetFocus(); }));
        EXPECT_EQ(names, focus) << "Tab moved the focus";
        EXPECT_FALSE(s.Ticked()) << "the mnemonic ticked the box";
        EXPECT_EQ(0, s.probe.OkCommands()) << "Enter pressed OK";
        EXPECT_EQ(0, Flag(object->cancelRequested));
        EXPECT_EQ(1, Flag(object->enumerating)) << "the keys ended nothing";

        // A click with the mouse on OK is a click.
        HWND ok = s.Item(IDOK);
        // A press and release inside OK. The button sends its own BN_CLICKED, which the probe
        // counts as an OK command.
        PostMessageW(ok, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
        PostMessageW(ok, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
        ASSERT_TRUE(s.RunQueued([] {}));
        EXPECT_EQ(1, s.probe.OkCommands());
        EXPECT_EQ(1, Flag(object->cancelRequested));
        EXPECT_FALSE(s.Ended()) << "the dialog waits for the worker";

        s.net.Release(0);
        ASSERT_TRUE(s.FinishRefresh());
        s.Click(IDOK);
    });

    EXPECT_TRUE(outcome.driverFinished);
    EXPECT_EQ(IDOK, outcome.result);
    EXPECT_EQ(std::wstring(L"PC1"), std::wstring(object->names));
}

TEST_F(RecipientDialog, OkOrCancelDuringAnEnumerationWaitsForTheWorker)
{
    const int buttons[] = {IDOK, IDCANCEL};
    for (int button : buttons) {
        SCOPED_TRACE(button == IDOK ? "OK" : "Cancel");
        lstrcpyW(object->names, L"PC1");
        object->sendAll = 0;
        const size_t index = Network().CallCount();
        Network().Script(Found(List({L"ALPHA"})).Held());

        // Starts with one placeholder, so a script that never read the items leaves a non-empty
        // list and fails.
        std::vector<std::wstring> items(1, L"?");
        DialogOutcome outcome = RunDialog([&](Session& s) {
            ASSERT_TRUE(s.net.WaitCall());
            // A sent click that returns: the dialog only records the request to close and keeps
            // waiting for the worker.
            s.Click(button);
            EXPECT_FALSE(s.Ended()) << "the dialog waits for the worker";
            EXPECT_EQ(1, Flag(object->cancelRequested));
            EXPECT_EQ(1, Flag(object->enumerating));

            s.net.Release(index);
            ASSERT_TRUE(s.FinishRefresh());
            items = s.Items();
            EXPECT_FALSE(s.Ended());
            s.Click(button);
            EXPECT_TRUE(s.Ended()) << "a press after the worker's end closes the dialog";
        });

        EXPECT_EQ(button, outcome.result);
        // The worker answered after the close was requested, and its names were dropped.
        EXPECT_TRUE(items.empty()) << "the cancelled worker inserted nothing";
        EXPECT_EQ(std::wstring(L"PC1"), std::wstring(object->names));
    }
}

TEST_F(RecipientDialog, NoItemIsInsertedOnceCancelIsRequested)
{
    object->sendAll = 0;
    Network().Script(Found(List({L"ALPHA", L"BRAVO", L"CHARLIE", L"DELTA"})));
    // Cancel is pressed while the list takes its first item.
    auto pressCancel = [](HWND dialog) { SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0); };

    std::vector<std::wstring> items;
    DialogOutcome outcome = RunDialog(
        [&](Session& s) {
            ASSERT_TRUE(s.net.WaitCall());
            // The cancel came from inside the first insertion, so by the time the worker ends only
            // ALPHA is in the list.
            ASSERT_TRUE(s.threads.WaitWorkers());
            items = s.Items();
            EXPECT_FALSE(s.Ended());
            EXPECT_EQ(1, s.probe.CancelCommands());
            // The refresh handler must have returned before the final Cancel can close the dialog.
            ASSERT_TRUE(s.probe.WaitRefreshDone());
            s.Click(IDCANCEL);
        },
        NULL, pressCancel);

    EXPECT_EQ(IDCANCEL, outcome.result);
    EXPECT_EQ(List({L"ALPHA"}), items);
    EXPECT_EQ(0u, Network().Outstanding());
}

TEST_F(RecipientDialog, AfterACloseAttemptARefreshLeavesTheListAlone)
{
    object->names[0] = L'\0';
    object->sendAll = 0;
    Network().Script(Found(List({L"ALPHA", L"BRAVO"})));
    Network().Script(Found(List({L"CHARLIE", L"DELTA", L"ECHO"})));

    DialogOutcome outcome = RunDialog([&](Session& s) {
        ASSERT_TRUE(s.net.WaitCall());
        ASSERT_TRUE(s.FinishRefresh());
        s.Click(IDOK); // refused: nothing would be sent
        EXPECT_FALSE(s.Ended());
        EXPECT_EQ(1, Flag(object->cancelRequested));

        s.PostClick(IDC_REFRESH);
        ASSERT_TRUE(s.net.WaitCall());
        ASSERT_TRUE(s.FinishRefresh());
        // The second answer is fetched and freed but never shown.
        EXPECT_EQ(List({L"ALPHA", L"BRAVO"}), s.Items());
        s.Click(IDCANCEL);
    });

    EXPECT_EQ(IDCANCEL, outcome.result);
    EXPECT_EQ(2u, Network().CallCount());
    EXPECT_EQ(0u, Network().Outstanding());
}

TEST_F(RecipientDialog, RefreshWhoseWorkerCannotStartHoldsNothing)
{
    object->sendAll = 0;
    // The auto-refresh's worker fails to start, so no NetServerEnum call follows.
    Threads().failNext = 1;

    DialogOutcome outcome = RunDialog([&](Session& s) {
        // The refresh handler still returns, leaving Refresh enabled and the enumerating flag
        // clear.
        ASSERT_TRUE(s.probe.WaitRefreshDone());
        EXPECT_TRUE(s.Enabled(IDC_REFRESH));
        EXPECT_EQ(0, Flag(object->enumerating));
        s.Click(IDCANCEL);
    });
    ASSERT_EQ(IDCANCEL, outcome.result);
    EXPECT_EQ(0u, Network().CallCount());

    // The module reference taken for the worker went back at once...
    const HMODULE self = GetModuleHandleW(NULL);
    size_t pinned = 0;
    size_t unpinned = 0;
    // Counts only references to this program, which is the module here. Each one taken for the
    // worker that never started needs a matching FreeLibrary.
    for (const ModuleUse& use : Threads().Pins())
        pinned += use.module == self;
    for (const ModuleUse& use : Threads().Frees())
        unpinned += use.module == self;
    EXPECT_EQ(pinned, unpinned);
    // ...and so did the frame reference: closing the frame frees its object.
    watch.Watch(object, sizeof(CMyFrame));
    ::OnEvents(frame.view, EV_FRAME_CLOSED, 0);
    // One free means no extra reference kept the object alive after its frame closed.
    EXPECT_EQ(1, watch.Frees());
}

// ---------------------------------------------------------------------------
// Workers that outlive their dialog

struct OutliveCase {
    const char* name;
    bool dialogClosedFirst;
};

TEST_F(RecipientDialog, FrameClosedAndPluginEndedDuringAnEnumeration)
{
    const OutliveCase cases[] = {
        {"dialog closed before the worker ends", true},
        {"worker ends while the dialog is open", false},
    };
    for (const OutliveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A pass that ended the plug-in leaves no frame registered, so the next pass creates a
        // frame and starts the plug-in again.
        if (!RegistryPresent()) {
            frame = host.CreateFrame();
            ::OnEvents(frame.view, EV_PLUGIN_START, 0);
            object = FindFrame(frame.frame);
            ASSERT_TRUE(object != NULL);
        }
        object->sendAll = 0;
        // Indexes of this pass's call and worker, counted over the passes before.
        const size_t index = Network().CallCount();
        const size_t worker = Threads().Count();
        Network().Script(Found(List({L"ALPHA", L"BRAVO"})).Held());
        // The object is watched before the dialog opens, so its free, whenever it comes, is
        // poisoned and counted.
        watch.Watch(object, sizeof(CMyFrame));
        const HWND view = frame.view;

        LONG freesWhileHeld = -1;
        DialogOutcome outcome = RunDialog([&](Session& s) {
            ASSERT_TRUE(s.net.WaitCall());
            // The frame is closed and the plug-in ended on the dialog's thread, while the worker
            // is held inside NetServerEnum.
            ASSERT_TRUE(s.Run([&] {
                ::OnEvents(view, EV_FRAME_CLOSED, 0);
                ::OnEvents(view, EV_PLUGIN_END, 0);
            }));
            // Read after both events. The object must not have been freed while the worker still
            // holds it.
            freesWhileHeld = watch.Frees();

            if (c.dialogClosedFirst) {
                // Escape ends the refresh handler's nested loop, so the following Cancel can close
                // the dialog with the worker still held.
                s.PostKey(IDC_NAMES, VK_ESCAPE);
                ASSERT_TRUE(s.probe.WaitRefreshDone());
                s.Click(IDCANCEL);
                ASSERT_TRUE(s.WaitClosed()) << "without its frame the dialog still closes";
                EXPECT_EQ(0, watch.Frees()) << "the worker still holds the object";
                s.net.Release(index);
                EXPECT_TRUE(s.threads.WaitWorker(worker));
            } else {
                s.net.Release(index);
                ASSERT_TRUE(s.threads.WaitWorker(worker));
                ASSERT_TRUE(s.probe.WaitRefreshDone());
                EXPECT_EQ(List({L"ALPHA", L"BRAVO"}), s.Items());
                s.Click(IDCANCEL);
            }
        });

        EXPECT_TRUE(outcome.driverFinished);
        EXPECT_EQ(IDCANCEL, outcome.result);
        EXPECT_EQ(0, freesWhileHeld) << "the object outlives the frame's close while in use";
        EXPECT_EQ(1, watch.Frees());
        EXPECT_TRUE(watch.Untouched()) << "the object was written to after it was freed";
        EXPECT_EQ(0u, Network().Outstanding());
        // Frees the poisoned object before the next pass watches a new one.
        watch.Reset();
    }
}

TEST_F(RecipientDialog, WorkerOfAnEarlierDialogLeavesALaterDialogAlone)
{
    object->sendAll = 0;
    // Both enumerations are held: the earlier dialog's worker answers first,
    // while the later (nested) dialog's worker still runs.
    Network().Script(Found(List({L"OLD-1", L"OLD-2", L"OLD-3"})).Held());
    // Call 0 belongs to the earlier dialog and call 1 to the later one, in the order their workers
    // call.
    Network().Script(Found(List({L"NEW-1", L"NEW-2"})).Held());

    DialogOutcome laterOutcome = {};
    std::vector<std::wstring> earlierItems(1, L"?");
    DialogOutcome outcome = RunDialog([&](Session& earlier) {
        ASSERT_TRUE(earlier.net.WaitCall());
        // A re-entrant run of the command opens the frame's dialog once more.
        ASSERT_TRUE(earlier.RunQueued(
            [&] {
                // A second RunDialog from a task on the dialog's thread. Its modal loop nests
                // inside the first, with its own probe, session and driver.
                laterOutcome = RunDialog([&](Session& later) {
                    ASSERT_TRUE(later.net.WaitCall());
                    EXPECT_EQ(1, Flag(object->enumerating));
                    // Releases the earlier dialog's call, so its worker ends while the later
                    // dialog's enumeration is still held.
                    later.net.Release(0);
                    // Worker 0 is the earlier dialog's.
                    ASSERT_TRUE(later.threads.WaitWorker(0));
                    EXPECT_EQ(1, Flag(object->enumerating)) << "the earlier worker cleared the later dialog's flag";
                    EXPECT_TRUE(later.Items().empty());
                    EXPECT_FALSE(later.Enabled(IDC_REFRESH));

                    later.net.Release(1);
                    ASSERT_TRUE(later.FinishRefresh());
                    EXPECT_EQ(List({L"NEW-1", L"NEW-2"}), later.Items());
                    EXPECT_EQ(0, Flag(object->enumerating));
                    later.Click(IDCANCEL);
                });
            },
            DRIVER_LIMIT_MS));
        earlierItems = earlier.Items();
        earlier.Click(IDCANCEL);
    });

    EXPECT_TRUE(laterOutcome.driverFinished);
    EXPECT_EQ(IDCANCEL, laterOutcome.result);
    EXPECT_EQ(IDCANCEL, outcome.result);
    EXPECT_TRUE(earlierItems.empty()) << "a worker whose dialog is no longer current inserts nothing";
    EXPECT_EQ(0u, Network().Outstanding());
}

TEST_F(RecipientDialog, SuspendedWorkerOfAClosedDialogLeavesTheNextDialogAlone)
{
    object->sendAll = 0;
    // The first dialog's worker starts suspended. It has not called NetServerEnum when its dialog
    // closes, and nothing is scripted yet.
    Threads().suspendNext = 1;
    DialogOutcome first = RunDialog([&](Session& s) {
        ASSERT_TRUE(s.threads.WaitCreated());
        s.PostKey(IDC_NAMES, VK_ESCAPE);
        ASSERT_TRUE(s.probe.WaitRefreshDone());
        s.Click(IDCANCEL);
    });
    ASSERT_EQ(IDCANCEL, first.result);

    // The second dialog's own worker makes call 0 and is held on NEW. The old worker, once
    // resumed, makes call 1 and gets OLD at once; that answer must not reach the new dialog.
    Network().Script(Found(List({L"NEW-1", L"NEW-2"})).Held());
    Network().Script(Found(List({L"OLD-1", L"OLD-2", L"OLD-3"})));
    DialogOutcome second = RunDialog([&](Session& s) {
        ASSERT_TRUE(s.net.WaitCall());
        // Worker 0 is the suspended one from the first dialog.
        s.threads.Resume(0);
        ASSERT_TRUE(s.threads.WaitWorker(0));
        EXPECT_EQ(1, Flag(object->enumerating));
        EXPECT_TRUE(s.Items().empty());

        s.net.Release(0);
        ASSERT_TRUE(s.FinishRefresh());
        EXPECT_EQ(List({L"NEW-1", L"NEW-2"}), s.Items());
        EXPECT_EQ(0, Flag(object->enumerating));
        s.Click(IDCANCEL);
    });
    EXPECT_EQ(IDCANCEL, second.result);
}

TEST_F(RecipientDialog, WithoutAFrameObjectTheDialogOnlyCloses)
{
    HostFrame stranger = host.CreateFrame(); // never announced to the plug-in
    DialogOutcome outcome = RunDialog(
        [&](Session& s) {
            size_t timerCalls = 99;
            ASSERT_TRUE(s.RunQueued([&] { timerCalls = Timers().For(s.dialog, TIMER_AUTO_REFRESH).size(); }));
            EXPECT_EQ(0u, timerCalls) << "no auto-refresh without a frame object";
            s.SetNames(L"PC1");
            s.Click(IDOK);
        },
        stranger.frame);

    EXPECT_EQ(IDCANCEL, outcome.result) << "OK without a frame is a cancel";
    EXPECT_EQ(0u, Network().CallCount());
    // The fixture's frame object is untouched: no dialog window was recorded, and its names stay
    // empty.
    EXPECT_TRUE(object->dialogWindow == NULL);
    EXPECT_EQ(std::wstring(L""), std::wstring(object->names));
}

// ---------------------------------------------------------------------------
// Centring

enum OwnerState { OWNER_SHOWN, OWNER_MINIMIZED, OWNER_HIDDEN };
enum Expected { OVER_OWNER, OVER_WORK_AREA, AT_BOTTOM_RIGHT, AT_TOP_LEFT };

struct CenterCase {
    const char* name;
    RECT owner;
    OwnerState state;
    Expected expected;
};

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(CenterDialog, CentresOverTheOwnerOrTheWorkAreaAndStaysOnScreen)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = PlainWindowProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"ScrivletCenterTest";
    RegisterClassW(&wc);

    // With a 301 by 201 box the halves are 150 and 100. For the shown owner the centre is (101 +
    // 742) / 2 = 421 and (81 + 562) / 2 = 321, so the box's corner lands at 271, 221.
    const CenterCase cases[] = {
        {"shown owner", {101, 81, 742, 562}, OWNER_SHOWN, OVER_OWNER},
        {"minimized owner", {101, 81, 742, 562}, OWNER_MINIMIZED, OVER_WORK_AREA},
        {"hidden owner", {101, 81, 742, 562}, OWNER_HIDDEN, OVER_WORK_AREA},
        {"big owner beyond the bottom right", {600, 450, 1600, 1250}, OWNER_SHOWN, AT_BOTTOM_RIGHT},
        {"big owner beyond the top left", {-900, -700, 100, 100}, OWNER_SHOWN, AT_TOP_LEFT},
    };
    for (const CenterCase& c : cases) {
        SCOPED_TRACE(c.name);
        HWND owner = CreateWindowExW(0, wc.lpszClassName, L"Owner", WS_OVERLAPPEDWINDOW, c.owner.left, c.owner.top,
                                     c.owner.right - c.owner.left, c.owner.bottom - c.owner.top, NULL, NULL,
                                     wc.hInstance, NULL);
        if (c.state != OWNER_HIDDEN)
            ShowWindow(owner, c.state == OWNER_MINIMIZED ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);
        // A popup whose owner is the window above; CenterDialog is expected to find that owner
        // from the box.
        HWND box = CreateWindowExW(0, wc.lpszClassName, L"Box", WS_POPUP | WS_CAPTION, 5, 5, 301, 201, owner, NULL,
                                   wc.hInstance, NULL);

        CenterDialog(box);

        RECT ownerRect = {};
        GetWindowRect(owner, &ownerRect);
        MONITORINFO monitor = {};
        monitor.cbSize = sizeof monitor;
        // The work area of the monitor nearest the box after placement, which the clamped cases
        // are checked against.
        GetMonitorInfoW(MonitorFromWindow(box, MONITOR_DEFAULTTONEAREST), &monitor);
        const RECT work = monitor.rcWork;
        RECT placed = {};
        GetWindowRect(box, &placed);
        EXPECT_EQ(301, placed.right - placed.left) << "the size stays";
        EXPECT_EQ(201, placed.bottom - placed.top);

        switch (c.expected) {
        case OVER_OWNER:
            EXPECT_EQ((ownerRect.left + ownerRect.right) / 2 - 150, placed.left);
            EXPECT_EQ((ownerRect.top + ownerRect.bottom) / 2 - 100, placed.top);
            break;
        case OVER_WORK_AREA:
            EXPECT_EQ((work.left + work.right) / 2 - 150, placed.left);
            EXPECT_EQ((work.top + work.bottom) / 2 - 100, placed.top);
            break;
        // The big owner's centre would push the box past the work area's bottom right, so the box
        // must end flush with that corner.
        case AT_BOTTOM_RIGHT:
            EXPECT_EQ(work.right, placed.right);
            EXPECT_EQ(work.bottom, placed.bottom);
            break;
        case AT_TOP_LEFT:
            EXPECT_EQ(work.left, placed.left);
            EXPECT_EQ(work.top, placed.top);
            break;
        }
        DestroyWindow(box);
        DestroyWindow(owner);
    }
}

// The monitor's work area as the test sets it.
RECT g_workArea = {};

// Ignores the monitor asked for and reports g_workArea as both the monitor and its work area. The
// clamping is then tested on a chosen work area, whatever the real screens are.
BOOL WINAPI FakeGetMonitorInfoW(HMONITOR, LPMONITORINFO info)
{
    info->rcMonitor = g_workArea;
    info->rcWork = g_workArea;
    info->dwFlags = MONITORINFOF_PRIMARY;
    return TRUE;
}

struct WorkAreaCase {
    const char* name;
    RECT work;
    RECT owner;
    SIZE box;
    POINT expected; // top left corner
};

TEST(CenterDialog, ClampsRightBeforeLeftAndTruncatesNegativeHalves)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = PlainWindowProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"ScrivletCenterTest";
    RegisterClassW(&wc);
    // Replaced for this test only, and restored when `monitor` goes out of scope.
    ScopedImportPatch monitor(GetModuleHandleW(NULL), "USER32.dll", "GetMonitorInfoW",
                              reinterpret_cast<void*>(FakeGetMonitorInfoW));
    ASSERT_TRUE(monitor.Applied());

    // Larger case: the owner's centre (20 + 180) / 2 = 100 gives left -50 and right 251, past 200,
    // so the box moves to -101 and then to 0. Vertically (20 + 130) / 2 = 75 gives top -25 and
    // bottom 176, past 150, so -51 and then 0. Odd case: -1201 / 2 = -600 less 150 is -750, and
    // -801 / 2 = -400 less 100 is -500, which the work area holds.
    const WorkAreaCase cases[] = {
        // Wider and taller than the work area: pushed left of it, then back to its left edge.
        {"dialog larger than the work area", {0, 0, 200, 150}, {20, 20, 180, 130}, {301, 201}, {0, 0}},
        // Centre sums -1201 and -801: halves -600 and -400, not -601 and -401.
        {"odd negative centre", {-1280, -1024, 0, 0}, {-901, -701, -300, -100}, {301, 201}, {-750, -500}},
    };
    for (const WorkAreaCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_workArea = c.work;
        HWND owner = CreateWindowExW(0, wc.lpszClassName, L"Owner", WS_POPUP, c.owner.left, c.owner.top,
                                     c.owner.right - c.owner.left, c.owner.bottom - c.owner.top, NULL, NULL,
                                     wc.hInstance, NULL);
        ShowWindow(owner, SW_SHOWNOACTIVATE);
        HWND box = CreateWindowExW(0, wc.lpszClassName, L"Box", WS_POPUP | WS_CAPTION, 5, 5, c.box.cx, c.box.cy,
                                   owner, NULL, wc.hInstance, NULL);
        RECT ownerRect = {};
        GetWindowRect(owner, &ownerRect);
        // The window manager may move or resize a window it creates. The expected corner follows
        // only from the owner's exact place.
        ASSERT_TRUE(EqualRect(&ownerRect, &c.owner)) << "the owner could not be placed";

        CenterDialog(box);

        RECT placed = {};
        GetWindowRect(box, &placed);
        EXPECT_EQ(c.expected.x, placed.left);
        EXPECT_EQ(c.expected.y, placed.top);
        EXPECT_EQ(c.box.cx, placed.right - placed.left);
        DestroyWindow(box);
        DestroyWindow(owner);
    }
}

// ---------------------------------------------------------------------------
// A picture of the dialog for the documentation

TEST_F(RecipientDialog, ScreenshotWithAFilledList)
{
    // The computer image as the command loads it from the plug-in.
    HMODULE plugin = LoadLibraryExW(L"Scrivlet.dll", NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(plugin != NULL);
    // The image list is built from the plug-in's bitmap, with magenta as the transparent colour.
    object->imageList = ImageList_LoadImageW(plugin, MAKEINTRESOURCEW(IDB_COMPUTER), 16, 0, RGB(255, 0, 255),
                                             IMAGE_BITMAP, LR_CREATEDIBSECTION);
    FreeLibrary(plugin);
    EXPECT_TRUE(object->imageList != NULL);
    object->sendAll = 0;
    Network().Script(Found(List({L"ALPHA", L"BRAVO", L"CHARLIE", L"DELTA-PC", L"ECHO-SRV"})));
    const wchar_t* path = L"recipient-dialog.png";
    // Any earlier picture is deleted, so only a file written by this run is measured.
    DeleteFileW(path);

    bool saved = false;
    DialogOutcome outcome = RunDialog([&](Session& s) {
        ASSERT_TRUE(s.FinishRefresh());
        s.Select(1, true);
        s.Select(3, true);
        EXPECT_EQ(L"BRAVO DELTA-PC", s.Names());
        ASSERT_TRUE(s.Run([&] {
            // WM_NEXTDLGCTL with a TRUE lParam moves the focus to the given control, so the list's
            // selection is drawn as focused in the picture.
            SendMessageW(s.dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(s.Item(IDC_COMPUTER_LIST)), TRUE);
            // Every part of the dialog is redrawn at once, before the capture reads it.
            RedrawWindow(s.dialog, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
            saved = SaveWindowPng(s.dialog, path);
        }));
        s.Click(IDCANCEL);
    });

    EXPECT_EQ(IDCANCEL, outcome.result);
    EXPECT_TRUE(saved);
    WIN32_FILE_ATTRIBUTE_DATA file = {};
    ASSERT_TRUE(GetFileAttributesExW(path, GetFileExInfoStandard, &file));
    // More than 1000 bytes, so an empty or nearly empty picture fails.
    EXPECT_GT(file.nFileSizeLow, 1000u);
}

} // namespace
