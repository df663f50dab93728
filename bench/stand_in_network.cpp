#include "stand_in_network.h"

#include <lm.h>

#include "import_patch.h"

namespace {

// No held enumeration waits longer than this: a run that goes wrong still ends.
const DWORD HOLD_BOUND_MS = 30000;

const wchar_t* const COMPUTERS[STAND_IN_COMPUTER_COUNT] = {L"PC-A", L"PC-B", L"PC-C"};
const int NAME_CHARS = 8;

struct ServerListBuffer {
    SERVER_INFO_100 entries[STAND_IN_COMPUTER_COUNT];
    wchar_t names[STAND_IN_COMPUTER_COUNT][NAME_CHARS];
};

volatile LONG g_entered = 0;
volatile LONG g_freed = 0;
HANDLE g_release = NULL; // manual reset; set while nothing is held
bool g_hold = false;

NET_API_STATUS NET_API_FUNCTION StandInServerEnum(LMCSTR, DWORD, LPBYTE* buffer, DWORD, LPDWORD read, LPDWORD total,
                                                  DWORD, LMCSTR, LPDWORD)
{
    InterlockedIncrement(&g_entered);
    if (g_hold)
        WaitForSingleObject(g_release, HOLD_BOUND_MS);
    ServerListBuffer* list = static_cast<ServerListBuffer*>(HeapAlloc(GetProcessHeap(), 0, sizeof(ServerListBuffer)));
    if (!list)
        return ERROR_NOT_ENOUGH_MEMORY;
    for (int i = 0; i < STAND_IN_COMPUTER_COUNT; ++i) {
        lstrcpynW(list->names[i], COMPUTERS[i], NAME_CHARS);
        list->entries[i].sv100_platform_id = PLATFORM_ID_NT;
        list->entries[i].sv100_name = list->names[i];
    }
    *buffer = reinterpret_cast<LPBYTE>(list);
    *read = STAND_IN_COMPUTER_COUNT;
    *total = STAND_IN_COMPUTER_COUNT;
    return NERR_Success;
}

NET_API_STATUS NET_API_FUNCTION CountingBufferFree(LPVOID buffer)
{
    HeapFree(GetProcessHeap(), 0, buffer);
    InterlockedIncrement(&g_freed);
    return NERR_Success;
}

} // namespace

StandInNetwork::StandInNetwork(HMODULE plugin, bool hold)
    : module(plugin),
      enumOriginal(PatchImport(plugin, "NETAPI32.dll", "NetServerEnum", reinterpret_cast<void*>(StandInServerEnum))),
      freeOriginal(PatchImport(plugin, "NETAPI32.dll", "NetApiBufferFree", reinterpret_cast<void*>(CountingBufferFree)))
{
    if (!g_release)
        g_release = CreateEventW(NULL, TRUE, TRUE, NULL);
    g_hold = hold;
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
