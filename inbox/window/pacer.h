// Spaces out something the window does again and again during a flood (taking
// arrivals in, telling of them): the first time at once, then at most once per
// interval, and once more at the end for what came meanwhile.
#pragma once

#include <windows.h>

class Pacer {
public:
    Pacer(UINT_PTR timerId, UINT intervalMs);

    void Attach(HWND window_) { window = window_; }
    // True when it is to be done now; otherwise it is done at the next tick.
    bool Request();
    // On the pacer's WM_TIMER: true when it is to be done now.
    bool OnTimer();
    UINT_PTR TimerId() const { return timerId; }

private:
    HWND window;
    UINT_PTR timerId;
    UINT intervalMs;
    bool running;
    bool pending;
};
