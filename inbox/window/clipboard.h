// Putting text on the clipboard.
#pragma once

#include <windows.h>

#include <string>

// Replaces the clipboard's contents with `text`; a Win32 error code.
DWORD CopyToClipboard(HWND owner, const std::wstring& text);
