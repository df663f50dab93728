/*
 * Samples what this process holds. Each counter comes from its usual Windows call first; when that
 * call answers 0, it comes from a fallback instead: the system handle list, the GDI table the
 * process environment block points to, or the process's own windows. Each fallback sets a flag at
 * file scope that is never cleared, and CountSources turns those flags into text, so it describes
 * only the samples already taken. SampleProcessCounts sets the order of the reads.
 */
#include "process_counts.h"

#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <vector>

namespace {

// ---- handles ---------------------------------------------------------------

// One entry of the system's handle list (information class 16).
struct SystemHandleEntry {
    ULONG ownerPid;
    BYTE objectType;
    BYTE flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
};

// Read straight out of the query's buffer: `count` entries follow the header, and the loop below
// indexes past the declared one.
struct SystemHandleList {
    ULONG count;
    SystemHandleEntry entries[1];
};

const ULONG SYSTEM_HANDLE_INFORMATION = 16;
const LONG STATUS_INFO_LENGTH_MISMATCH = static_cast<LONG>(0xC0000004);

typedef LONG(WINAPI* QuerySystemInformationProc)(ULONG, PVOID, ULONG, PULONG);

// Wine answers GetProcessHandleCount with 0; its system handle list is real.
DWORD HandlesFromSystemList()
{
    // The entry point is looked up at run time, so a missing export makes the count 0 instead of
    // failing to load.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    QuerySystemInformationProc query = reinterpret_cast<QuerySystemInformationProc>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
    if (!query)
        return 0;
    // Starts at 256 KiB and doubles on each length mismatch: 256 KiB, 512 KiB and so on up to 64
    // MiB, nine tries at most. A mismatch at 64 MiB falls through to the status check and yields
    // 0.
    std::vector<BYTE> buffer(256 * 1024);
    for (;;) {
        ULONG needed = 0;
        LONG status = query(SYSTEM_HANDLE_INFORMATION, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == STATUS_INFO_LENGTH_MISMATCH && buffer.size() < 64u * 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0)
            return 0;
        break;
    }
    const SystemHandleList* list = reinterpret_cast<const SystemHandleList*>(buffer.data());
    const DWORD self = GetCurrentProcessId();
    DWORD count = 0;
    // The list covers every process, so only entries whose owner is this process are counted.
    for (ULONG i = 0; i < list->count; ++i)
        if (list->entries[i].ownerPid == self)
            ++count;
    return count;
}

bool g_handlesFromSystemList = false;

// A real count of 0 cannot be told from "not supported", so 0 always falls back and marks the
// handle source as the system list.
DWORD HandleCount()
{
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0)
        return count;
    g_handlesFromSystemList = true;
    return HandlesFromSystemList();
}

// ---- GDI objects -----------------------------------------------------------

// Wine answers GetGuiResources with 0. Its GDI handle table, which the
// process environment block points to as on Windows, lists this process's
// objects only: an entry with a type is a live object.
struct WineGdiEntry {
    UINT64 object;
    ULONG owner;
    USHORT unique;
    BYTE type;
    BYTE flags;
    UINT64 userPointer;
};

const size_t WINE_GDI_ENTRIES = 0x10000;
#if defined(_WIN64)
const size_t PEB_GDI_TABLE_OFFSET = 0xF8;
#else
const size_t PEB_GDI_TABLE_OFFSET = 0x94;
#endif

bool g_gdiFromTable = false;

typedef LONG(WINAPI* QueryProcessInformationProc)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

// Returns NULL when the query is not exported or fails; GdiTable then gives up.
const BYTE* ProcessEnvironmentBlock()
{
    QueryProcessInformationProc query = reinterpret_cast<QueryProcessInformationProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic = {};
    if (!query || query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, NULL) != 0)
        return NULL;
    return reinterpret_cast<const BYTE*>(basic.PebBaseAddress);
}

// Reads the table pointer at a fixed offset in the process environment block, which differs
// between 32-bit and 64-bit builds.
const WineGdiEntry* GdiTable()
{
    const BYTE* peb = ProcessEnvironmentBlock();
    if (!peb)
        return NULL;
    const WineGdiEntry* table = *reinterpret_cast<const WineGdiEntry* const*>(peb + PEB_GDI_TABLE_OFFSET);
    if (!table)
        return NULL;
    // The count loop reads all WINE_GDI_ENTRIES entries, so the whole table must lie within the
    // committed region that holds its start. Otherwise no entry is read and the count stays 0.
    MEMORY_BASIC_INFORMATION region = {};
    if (!VirtualQuery(table, &region, sizeof region) || region.State != MEM_COMMIT)
        return NULL;
    const BYTE* end = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize;
    if (reinterpret_cast<const BYTE*>(table + WINE_GDI_ENTRIES) > end)
        return NULL;
    return table;
}

