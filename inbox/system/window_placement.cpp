#include "window_placement.h"

namespace {

// At least this much of the title bar's width must be on a screen's work
// area for the window to come back where it was: enough to take it and move it.
const LONG MIN_REACHABLE_TITLE = 100;

// A placement is in workspace coordinates: relative to the primary work area.
RECT ToScreen(const RECT& workspace)
{
    RECT screen = workspace;
    MONITORINFO primary = {};
    primary.cbSize = sizeof primary;
    const POINT origin = {0, 0};
    if (GetMonitorInfoW(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &primary))
        OffsetRect(&screen, primary.rcWork.left - primary.rcMonitor.left, primary.rcWork.top - primary.rcMonitor.top);
    return screen;
}

// The title bar lies wholly within a work area, top to bottom, and enough of
// its width too.
bool TitleBarReachable(const RECT& window)
{
    RECT title = window;
    title.bottom = title.top + GetSystemMetrics(SM_CYCAPTION);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromRect(&title, MONITOR_DEFAULTTONEAREST), &monitor))
        return false;
    RECT shown = {};
    return IntersectRect(&shown, &title, &monitor.rcWork) && shown.top == title.top && shown.bottom == title.bottom
        && shown.right - shown.left >= MIN_REACHABLE_TITLE;
}

} // namespace

void SavePlacement(HWND window)
{
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(window, &placement))
        return;
    HKEY key = NULL;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, INBOX_SETTINGS_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL)
        != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, PLACEMENT_VALUE, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&placement), sizeof placement);
    RegCloseKey(key);
}

bool RestorePlacement(HWND window, int showCommand)
{
    WINDOWPLACEMENT placement = {};
    DWORD size = sizeof placement;
    DWORD type = 0;
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, INBOX_SETTINGS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const LONG read = RegQueryValueExW(key, PLACEMENT_VALUE, NULL, &type, reinterpret_cast<BYTE*>(&placement), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_BINARY || size != sizeof placement || placement.length != sizeof placement
        || placement.rcNormalPosition.right <= placement.rcNormalPosition.left
        || placement.rcNormalPosition.bottom <= placement.rcNormalPosition.top
        || !TitleBarReachable(ToScreen(placement.rcNormalPosition)))
        return false;
    // Never back as an icon: it was put away to be looked at later.
    const bool maximized = placement.showCmd == SW_SHOWMAXIMIZED;
    placement.showCmd = maximized ? SW_SHOWMAXIMIZED : showCommand;
    placement.flags = 0;
    return SetWindowPlacement(window, &placement) != FALSE;
}
