/*
 * Gets the inbox receiving: it serves the mailslot through the ReceiverThread, then the UDP port
 * through the DirectServer and DirectThread. While the mailslot or the port is held by another
 * program, a message-only window's timer calls TryAgain each second. The window is told by
 * messages whether texts are received elsewhere, whether the port is served, and when the receiver
 * fails to start.
 */
#include "reception.h"

#include "delivery_policy.h"
#include "inbox_ids.h"
#include "mailslot_server.h"

namespace {

const wchar_t TIMER_WINDOW_CLASS[] = L"ScrivletInboxReception";
const UINT_PTR TRY_TIMER = 1;
// The mailslot and the port are taken within this long of being let go.
const UINT TRY_INTERVAL_MS = 1000;

HWND CreateTimerWindow(WNDPROC proc, LPVOID owner)
{
    const HINSTANCE instance = GetModuleHandleW(NULL);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = TIMER_WINDOW_CLASS;
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return NULL;
    // A message-only window is enough for timers. The class may already be registered by an
    // earlier Reception, and owner reaches Proc through lpCreateParams.
    return CreateWindowExW(0, TIMER_WINDOW_CLASS, NULL, 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, instance, owner);
}

// Held by another program: worth trying again once it lets go.
bool PortHeldElsewhere(DWORD error)
{
    // Any other error is not retried: the timer is turned off and the window is told the error.
    return error == WSAEADDRINUSE || error == WSAEACCES;
}

} // namespace

Reception::Reception(HANDLE slot_, HistoryStore* history, HistoryKeeper* keeper, HWND window_)
    : slot(slot_), window(window_), receiver(MAILSLOT_READ_SLICE_MS, history, keeper, window_),
      direct(&server, &receiver, history, window_), timerWindow(NULL)
{
}

Reception::~Reception()
{
    Stop(INFINITE);
    if (slot != INVALID_HANDLE_VALUE)
        CloseHandle(slot);
}

void Reception::Start()
{
    if (slot != INVALID_HANDLE_VALUE) {
        ServeSlot();
        return;
    }
    // TRUE tells the window the mailslot is served elsewhere; FALSE is sent once this inbox takes
    // it.
    SendMessageW(window, WM_APP_RECEIVED_ELSEWHERE, TRUE, 0);
    KeepTrying(true);
}

bool Reception::Stop(DWORD boundMs)
{
    KeepTrying(false);
    // If the direct thread is still busy after boundMs, the receiver is not asked to stop and
    // false is returned. Each stop may wait up to boundMs.
    return direct.Stop(boundMs) && receiver.Stop(boundMs);
}

LRESULT CALLBACK Reception::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    // Messages that come before WM_NCCREATE find no owner stored and go to DefWindowProcW.
    Reception* self = reinterpret_cast<Reception*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_TIMER && wParam == TRY_TIMER && self) {
        self->TryAgain();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The port is tried only once the mailslot is this inbox's: one receiver per
// computer, or the texts would be split between two.
void Reception::TryAgain()
{
    if (slot != INVALID_HANDLE_VALUE) {
        ServePort();
        return;
    }
    // Still held elsewhere: the timer keeps running and the next tick tries again.
    if (ServeTextMailslot(MAILSLOT_READ_SLICE_MS, &slot) != ERROR_SUCCESS)
        return;
    KeepTrying(false);
    SendMessageW(window, WM_APP_RECEIVED_ELSEWHERE, FALSE, 0);
    ServeSlot();
}

void Reception::ServeSlot()
{
    const DWORD started = receiver.Start(slot);
    if (started != ERROR_SUCCESS) {
        PostMessageW(window, WM_APP_RECEIVE_FAILED, started, 0);
        return;
    }
    ServePort();
}

// Why the port cannot be served, the status line says.
void Reception::ServePort()
{
    DeliveryPolicy policy;
    DWORD error = server.OpenAsPolicySays(&policy, true);
    if (server.IsOpen())
        error = direct.Start();
    // NULL unless the port is open and its thread has started.
    DirectThread* served = server.IsOpen() && error == ERROR_SUCCESS ? &direct : NULL;
    SendMessageW(window, WM_APP_DIRECT_SERVED, error, reinterpret_cast<LPARAM>(served));
    KeepTrying(PortHeldElsewhere(error));
}

void Reception::KeepTrying(bool on)
{
    // Destroying the window also ends its timer.
    if (!on) {
        if (timerWindow)
            DestroyWindow(timerWindow);
        timerWindow = NULL;
        return;
    }
    if (!timerWindow)
        timerWindow = CreateTimerWindow(Proc, this);
    // Setting the same timer id again restarts it instead of adding a second timer.
    if (timerWindow)
        SetTimer(timerWindow, TRY_TIMER, TRY_INTERVAL_MS, NULL);
}
