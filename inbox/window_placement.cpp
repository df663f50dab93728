/*
 * Saves the window's WINDOWPLACEMENT as a binary value under this user's settings key and applies
 * it again at start. A stored value is used only if its type and size are right, its normal
 * rectangle is not empty, and that rectangle lies on a monitor attached now.
 */
#include "window_placement.h"

void SavePlacement(HWND window)
{
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(window, &placement))
        return;
    HKEY key = NULL;
    // The settings key is created if it does not exist yet.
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
        || !MonitorFromRect(&placement.rcNormalPosition, MONITOR_DEFAULTTONULL))
        return false;
    // Never back as an icon: it was put away to be looked at later.
    const bool maximized = placement.showCmd == SW_SHOWMAXIMIZED;
    // Any saved state other than maximized gives way to the caller's showCommand, so a window
    // saved minimized comes back as the caller asks.
    placement.showCmd = maximized ? SW_SHOWMAXIMIZED : showCommand;
    // Clearing flags drops WPF_SETMINPOSITION, so the stored minimized position is ignored.
    placement.flags = 0;
    return SetWindowPlacement(window, &placement) != FALSE;
}
