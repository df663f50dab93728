// A message-only window of this program, for messages posted or sent to a
// thread's loop in the tests and the benchmark, and that loop itself.
#pragma once

#include <windows.h>

#include <functional>

// Registers `className` with `procedure` on first use; NULL when the window
// cannot be made.
HWND CreateMessageWindow(const wchar_t* className, WNDPROC procedure);

// Dispatches this thread's messages until `done` holds, waking for each
// message and for `event` (NULL for none); false after `boundMs`.
bool PumpMessagesUntil(const std::function<bool()>& done, HANDLE event, DWORD boundMs);
