// Per-frame-window objects. The host can open several frame windows that share
// one loaded module; each gets its own CMyFrame, owned by the frame registry.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "buffer_limits.h"

// Base of the per-frame objects. The command is the one virtual operation; the
// base only hands it on to the derived class. Objects are never deleted
// through the base (its destructor is protected and not virtual).
template <class T>
class CKWLFrame {
public:
    virtual void OnCommand(HWND view) { static_cast<T*>(this)->T::OnCommand(view); }

protected:
    CKWLFrame() {}
    ~CKWLFrame() {}

private:
    CKWLFrame(const CKWLFrame&);
    CKWLFrame& operator=(const CKWLFrame&);
};

class CMyFrame final : public CKWLFrame<CMyFrame> {
public:
    explicit CMyFrame(HWND frame);

    void OnCommand(HWND view) override;

    // The registry holds one reference; a running command and an enumeration
    // worker hold one each, so the object outlives a frame closed under them.
    void AddRef();
    void Release();

    HWND frameWindow;
    HWND dialogWindow;
    HIMAGELIST imageList;
    WCHAR names[MAX_NAMES];
    BYTE sendAll;
    // Shared with the enumeration worker: read fresh on every test.
    volatile BYTE cancelRequested;
    volatile BYTE refreshStarted;
    volatile BYTE enumerating;

    // Which recipient dialog of this frame is the current one. An enumeration
    // worker started by an earlier dialog leaves the flags of a later one alone;
    // the guard makes its "still current?" test and its flag write one step.
    LONG dialogSerial;
    CRITICAL_SECTION dialogGuard;

private:
    ~CMyFrame();
    LONG refs;
};
