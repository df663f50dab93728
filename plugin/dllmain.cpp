#include <windows.h>

#include <new> // any C++ library header tells which library is in use

#include "module_state.h"

#if defined(__GLIBCXX__)
// GCC's C++ library, linked into this DLL, allocates an emergency pool for
// exceptions (about 73 KiB) when the DLL loads and never frees it: a host
// that unloads and reloads the plug-in would lose that much each time.
namespace __gnu_cxx {
void __freeres() noexcept;
}
#endif

namespace {

#if defined(__MINGW32__)
// The threads library linked into this DLL keeps a record, with an event and
// a thread handle, for every thread that uses it, and releases it only when
// that thread leaves, through this module's TLS callbacks. The runtime's
// start-up (registering the exception tables) makes such a record for the
// thread that loads the DLL, and that thread does not leave while the DLL is
// loaded: each load would keep two handles. Running the callbacks as that
// thread's leaving releases the record; a later use makes a new one.
void ReleaseThreadRecord(HINSTANCE instance)
{
    const BYTE* base = reinterpret_cast<const BYTE*>(instance);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
    if (entry.VirtualAddress == 0)
        return;
    const IMAGE_TLS_DIRECTORY* tls = reinterpret_cast<const IMAGE_TLS_DIRECTORY*>(base + entry.VirtualAddress);
    for (PIMAGE_TLS_CALLBACK* callback = reinterpret_cast<PIMAGE_TLS_CALLBACK*>(tls->AddressOfCallBacks);
         callback && *callback; ++callback)
        (*callback)(instance, DLL_THREAD_DETACH, NULL);
}
#else
void ReleaseThreadRecord(HINSTANCE) {}
#endif

} // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        SetOwnModule(instance);
        ReleaseThreadRecord(instance);
    }
    // Unloaded by FreeLibrary (not at process exit, when all memory goes
    // anyway): the unloading thread's record, and the C++ library's pool.
    if (reason == DLL_PROCESS_DETACH && !reserved) {
        ReleaseThreadRecord(instance);
#if defined(__GLIBCXX__)
        __gnu_cxx::__freeres();
#endif
    }
    return TRUE;
}
