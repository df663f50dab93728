#include "answering_inboxes.h"

#include <commctrl.h>

#include "delivery_policy.h"
#include "direct_sender.h"
#include "frame.h"
#include "list_label.h"
#include "visible_chars.h"

namespace {

// A declared name's visible form at its longest: each byte of its UTF-8 can
// become at most four units of a code in brackets ("[U+0085]" for two bytes).
const DWORD MAX_SHOWN_NAME = 4 * MAX_DECLARED_NAME + 1;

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
// that answered before (or over the other family) is not listed again. A name
// is listed in its visible form: anyone can answer a probe, with any name.
bool AddAnswered(void* context, const AnsweredComputer* computers, DWORD count)
{
    const ListTarget* target = static_cast<const ListTarget*>(context);
    if (!target->frame->WorkerWanted(target->serial))
        return false;
    SendMessageW(target->list, WM_SETREDRAW, FALSE, 0);
    for (DWORD i = 0; i < count && target->frame->WorkerWanted(target->serial); ++i) {
        WCHAR shown[MAX_SHOWN_NAME];
        VisibleNameInto(computers[i].name, lstrlenW(computers[i].name), shown, MAX_SHOWN_NAME);
        if (!AlreadyListed(target->list, shown))
            AppendComputer(target->list, shown);
    }
    SendMessageW(target->list, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(target->list, NULL, NULL, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
    return target->frame->WorkerWanted(target->serial);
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
    SendMessageW(GetParent(list), WM_LIST_SOURCE, LIST_OF_ANSWERED_INBOXES, browserError);
    ListTarget target = {frame, serial, list};
    ProbeForInboxes(port, AddAnswered, &target);
}
