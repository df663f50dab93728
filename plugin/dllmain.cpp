#include <windows.h>

#include "module_state.h"

// The module's entry point: it links no runtime whose start-up would call it.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        InitModuleState(instance);
        // Nothing is kept per thread: the host's threads and the workers need
        // not stop here as they start and end.
        DisableThreadLibraryCalls(instance);
    }
    // Unloaded by FreeLibrary; at process exit the lock goes with the process.
    if (reason == DLL_PROCESS_DETACH && !reserved)
        FreeModuleState();
    return TRUE;
}
