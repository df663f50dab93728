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

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        SetOwnModule(instance);
#if defined(__GLIBCXX__)
    // Unloaded by FreeLibrary (not at process exit, when all memory goes anyway).
    if (reason == DLL_PROCESS_DETACH && !reserved)
        __gnu_cxx::__freeres();
#else
    (void)reserved;
#endif
    return TRUE;
}
