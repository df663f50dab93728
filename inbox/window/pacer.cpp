/*
 * Request runs the work at once and starts the timer when the pacer is idle, and otherwise only
 * marks it pending. Each tick runs pending work, or stops the timer when nothing is pending.
 */
#include "pacer.h"

Pacer::Pacer(UINT_PTR timerId_, UINT intervalMs_)
    : window(NULL), timerId(timerId_), intervalMs(intervalMs_), running(false), pending(false)
{
}

bool Pacer::Request()
{
    if (running) {
        pending = true;
        return false;
    }
    // If SetTimer fails, running stays false, so every request runs at once.
    running = SetTimer(window, timerId, intervalMs, NULL) != 0;
    return true;
}

bool Pacer::OnTimer()
{
    if (!pending) {
        KillTimer(window, timerId);
        running = false;
        return false;
    }
    pending = false;
    return true;
}
