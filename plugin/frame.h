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

    // From the process heap; `new CMyFrame` yields NULL when that is full.
    static void* operator new(size_t bytes) noexcept;
    static void operator delete(void* block) noexcept;

    void OnCommand(HWND view) override;

    // The registry holds one reference; a running command and an enumeration
    // worker hold one each, so the object outlives a frame closed under them.
    void AddRef();
    void Release();

    // ---- shared by the recipient dialog and its enumeration workers ----
    // Each dialog of this frame gets a new serial: a worker started by an
    // earlier dialog recognises that it is no longer current and leaves the
    // flags of a later one alone.

    // A recipient dialog opens: it becomes the current one, with fresh flags.
    void BeginDialog(HWND dialog);
    // Whether a recipient dialog of this frame is open.
    bool DialogOpen() const;
    // The command's dialog has ended.
    void DialogClosed();

    // A refresh of the current dialog wants to start. False while an earlier
    // one is still on the stack or its worker still runs: one enumeration at a
    // time per dialog. On true, the serial the worker is to carry.
    bool TryBeginRefresh(LONG* serial);
    // The nested loop of the refresh that got `serial` is done; and, when
    // `withoutWorker`, no worker was started for it either.
    void EndRefreshLoop(LONG serial, bool withoutWorker);
    // Called by a worker: whether its dialog is still the current one and
    // nobody has asked it to stop.
    bool WorkerWanted(LONG serial);
    // Called by a worker: raises or clears `enumerating`, only for its own dialog.
    void MarkEnumerating(LONG serial, BYTE value);
    // Called by a worker as it ends.
    void WorkerEnded(LONG serial);

    HWND frameWindow;
    // The open recipient dialog, NULL when none.
    HWND dialogWindow;
    HIMAGELIST imageList;
    WCHAR names[MAX_NAMES];
    BYTE sendAll;
    // The list's label as the dialog opened with it, and how many pixels it
    // has grown downward to tell why the list holds other computers.
    WCHAR listLabel[MAX_SHORT_STRING];
    int listLabelGrowth;
    // Shared with the enumeration worker: read fresh on every test.
    volatile BYTE cancelRequested;
    volatile BYTE refreshStarted;
    volatile BYTE enumerating;

private:
    ~CMyFrame();

    LONG refs;
    // Guards the serial, the flags' writes by workers and the refresh holds,
    // so that a worker's "still current?" test and its write are one step.
    CRITICAL_SECTION dialogGuard;
    LONG dialogSerial;
    // Holders of the current dialog's refresh: its nested loop and its worker.
    int refreshHolds;
};
