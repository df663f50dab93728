// Where the network browser gives no list: the computers whose Scrivlet
// Inbox answers a probe, added to the recipient list as the answers come,
// with the list's label saying which list it shows and why.
#pragma once

#include <windows.h>

class CMyFrame;

// Whether the policy lets the dialog probe: not with DirectDelivery 0.
bool MayProbeForInboxes(WORD* port);

// Called by the dialog's worker after the browser failed with `browserError`
// (ERROR_SUCCESS: it listed no computer). The list and its label are reached
// through SendMessageW only, and not at all once the dialog of `serial` is gone.
void ListAnsweringInboxes(CMyFrame* frame, LONG serial, HWND list, DWORD browserError, WORD port);
