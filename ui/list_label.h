// The label above the recipient list: the template's text while the list is
// the network's; while it holds the computers whose inbox answered, that and
// why, over as many lines as it takes, the list moved down below it.
#pragma once

#include <windows.h>

class CMyFrame;

// Sent by the enumeration worker to the dialog, whose thread lays it out:
// wParam one of the sources below, lParam the browser's error (ERROR_SUCCESS:
// it listed no computer) with LIST_OF_ANSWERED_INBOXES.
const UINT WM_LIST_SOURCE = WM_APP + 1;
const WPARAM LIST_FROM_NETWORK = 0;
const WPARAM LIST_OF_ANSWERED_INBOXES = 1;

// Keeps the label's text as the dialog opens with it.
void KeepListLabel(CMyFrame* frame, HWND dialog);

void ShowListSource(CMyFrame* frame, HWND dialog, WPARAM source, DWORD browserError);
