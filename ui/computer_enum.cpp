#include "computer_enum.h"

#include <commctrl.h>
#include <lm.h>

#include <new>

#include "frame.h"
#include "recipient_dialog.h"
#include "resource.h"

namespace {

const DWORD SERVER_INFO_LEVEL = 100;
const DWORD ENUM_SERVER_TYPES = SV_TYPE_WORKSTATION | SV_TYPE_SERVER | SV_TYPE_WINDOWS;
const SIZE_T WORKER_STACK_SIZE = 2048;
const DWORD QUEUE_POLL_MS = 500;

// What a worker needs to know. The serial tells it whether its dialog is still
// the frame's current one; the module reference keeps the code it runs loaded.
struct EnumJob {
    CMyFrame* frame;
    HWND dialog;
    LONG serial;
    HMODULE module;
};

// True while the worker's dialog is the frame's current one and nobody has
// asked it to stop.
bool StillWanted(CMyFrame* frame, LONG serial)
{
    EnterCriticalSection(&frame->dialogGuard);
    const bool wanted = frame->dialogSerial == serial && !frame->cancelRequested;
    LeaveCriticalSection(&frame->dialogGuard);
    return wanted;
}

// Only the worker of the current dialog moves the flag.
void MarkEnumerating(CMyFrame* frame, LONG serial, BYTE value)
{
    EnterCriticalSection(&frame->dialogGuard);
    if (frame->dialogSerial == serial)
        frame->enumerating = value;
    LeaveCriticalSection(&frame->dialogGuard);
}

void InsertComputers(CMyFrame* frame, LONG serial, HWND list, const SERVER_INFO_100* entries, DWORD count)
{
    for (DWORD i = 0; i < count && StillWanted(frame, serial); ++i) {
        LVITEMW item = {};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = static_cast<int>(i);
        item.iSubItem = 0;
        item.pszText = entries[i].sv100_name;
        item.iImage = 0;
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
}

// The list is reached through SendMessageW only: the dialog's thread carries
// the changes out, and no guard is held while it does.
void FillComputerList(CMyFrame* frame, HWND dialog, LONG serial)
{
    HWND list = GetDlgItem(dialog, IDC_COMPUTER_LIST);
    if (!list)
        return;
    MarkEnumerating(frame, serial, 1);

    LPBYTE buffer = NULL;
    DWORD read = 0;
    DWORD total = 0;
    DWORD resume = 0;
    const NET_API_STATUS status = NetServerEnum(NULL, SERVER_INFO_LEVEL, &buffer, MAX_PREFERRED_LENGTH, &read,
                                                &total, ENUM_SERVER_TYPES, NULL, &resume);
    if (StillWanted(frame, serial)) {
        SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        if ((status == NERR_Success || status == ERROR_MORE_DATA) && buffer)
            InsertComputers(frame, serial, list, reinterpret_cast<const SERVER_INFO_100*>(buffer), read);
    }
    if (buffer)
        NetApiBufferFree(buffer);
    MarkEnumerating(frame, serial, 0);
}

DWORD WINAPI EnumComputersThread(LPVOID parameter)
{
    EnumJob* job = static_cast<EnumJob*>(parameter);
    FillComputerList(job->frame, job->dialog, job->serial);
    job->frame->Release();
    HMODULE module = job->module;
    delete job;
    // Leaves through the system, never through this module, which may go with it.
    FreeLibraryAndExitThread(module, 0);
}

// Starts the worker holding a reference on the frame object and on this
// module; NULL when it could not be started (nothing is then held).
HANDLE StartWorker(CMyFrame* frame, HWND dialog)
{
    EnumJob* job = new (std::nothrow) EnumJob;
    if (!job)
        return NULL;
    job->frame = frame;
    job->dialog = dialog;
    job->serial = frame->dialogSerial; // written on this thread only
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&EnumComputersThread), &job->module)) {
        delete job;
        return NULL;
    }

    frame->AddRef();
    HANDLE thread = CreateThread(NULL, WORKER_STACK_SIZE, EnumComputersThread, job, 0, NULL);
    if (!thread) {
        frame->Release();
        FreeLibrary(job->module);
        delete job;
    }
    return thread;
}

bool IsEscapeKey(const MSG& msg)
{
    return msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE;
}

// Dispatches the thread's messages until the worker ends, the user presses
// Escape, or the dialog is being closed.
void PumpWhileWorking(CMyFrame* frame, HANDLE worker)
{
    for (;;) {
        MSG msg;
        if (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            if (frame->cancelRequested || IsEscapeKey(msg))
                return;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else if (WaitForSingleObject(worker, QUEUE_POLL_MS) != WAIT_TIMEOUT) {
            return;
        }
    }
}

} // namespace

void StartRefresh(CMyFrame* frame, HWND dialog)
{
    frame->refreshStarted = 1;
    EnableWindow(GetDlgItem(dialog, IDC_REFRESH), FALSE);

    // Messages dispatched below may close the frame; the object stays until this returns.
    frame->AddRef();
    HANDLE worker = StartWorker(frame, dialog);
    if (worker) {
        PumpWhileWorking(frame, worker);
        CloseHandle(worker);
    }
    UpdateControls(frame, dialog);
    frame->Release();
}
