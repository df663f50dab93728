// The module's one command (CMyFrame::OnCommand) and its error report.
#pragma once

#include <windows.h>

// Shows the system's message text for `code` in an error box, followed by a
// line feed and `name` when one is given.
void ReportSendError(HWND owner, const WCHAR* caption, DWORD code, const WCHAR* name);
