// The inbox window's size and position, remembered for the user in the
// registry (HKEY_CURRENT_USER\Software\Scrivlet\Inbox, "WindowPlacement").
#pragma once

#include <windows.h>

#define INBOX_SETTINGS_KEY L"Software\\Scrivlet\\Inbox"
#define PLACEMENT_VALUE L"WindowPlacement"

void SavePlacement(HWND window);
// Puts the window where it was, if that is still on a screen; false leaves it
// where it is.
bool RestorePlacement(HWND window, int showCommand);
