// The module's one command: send the selected text to the chosen computers.
#include "send_command.h"

#include <commctrl.h>
#include <string.h>
#include <strsafe.h>

#include "buffer_limits.h"
#include "delivery_choice.h"
#include "direct_failures.h"
#include "error_text.h"
#include "fingerprint.h"
#include "frame.h"
#include "heap_buffer.h"
#include "host_api.h"
#include "module_state.h"
#include "recipient_dialog.h"
#include "resource.h"
#include "settings.h"
#include "text_message.h"

namespace {

// The selection is held to what crosses the network in one datagram with the
// message header (MAX_COMMAND_TEXT bytes of UTF-8, text_message.h).
const DWORD MAX_SELECTION_UNITS = 1245;   // as the host counts them, terminator included
const DWORD UTF8_BYTES_PER_UNIT = 8;      // generous room for the conversion

const int COMPUTER_IMAGE_WIDTH = 16;
const COLORREF COMPUTER_IMAGE_MASK = RGB(255, 0, 255);


void ShowMessage(HWND owner, const WCHAR* caption, UINT id, UINT icon)
{
    WCHAR text[MAX_MESSAGE_TEXT];
    LoadResourceText(GetResourceModule(), id, text, MAX_MESSAGE_TEXT);
    MessageBoxW(owner, text, caption, icon);
}

// The host may have destroyed the window a box was meant for while messages
// were dispatched; the box is then owned by the next window that still lives,
// or by none, so that it is shown all the same.
HWND LiveOwner(HWND preferred, HWND fallback)
{
    if (IsWindow(preferred))
        return preferred;
    return IsWindow(fallback) ? fallback : NULL;
}

// The dialog's own loop ends when it takes a quit request, which it leaves in
// the queue, and then answers IDOK although nobody pressed it.
bool QuitRequested()
{
    MSG quit;
    return PeekMessageW(&quit, NULL, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
}

// Asks whether the text is to go to `name`, whose inbox answered with
// another key than the one pinned for it, shown by its fingerprint.
bool NewKeyAccepted(HWND owner, const WCHAR* caption, const WCHAR* name, const InboxKey& inbox)
{
    WCHAR format[MAX_MESSAGE_TEXT];
    LoadResourceText(GetResourceModule(), IDS_KEY_CHANGED, format, MAX_MESSAGE_TEXT);
    WCHAR fingerprint[FINGERPRINT_TEXT_SIZE];
    FingerprintText(FingerprintOf(inbox.key), fingerprint);
    const DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(name), reinterpret_cast<DWORD_PTR>(fingerprint)};
    WCHAR text[MAX_MESSAGE_TEXT + MAX_RECIPIENT_NAME + FINGERPRINT_TEXT_SIZE];
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, format, 0, 0, text,
                        ARRAYSIZE(text), reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(inserts))))
        return false;
    return MessageBoxW(owner, text, caption, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

// Delivers to one computer; where its inbox's key changed, asks first and
// sends only when the user trusts the new key. A text the user held back is
// not a failure: the result stays DIRECT_KEY_CHANGED.
DWORD DeliverAskingOnNewKey(const WCHAR* name, const char* text, const DeliveryPlan& plan, HWND view, HWND frame,
                            const WCHAR* caption, bool* wentDirect, DirectResult* direct)
{
    DWORD result = DeliverToComputer(name, text, plan, NULL, wentDirect, direct);
    while (result == ERROR_SUCCESS && *wentDirect && direct->outcome == DIRECT_KEY_CHANGED
           && NewKeyAccepted(LiveOwner(view, frame), caption, name, direct->inbox)) {
        const PublicKey accepted = direct->inbox.key;
        result = DeliverToComputer(name, text, plan, &accepted, wentDirect, direct);
    }
    return result;
}

// Sends to each name of `names` (separated by runs of spaces) in order, until
// the first failure of a mailslot, which is reported. The recipients sent
// direct that brought no receipt are reported together once the run ends,
// after a mailslot's failure where one ended it.
void SendToEachName(const WCHAR* names, const char* text, HWND view, HWND frame, const WCHAR* caption)
{
    DeliveryPlan plan;
    ReadDeliveryPlan(&plan);
    DirectFailures failures;
    WCHAR work[MAX_NAMES];
    StringCchCopyW(work, MAX_NAMES, names);

    WCHAR* next = work;
    while (*next) {
        while (*next == L' ')
            ++next;
        if (!*next)
            break;
        WCHAR* token = next;
        while (*next && *next != L' ')
            ++next;
        if (*next)
            *next++ = L'\0';

        if (lstrlenW(token) > static_cast<int>(MAX_RECIPIENT_NAME))
            continue;
        bool wentDirect = false;
        DirectResult direct;
        const DWORD result = DeliverAskingOnNewKey(token, text, plan, view, frame, caption, &wentDirect, &direct);
        if (result != ERROR_SUCCESS) {
            ReportSendError(LiveOwner(view, frame), caption, result, token);
            break;
        }
        if (wentDirect && direct.outcome != DIRECT_DELIVERED && direct.outcome != DIRECT_KEY_CHANGED)
            failures.Add(token, direct, LiveOwner(view, frame), caption, plan.port);
    }
    failures.Report(LiveOwner(view, frame), caption, plan.port);
}

// Fetches the selection of `size` units and converts it to UTF-8 into `utf8`.
// False on any failure.
bool FetchSelectionAsUtf8(HWND view, DWORD size, HeapBuffer<char>* utf8)
{
    HeapBuffer<WCHAR> wide;
    if (!wide.Allocate(size))
        return false;
    // A host may fill less than it announced: what it leaves is nothing, not
    // whatever the heap held before.
    ZeroMemory(wide.Get(), size * sizeof(WCHAR));
    SendMessageW(view, HM_GET_SEL_TEXT, size, reinterpret_cast<LPARAM>(wide.Get()));
    wide.Get()[size - 1] = L'\0';

    const DWORD capacity = size * UTF8_BYTES_PER_UNIT + UTF8_BYTES_PER_UNIT;
    if (!utf8->Allocate(capacity))
        return false;
    return WideCharToMultiByte(CP_UTF8, 0, wide.Get(), -1, utf8->Get(), static_cast<int>(capacity), NULL, NULL) != 0;
}

} // namespace

