#include "stand_in_network.h"

#include <lm.h>

#include "import_patch.h"

namespace {

// No held enumeration waits longer than this: a run that goes wrong still ends.
const DWORD HOLD_BOUND_MS = 30000;

// Counters and timestamps read from other threads by the accessors at the end of the file.
volatile LONG g_entered = 0;
volatile LONG g_freed = 0;
HANDLE g_release = NULL; // manual reset; set while nothing is held
bool g_hold = false;
int g_computers = STAND_IN_COMPUTER_COUNT;
volatile LONGLONG g_answerAt = 0;
volatile LONGLONG g_freeAt = 0;

LONGLONG Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// The computers PC-A, PC-B, PC-C... then PC-AA and on: names of up to 15
// characters in one block after the entries.
const int NAME_CHARS = 16;

NET_API_STATUS NET_API_FUNCTION StandInServerEnum(LMCSTR, DWORD, LPBYTE* buffer, DWORD, LPDWORD read, LPDWORD total,
                                                  DWORD, LMCSTR, LPDWORD)
{
    InterlockedIncrement(&g_entered);
    // On timeout the answer is given anyway, so a stuck run still ends.
    if (g_hold)
        WaitForSingleObject(g_release, HOLD_BOUND_MS);
    const int count = g_computers;
    // Entries come first, then one 16-character name slot per computer, e.g. 3 computers take 3 *
    // (sizeof(SERVER_INFO_100) + 32) bytes.
    const size_t bytes = count * (sizeof(SERVER_INFO_100) + NAME_CHARS * sizeof(wchar_t));
    BYTE* block = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, bytes));
    if (!block)
        return ERROR_NOT_ENOUGH_MEMORY;
    SERVER_INFO_100* entries = reinterpret_cast<SERVER_INFO_100*>(block);
    wchar_t* names = reinterpret_cast<wchar_t*>(block + count * sizeof(SERVER_INFO_100));
    for (int i = 0; i < count; ++i) {
        wchar_t* name = names + i * NAME_CHARS;
        // Index 26 gives "PC-AA" and 27 gives "PC-AB"; the last allowed index, 701, gives "PC-ZZ".
        if (i < 26)
            wsprintfW(name, L"PC-%c", L'A' + i);
        else
            wsprintfW(name, L"PC-%c%c", L'A' + i / 26 - 1, L'A' + i % 26);
        entries[i].sv100_platform_id = PLATFORM_ID_NT;
        entries[i].sv100_name = name;
    }
    *buffer = block;
    *read = count;
    *total = count;
    g_answerAt = Now();
    return NERR_Success;
}

NET_API_STATUS NET_API_FUNCTION CountingBufferFree(LPVOID buffer)
{
    g_freeAt = Now();
    HeapFree(GetProcessHeap(), 0, buffer);
    InterlockedIncrement(&g_freed);
    return NERR_Success;
}

} // namespace

StandInNetwork::StandInNetwork(HMODULE plugin, bool hold, int computers)
    : module(plugin),
      enumOriginal(PatchImport(plugin, "NETAPI32.dll", "NetServerEnum", reinterpret_cast<void*>(StandInServerEnum))),
      freeOriginal(PatchImport(plugin, "NETAPI32.dll", "NetApiBufferFree", reinterpret_cast<void*>(CountingBufferFree)))
{
    // Created once for the process, manual reset and already set, so runs without a hold never
    // wait.
    if (!g_release)
        g_release = CreateEventW(NULL, TRUE, TRUE, NULL);
    g_hold = hold;
    // Out-of-range counts fall back to three; 26 * 27 keeps every name within two letters.
    g_computers = computers >= 0 && computers <= 26 * 27 ? computers : STAND_IN_COMPUTER_COUNT;
    if (hold)
        ResetEvent(g_release);
}

StandInNetwork::~StandInNetwork()
{
    Release();
    if (module && enumOriginal)
        PatchImport(module, "NETAPI32.dll", "NetServerEnum", enumOriginal);
    if (module && freeOriginal)
        PatchImport(module, "NETAPI32.dll", "NetApiBufferFree", freeOriginal);
}

void StandInNetwork::Release()
{
    // Sets the event first, so an enumeration that is already waiting goes on.
    SetEvent(g_release);
    g_hold = false;
}

LONG EnumerationsEntered()
{
    return g_entered;
}

LONG BuffersFreed()
{
    return g_freed;
}

const volatile LONG* BuffersFreedCounter()
{
    return &g_freed;
}

LONGLONG LastAnswerAt()
{
    return g_answerAt;
}

LONGLONG LastFreeAt()
{
    return g_freeAt;
}
