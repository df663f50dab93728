// Saves what a window shows on the screen as a PNG file, so that a dialog's
// layout can be looked at outside the test machine.
#pragma once

#include <windows.h>

// Captures the window as it has painted itself (call it on the window's thread
// after it has painted) and writes it to `path`; false on failure.
bool SaveWindowPng(HWND window, const wchar_t* path);
