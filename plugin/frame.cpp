#include "frame.h"

CMyFrame::CMyFrame(HWND frame)
    : frameWindow(frame),
      dialogWindow(NULL),
      imageList(NULL),
      sendAll(0),
      cancelRequested(0),
      refreshStarted(0),
      enumerating(0),
      dialogSerial(0),
      refs(1)
{
    names[0] = L'\0';
    InitializeCriticalSection(&dialogGuard);
}

CMyFrame::~CMyFrame()
{
    DeleteCriticalSection(&dialogGuard);
}

void CMyFrame::AddRef()
{
    InterlockedIncrement(&refs);
}

void CMyFrame::Release()
{
    if (InterlockedDecrement(&refs) == 0)
        delete this;
}
