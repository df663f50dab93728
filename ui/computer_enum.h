// The list of computers the network reports, filled by a worker thread while
// the dialog's thread waits in a nested message loop the user can break off.
#pragma once

#include <windows.h>

class CMyFrame;

void StartRefresh(CMyFrame* frame, HWND dialog);
