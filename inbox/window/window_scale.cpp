/*
 * Gives pixel sizes and the message font for a given DPI. It reads the per-window DPI and the
 * per-DPI system metrics through user32 functions found at run time. When those functions are
 * absent, it falls back to the screen's LOGPIXELSY.
 */
#include "window_scale.h"

namespace {

typedef UINT(WINAPI* GetDpiForWindowProc)(HWND);
typedef BOOL(WINAPI* SystemParametersInfoForDpiProc)(UINT, UINT, PVOID, UINT, UINT);

FARPROC User32Function(const char* name)
{
    // GetModuleHandleW takes no reference, so nothing needs to be released afterward.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? GetProcAddress(user32, name) : NULL;
}

} // namespace

UINT SystemDpi()
{
    HDC screen = GetDC(NULL);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen)
        ReleaseDC(NULL, screen);
    // When no screen context can be had, the result is BASE_DPI.
    return dpi > 0 ? static_cast<UINT>(dpi) : BASE_DPI;
}

UINT WindowDpi(HWND window)
{
    GetDpiForWindowProc forWindow = reinterpret_cast<GetDpiForWindowProc>(
        reinterpret_cast<void*>(User32Function("GetDpiForWindow")));
    // A NULL window or a missing function gives 0, which falls back to the system's DPI.
    const UINT dpi = forWindow && window ? forWindow(window) : 0;
    return dpi > 0 ? dpi : SystemDpi();
}

int Scaled(int size, UINT dpi)
{
    // MulDiv rounds to the nearest value: Scaled(10, 144) is 15 and Scaled(5, 120) is 6.
    return MulDiv(size, static_cast<int>(dpi), static_cast<int>(BASE_DPI));
}

HFONT CreateMessageFont(UINT dpi)
{
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoForDpiProc forDpi = reinterpret_cast<SystemParametersInfoForDpiProc>(
        reinterpret_cast<void*>(User32Function("SystemParametersInfoForDpi")));
    if (forDpi) {
        if (!forDpi(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0, dpi))
            return NULL;
    } else {
        // Without per-monitor scales the system's metrics are for the system's scale.
        if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
            return NULL;
        // The height is rescaled from the system's DPI to the one asked for. For example, -12 at
        // 96 becomes -18 at 144.
        metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi),
                                                static_cast<int>(SystemDpi()));
    }
    return CreateFontIndirectW(&metrics.lfMessageFont);
}
