/*
 * CMyFrame counts references with interlocked calls and deletes itself when the count reaches
 * zero. Its dialog state is shared with the enumeration workers under dialogGuard. BeginDialog
 * raises the serial and clears the flags. TryBeginRefresh hands out the serial and sets two holds,
 * which EndRefreshLoop and WorkerEnded each give back. A worker's call does nothing once the
 * serial has moved on.
 */
#include "frame.h"

#include "heap_buffer.h"

namespace {

class GuardLock {
public:
    // The section is held from construction to destruction, so each method's test and write form
    // one step.
    explicit GuardLock(CRITICAL_SECTION* section_) : section(section_) { EnterCriticalSection(section); }
    ~GuardLock() { LeaveCriticalSection(section); }

private:
    CRITICAL_SECTION* section;
    GuardLock(const GuardLock&);
    GuardLock& operator=(const GuardLock&);
};

// A refresh holds itself until its nested loop is done, and its worker until
// that ends.
const int REFRESH_HOLDERS = 2;

} // namespace

CMyFrame::CMyFrame(HWND frame)
    : frameWindow(frame),
      dialogWindow(NULL),
      imageList(NULL),
      sendAll(0),
      listLabelGrowth(0),
      cancelRequested(0),
      refreshStarted(0),
      enumerating(0),
      refs(1),
      dialogSerial(0),
      refreshHolds(0)
{
    names[0] = L'\0';
    listLabel[0] = L'\0';
    InitializeCriticalSection(&dialogGuard);
}

void* CMyFrame::operator new(size_t bytes) noexcept
{
    // Because the operator is noexcept, a NULL from AllocateBlock makes the new-expression yield
    // NULL without running the constructor.
    return AllocateBlock(bytes);
}

void CMyFrame::operator delete(void* block) noexcept
{
    FreeBlock(block);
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

void CMyFrame::BeginDialog(HWND dialog)
{
    dialogWindow = dialog;
    GuardLock hold(&dialogGuard);
    // A new serial makes every call by an earlier dialog's worker do nothing.
    ++dialogSerial;
    cancelRequested = 0;
    refreshStarted = 0;
    enumerating = 0;
    // The holds are reset, so an earlier dialog's unfinished refresh does not block this dialog.
    refreshHolds = 0;
}

bool CMyFrame::DialogOpen() const
{
    return dialogWindow != NULL && IsWindow(dialogWindow);
}

void CMyFrame::DialogClosed()
{
    dialogWindow = NULL;
}

bool CMyFrame::TryBeginRefresh(LONG* serial)
{
    GuardLock hold(&dialogGuard);
    if (refreshHolds > 0)
        return false;
    // Two holds are set: one for the nested loop and one for the worker.
    refreshHolds = REFRESH_HOLDERS;
    *serial = dialogSerial;
    return true;
}

void CMyFrame::EndRefreshLoop(LONG serial, bool withoutWorker)
{
    GuardLock hold(&dialogGuard);
    if (dialogSerial != serial)
        return;
    // Example: holds go from 2 to 1 when the loop ends with a worker running, then to 0 at
    // WorkerEnded. Without a worker, the loop's end takes both at once.
    refreshHolds -= withoutWorker ? REFRESH_HOLDERS : 1;
    if (refreshHolds < 0)
        refreshHolds = 0;
}

bool CMyFrame::WorkerWanted(LONG serial)
{
    GuardLock hold(&dialogGuard);
    return dialogSerial == serial && !cancelRequested;
}

void CMyFrame::MarkEnumerating(LONG serial, BYTE value)
{
    GuardLock hold(&dialogGuard);
    if (dialogSerial == serial)
        enumerating = value;
}

void CMyFrame::WorkerEnded(LONG serial)
{
    GuardLock hold(&dialogGuard);
    // The test for a positive count keeps holds from going below zero if a worker ends after the
    // count has already reached zero.
    if (dialogSerial == serial && refreshHolds > 0)
        --refreshHolds;
}
