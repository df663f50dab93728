// Sizes for the screen's scale. The inbox is aware of each monitor's scale
// (its manifest): it lays out again, with a font for the new scale, when its
// window moves to a monitor of another scale or the system's settings change.
// The functions that name a window's scale are looked up at run time: Windows
// 7 and 8 lack them and have one scale for all monitors.
#pragma once

#include <windows.h>

const UINT BASE_DPI = 96;

// The scale of the monitor `window` is on, or the system's.
UINT WindowDpi(HWND window);
UINT SystemDpi();

// `size` in pixels at 96 dpi, in pixels at `dpi`.
int Scaled(int size, UINT dpi);

// The system's message font (what dialogs use) for `dpi`; NULL when it cannot
// be made.
HFONT CreateMessageFont(UINT dpi);