DWORD GdiObjectCount()
{
    DWORD count = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (count != 0)
        return count;
    // `count` is 0 here, so the table count starts from nothing.
    const WineGdiEntry* table = GdiTable();
    if (!table)
        return 0;
    // The flag is set only when a table was found; with no table the source still reads as
    // GetGuiResources although 0 is returned.
    g_gdiFromTable = true;
    for (size_t i = 0; i < WINE_GDI_ENTRIES; ++i)
        if (table[i].type != 0)
            ++count;
    return count;
}

// ---- USER objects ----------------------------------------------------------

bool g_userFromWindows = false;

// A window that is already gone leaves `pid` at 0 and is not counted.
bool OwnWindow(HWND window)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid == GetCurrentProcessId();
}

BOOL CALLBACK CountChild(HWND, LPARAM count)
{
    ++*reinterpret_cast<DWORD*>(count);
    return TRUE;
}

// Counts the window itself; EnumChildWindows then adds all of its descendants, not just its direct
// children.
void CountWithChildren(HWND window, DWORD* count)
{
    ++*count;
    EnumChildWindows(window, CountChild, reinterpret_cast<LPARAM>(count));
}

BOOL CALLBACK CountTopLevel(HWND window, LPARAM count)
{
    if (OwnWindow(window))
        CountWithChildren(window, reinterpret_cast<DWORD*>(count));
    return TRUE;
}

// Wine answers GetGuiResources with 0: the process's windows (top-level,
// their children, and message-only ones) are the USER objects it can list.
DWORD UserObjectCount()
{
    DWORD count = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    if (count != 0)
        return count;
    g_userFromWindows = true;
    // EnumWindows does not list message-only windows, so the loop below walks them under
    // HWND_MESSAGE.
    EnumWindows(CountTopLevel, reinterpret_cast<LPARAM>(&count));
    for (HWND window = FindWindowExW(HWND_MESSAGE, NULL, NULL, NULL); window;
         window = FindWindowExW(HWND_MESSAGE, window, NULL, NULL))
        if (OwnWindow(window))
            CountWithChildren(window, &count);
    return count;
}

bool g_privateFromPagefile = false;

} // namespace

DWORD CountProcessThreads()
{
    // The snapshot holds the threads of all processes; filtering by owner keeps this process's
    // threads. A failed snapshot gives 0.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    DWORD count = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++count;
    CloseHandle(snapshot);
    return count;
}

// Wine leaves PrivateUsage at 0; its PagefileUsage (which Windows sets to the
// same commit charge) is the process's resident anonymous memory.
SIZE_T PrivateBytes()
{
    return PrivateBytesOf(GetCurrentProcess());
}

SIZE_T PrivateBytesOf(HANDLE process)
{
    // The extended structure is passed through the base type's pointer; its size in `cb` lets the
    // call fill PrivateUsage.
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof memory;
    if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory))
        return 0;
    if (memory.PrivateUsage != 0)
        return memory.PrivateUsage;
    g_privateFromPagefile = true;
    return memory.PagefileUsage;
}

SIZE_T HeapBytesInUse()
{
    // GetProcessHeaps returns the full number of heaps even when the buffer is too small. With 70
    // heaps, the first call returns 70, the vector grows to 70 and the second call fills it.
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(count, heaps.data());
    }
    SIZE_T total = 0;
    // Bounded by both values, since heaps can be created between the two calls.
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        // Holding the lock keeps other threads from changing the heap during the walk; a heap that
        // cannot be locked is left out of the total.
        if (!HeapLock(heaps[i]))
            continue;
        PROCESS_HEAP_ENTRY entry = {};
        // Only busy blocks count, and only their data size, so free blocks and heap overhead add
        // nothing.
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                total += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}

ProcessCounts SampleProcessCounts()
{
    ProcessCounts counts = {};
    // Taken first, before the other counters make their own allocations and queries.
    counts.heapBytes = HeapBytesInUse();
    counts.handles = HandleCount();
    counts.threads = CountProcessThreads();
    counts.gdiObjects = GdiObjectCount();
    counts.userObjects = UserObjectCount();
    // Last: the heap walk and the GDI table read page in memory that was
    // committed but never touched, which Wine's private bytes would show.
    counts.privateBytes = PrivateBytes();
    return counts;
}

// Flags that were never set name the primary call, so called before any sample this reports the
// primary call for every counter.
std::string CountSources()
{
    std::string text = "handles: ";
    text += g_handlesFromSystemList ? "the system handle list (GetProcessHandleCount answers 0)"
                                    : "GetProcessHandleCount";
    text += "; private bytes: ";
    text += g_privateFromPagefile ? "PagefileUsage, resident anonymous memory (PrivateUsage answers 0)"
                                  : "PrivateUsage";
    text += "; heap: busy blocks of every process heap (HeapWalk)";
    text += "; GDI: ";
    text += g_gdiFromTable ? "live entries of the GDI handle table (GetGuiResources answers 0)" : "GetGuiResources";
    text += "; USER: ";
    text += g_userFromWindows ? "the process's windows (GetGuiResources answers 0)" : "GetGuiResources";
    return text;
}
