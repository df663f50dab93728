// A message-only window of this program, for messages posted or sent to a
// thread's loop in the tests and the benchmark.
#pragma once

#include <windows.h>

// Registers `className` with `procedure` on first use; NULL when the window
// cannot be made.
HWND CreateMessageWindow(const wchar_t* className, WNDPROC procedure);
