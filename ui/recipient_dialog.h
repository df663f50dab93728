// The recipient dialog: every computer of the domain, or names typed in or
// picked from the computers the network reports.
#pragma once

#include <windows.h>

class CMyFrame;

INT_PTR CALLBACK RecipientDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

void UpdateControls(CMyFrame* frame, HWND dialog);
void CloseRecipients(CMyFrame* frame, HWND dialog, int id);
void CollectSelectedNames(HWND dialog);
void CenterDialog(HWND dialog);
