/*
 * Makes message-only windows for the tests and pumps the calling thread's messages until a
 * condition holds or a time bound passes.
 */
#include "message_window.h"

HWND CreateMessageWindow(const wchar_t* className, WNDPROC procedure)
{
    HINSTANCE instance = GetModuleHandleW(NULL);
    WNDCLASSW windowClass = {};
    // Registering only when the class is unknown lets later calls reuse it, but a class registered
    // earlier keeps its first procedure.
    if (!GetClassInfoW(instance, className, &windowClass)) {
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = className;
        if (!RegisterClassW(&windowClass))
            return NULL;
    }
    return CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, instance, NULL);
}

bool PumpMessagesUntil(const std::function<bool()>& done, HANDLE event, DWORD boundMs)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done())
            return true;
        const ULONGLONG waited = GetTickCount64() - start;
        if (waited >= boundMs)
            return false;
        // Sleeps until a message arrives, the event is signaled or the rest of the bound passes,
        // then loops to dispatch and recheck. With a 1000 ms bound and 300 ms gone, it waits at
        // most 700 ms.
        MsgWaitForMultipleObjects(event ? 1 : 0, &event, FALSE, static_cast<DWORD>(boundMs - waited), QS_ALLINPUT);
    }
}