void ReportSendError(HWND owner, const WCHAR* caption, DWORD code, const WCHAR* name)
{
    // The system's text (cut to a message text), then a line with the name.
    WCHAR text[MAX_MESSAGE_TEXT + 1 + MAX_RECIPIENT_NAME];
    SystemErrorText(code, text, MAX_MESSAGE_TEXT);
    if (name && *name) {
        StringCchCatW(text, ARRAYSIZE(text), L"\n");
        StringCchCatW(text, ARRAYSIZE(text), name);
    }
    MessageBoxW(owner, text, caption, MB_ICONERROR);
}

void CMyFrame::OnCommand(HWND view)
{
    // A command that re-enters while this frame's dialog is open would work on
    // the very fields the dialog shows.
    if (DialogOpen())
        return;

    WCHAR caption[MAX_SHORT_STRING];
    LoadResourceText(GetResourceModule(), IDS_DISPLAY_NAME, caption, MAX_SHORT_STRING);

    if (static_cast<DWORD>(SendMessageW(frameWindow, HM_GET_VERSION, 0, 0)) < HOST_VERSION_SEND_COMMAND) {
        ShowMessage(frameWindow, caption, IDS_HOST_TOO_OLD, MB_ICONERROR);
        return;
    }

    const DWORD size = static_cast<DWORD>(SendMessageW(view, HM_GET_SEL_TEXT, 0, 0));
    if (size > MAX_SELECTION_UNITS) {
        ShowMessage(frameWindow, caption, IDS_TEXT_TOO_LONG, MB_ICONWARNING);
        return;
    }
    if (size == 0)
        return;

    HeapBuffer<char> text;
    if (!FetchSelectionAsUtf8(view, size, &text))
        return;
    const size_t length = strlen(text.Get());
    if (length > MAX_COMMAND_TEXT) {
        ShowMessage(frameWindow, caption, IDS_TEXT_TOO_LONG, MB_ICONWARNING);
        return;
    }
    if (length == 0)
        return;

    ReadComputerNames(this);
    sendAll = ReadSendToAll(this);

    imageList = ImageList_LoadImageW(GetOwnModule(), MAKEINTRESOURCEW(IDB_COMPUTER), COMPUTER_IMAGE_WIDTH, 0,
                                     COMPUTER_IMAGE_MASK, IMAGE_BITMAP, LR_CREATEDIBSECTION);
    INT_PTR choice = DialogBoxParamW(GetResourceModule(), MAKEINTRESOURCEW(IDD_RECIPIENTS), frameWindow,
                                     RecipientDlgProc, 0);
    DialogClosed();
    // The dialog's list takes the image list unless it shares its lists; when
    // it did not take it, it is ours to free.
    if (imageList) {
        ImageList_Destroy(imageList);
        imageList = NULL;
    }
    if (choice != IDOK || QuitRequested())
        return;
    // The host closed and reopened the frame (or restarted the plug-in) while
    // the dialog was up: the user confirmed the names of another object.
    if (FindFrame(frameWindow) != this)
        return;

    WriteSendToAll(this);
    if (sendAll) {
        DeliveryPlan plan;
        ReadDeliveryPlan(&plan);
        const DWORD result = DeliverToAll(text.Get(), plan);
        if (result != ERROR_SUCCESS)
            ReportSendError(LiveOwner(view, frameWindow), caption, result, NULL);
        return;
    }
    WriteComputerNames(this);
    SendToEachName(names, text.Get(), view, frameWindow, caption);
}
