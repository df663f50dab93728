// scrivlet-desktop-keeper: holds Wine's desktop open for a whole run of tests,
// the benchmark or the demo. Wine closes its desktop a second after the last
// program using it ends, and the next program's first window starts it anew:
// that window can fail while the desktop comes up, and the new desktop
// process inherits that program's output, which a test runner then waits on.
// This program starts the desktop once, keeps a hidden window on it, and
// creates the file named on its command line when the desktop is there. It
// runs until its Wine is stopped.
#include <windows.h>

namespace {

const DWORD START_BOUND_MS = 120000;
const DWORD START_RETRY_MS = 100;

HWND CreateHiddenWindow()
{
    return CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, NULL, NULL, NULL, NULL);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR readyFile, int)
{
    // The first windows fail while the desktop is still starting.
    HWND window = NULL;
    const DWORD start = GetTickCount();
    while (!(window = CreateHiddenWindow()) && GetTickCount() - start < START_BOUND_MS)
        Sleep(START_RETRY_MS);
    if (!window)
        return 1;

    if (readyFile && *readyFile) {
        HANDLE ready = CreateFileW(readyFile, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (ready == INVALID_HANDLE_VALUE)
            return 2;
        CloseHandle(ready);
    }
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
