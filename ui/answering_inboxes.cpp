#include "answering_inboxes.h"

#include <commctrl.h>

#include "buffer_limits.h"
#include "delivery_policy.h"
#include "direct_sender.h"
#include "error_text.h"
#include "frame.h"
#include "module_state.h"
#include "resource.h"

namespace {

// What the answers' handler needs to reach the list, and whether it still may.
struct ListTarget {
    CMyFrame* frame;
    LONG serial;
    HWND list;
};

bool AlreadyListed(HWND list, const WCHAR* name)
{
    LVFINDINFOW find = {};
    find.flags = LVFI_STRING;
    find.psz = name;
    return SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)) >= 0;
}

void AppendComputer(HWND list, const WCHAR* name)
{
    LVITEMW item = {};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = const_cast<WCHAR*>(name);
    item.iImage = 0;
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// Each batch of answers is drawn once, however many it brings; a computer
// that answered before (or over the other family) is not listed again.
bool AddAnswered(void* context, const AnsweredComputer* computers, DWORD count)
{
    const ListTarget* target = static_cast<const ListTarget*>(context);
    if (!target->frame->WorkerWanted(target->serial))
        return false;
    SendMessageW(target->list, WM_SETREDRAW, FALSE, 0);
    for (DWORD i = 0; i < count && target->frame->WorkerWanted(target->serial); ++i)
        if (!AlreadyListed(target->list, computers[i].name))
            AppendComputer(target->list, computers[i].name);
    SendMessageW(target->list, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(target->list, NULL, NULL, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
    return target->frame->WorkerWanted(target->serial);
}

// The label's text from the resource module: %1 the browser's error, %2 the
// system's text for it where there is one.
void FormatLabel(DWORD browserError, WCHAR* label, DWORD capacity)
{
    WCHAR reason[MAX_MESSAGE_TEXT];
    const bool known = browserError != ERROR_SUCCESS && SystemErrorLine(browserError, reason, MAX_MESSAGE_TEXT);
    const UINT id = browserError == ERROR_SUCCESS ? IDS_ANSWERED_EMPTY_NETWORK_LIST
                    : known                       ? IDS_ANSWERED_NO_NETWORK_LIST_TEXT
                                                  : IDS_ANSWERED_NO_NETWORK_LIST;
    WCHAR format[MAX_MESSAGE_TEXT];
    LoadResourceText(GetResourceModule(), id, format, MAX_MESSAGE_TEXT);
    const DWORD_PTR inserts[] = {browserError, reinterpret_cast<DWORD_PTR>(reason)};
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, format, 0, 0, label, capacity,
                        reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(inserts))))
        label[0] = L'\0';
}

// The label above the list: the template gives it no id of its own, but it
// comes just before the list in the dialog's order (its mnemonic leads there).
void SetListLabel(HWND list, DWORD browserError)
{
    HWND label = GetWindow(list, GW_HWNDPREV);
    WCHAR text[MAX_MESSAGE_TEXT];
    FormatLabel(browserError, text, MAX_MESSAGE_TEXT);
    if (label && text[0])
        SendMessageW(label, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

} // namespace

bool MayProbeForInboxes(WORD* port)
{
    DeliveryPolicy policy;
    ReadDeliveryPolicy(&policy);
    *port = policy.port;
    return policy.mode != DELIVER_MAILSLOTS_ONLY;
}

void ListAnsweringInboxes(CMyFrame* frame, LONG serial, HWND list, DWORD browserError, WORD port)
{
    if (!frame->WorkerWanted(serial))
        return;
    SetListLabel(list, browserError);
    ListTarget target = {frame, serial, list};
    ProbeForInboxes(port, AddAnswered, &target);
}
