#include "computer_enum.h"

#include <commctrl.h>
#include <lm.h>

#include "answering_inboxes.h"
#include "frame.h"
#include "heap_buffer.h"
#include "list_label.h"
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

void InsertComputers(const EnumJob& job, HWND list, const SERVER_INFO_100* entries, DWORD count)
{
    for (DWORD i = 0; i < count && job.frame->WorkerWanted(job.serial); ++i) {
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
// the changes out, and no guard is held while it does. Where the browser
// gives no computer, the computers whose inbox answers are listed instead,
// unless the policy keeps Scrivlet to mailslots.
void FillComputerList(const EnumJob& job)
{
    HWND list = GetDlgItem(job.dialog, IDC_COMPUTER_LIST);
    if (!list)
        return;
    job.frame->MarkEnumerating(job.serial, 1);

    LPBYTE buffer = NULL;
    DWORD read = 0;
    DWORD total = 0;
    DWORD resume = 0;
    const NET_API_STATUS status = NetServerEnum(NULL, SERVER_INFO_LEVEL, &buffer, MAX_PREFERRED_LENGTH, &read,
                                                &total, ENUM_SERVER_TYPES, NULL, &resume);
    const bool listed = (status == NERR_Success || status == ERROR_MORE_DATA) && buffer;
    if (job.frame->WorkerWanted(job.serial)) {
        SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        if (listed) {
            // Drawn once when full, not once per item: the dialog's thread
            // would otherwise paint the list between every two insertions.
            SendMessageW(list, WM_SETREDRAW, FALSE, 0);
            InsertComputers(job, list, reinterpret_cast<const SERVER_INFO_100*>(buffer), read);
            SendMessageW(list, WM_SETREDRAW, TRUE, 0);
            RedrawWindow(list, NULL, NULL, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
        }
    }
    if (buffer)
        NetApiBufferFree(buffer);
    WORD port = 0;
    if ((!listed || read == 0) && MayProbeForInboxes(&port))
        ListAnsweringInboxes(job.frame, job.serial, list, listed ? ERROR_SUCCESS : status, port);
    else if (job.frame->WorkerWanted(job.serial))
        SendMessageW(job.dialog, WM_LIST_SOURCE, LIST_FROM_NETWORK, 0);
    job.frame->MarkEnumerating(job.serial, 0);
}

DWORD WINAPI EnumComputersThread(LPVOID parameter)
{
    EnumJob* job = static_cast<EnumJob*>(parameter);
    FillComputerList(*job);
    job->frame->WorkerEnded(job->serial);
    job->frame->Release();
    HMODULE module = job->module;
    FreeBlock(job);
    // Leaves through the system, never through this module, which may go with it.
    FreeLibraryAndExitThread(module, 0);
}

// Starts the worker holding a reference on the frame object and on this
// module; NULL when it could not be started (nothing is then held).
HANDLE StartWorker(CMyFrame* frame, HWND dialog, LONG serial)
{
    EnumJob* job = static_cast<EnumJob*>(AllocateBlock(sizeof(EnumJob)));
    if (!job)
        return NULL;
    job->frame = frame;
    job->dialog = dialog;
    job->serial = serial;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&EnumComputersThread), &job->module)) {
        FreeBlock(job);
        return NULL;
    }

    frame->AddRef();
    HANDLE thread = CreateThread(NULL, WORKER_STACK_SIZE, EnumComputersThread, job, 0, NULL);
    if (!thread) {
        frame->Release();
        FreeLibrary(job->module);
        FreeBlock(job);
    }
    return thread;
}

bool IsEscapeKey(const MSG& msg)
{
    return msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE;
}

// Puts a message taken from the queue back for the dialog's own loop. A
// WM_PAINT needs no copy: it comes again while anything is left to paint.
void HandBack(const MSG& msg)
{
    if (msg.message == WM_PAINT)
        return;
    if (msg.hwnd)
        PostMessageW(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    else
        PostThreadMessageW(GetCurrentThreadId(), msg.message, msg.wParam, msg.lParam);
}

// Dispatches the thread's messages until the worker ends, the user presses
// Escape (swallowed), or the dialog is being closed (what is queued stays for
// the dialog's loop). Sent messages, such as the worker's list insertions, and
// input wake the wait at once. A quit request taken meanwhile belongs to the
// loop that called us: it is handed back once, after this loop.
void PumpWhileWorking(CMyFrame* frame, HANDLE worker)
{
    bool quitTaken = false;
    WPARAM quitCode = 0;
    for (;;) {
        MSG msg;
        if (PeekMessageW(&msg, NULL, 0, 0, PM_NOREMOVE)) {
            if (frame->cancelRequested && !IsEscapeKey(msg))
                break;
            if (!PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE))
                continue;
            if (msg.message == WM_QUIT) {
                quitTaken = true;
                quitCode = msg.wParam;
                continue;
            }
            if (IsEscapeKey(msg))
                break;
            if (frame->cancelRequested) {
                HandBack(msg);
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            continue;
        }
        const DWORD waited = MsgWaitForMultipleObjects(1, &worker, FALSE, QUEUE_POLL_MS, QS_ALLINPUT);
        if (waited != WAIT_TIMEOUT && waited != WAIT_OBJECT_0 + 1)
            break;
    }
    if (quitTaken)
        PostQuitMessage(static_cast<int>(quitCode));
}

} // namespace

void StartRefresh(CMyFrame* frame, HWND dialog)
{
    LONG serial = 0;
    if (!frame->TryBeginRefresh(&serial))
        return;
    frame->refreshStarted = 1;
    EnableWindow(GetDlgItem(dialog, IDC_REFRESH), FALSE);

    // Messages dispatched below may close the frame; the object stays until this returns.
    frame->AddRef();
    HANDLE worker = StartWorker(frame, dialog, serial);
    if (worker) {
        PumpWhileWorking(frame, worker);
        CloseHandle(worker);
    }
    frame->EndRefreshLoop(serial, worker == NULL);
    UpdateControls(frame, dialog);
    frame->Release();
}
