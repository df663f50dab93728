#include "answering_inboxes.h"

#include <commctrl.h>

#include "buffer_limits.h"
#include "delivery_policy.h"
#include "direct_sender.h"
#include "frame.h"
#include "list_label.h"
#include "module_state.h"
#include "resource.h"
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

// The list's column of the inboxes' keys: a word, not a colour alone, so that
// the keyboard's and the screen reader's users get it too.
const int KEY_COLUMN = 1;
const int KEY_COLUMN_SHARE = 3;   // of the list's width

// The item that shows `name`, or -1.
int ListedAt(HWND list, const WCHAR* name)
{
    LVFINDINFOW find = {};
    find.flags = LVFI_STRING;
    find.psz = name;
    return static_cast<int>(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

int AppendComputer(HWND list, const WCHAR* name)
{
    LVITEMW item = {};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = const_cast<WCHAR*>(name);
    item.iImage = 0;
    return static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

// Adds the keys' column once, taking its room from the names'.
void AddKeyColumn(HWND list)
{
    const HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    if (!header || SendMessageW(header, HDM_GETITEMCOUNT, 0, 0) > KEY_COLUMN)
        return;
    WCHAR title[MAX_SHORT_STRING];
    LoadResourceText(GetResourceModule(), IDS_KEY_COLUMN, title, MAX_SHORT_STRING);
    const int width = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
    const int keyWidth = width / KEY_COLUMN_SHARE;
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(width - keyWidth, 0));
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_SUBITEM | LVCF_TEXT | LVCF_WIDTH;
    column.fmt = LVCFMT_LEFT;
    column.iSubItem = KEY_COLUMN;
    column.pszText = title;
    column.cx = keyWidth;
    SendMessageW(list, LVM_INSERTCOLUMNW, KEY_COLUMN, reinterpret_cast<LPARAM>(&column));
}

// The computer's inbox answered with the key pinned for it.
void MarkVerified(HWND list, int index)
{
    WCHAR word[MAX_SHORT_STRING];
    LoadResourceText(GetResourceModule(), IDS_KEY_VERIFIED, word, MAX_SHORT_STRING);
    LVITEMW item = {};
    item.iSubItem = KEY_COLUMN;
    item.pszText = word;
    SendMessageW(list, LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&item));
}

// Each batch of answers is drawn once, however many it brings; a computer
// that answered before (or over the other family, or in the other version) is
// not listed again, but marked when its signed answer's key is the one
// pinned. A name is listed in its visible form: anyone can answer a probe,
// with any name.
bool AddAnswered(void* context, const AnsweredComputer* computers, DWORD count)
{
    const ListTarget* target = static_cast<const ListTarget*>(context);
    if (!target->frame->WorkerWanted(target->serial))
        return false;
    SendMessageW(target->list, WM_SETREDRAW, FALSE, 0);
    for (DWORD i = 0; i < count && target->frame->WorkerWanted(target->serial); ++i) {
        WCHAR shown[MAX_SHOWN_NAME];
        VisibleNameInto(computers[i].name, lstrlenW(computers[i].name), shown, MAX_SHOWN_NAME);
        int index = ListedAt(target->list, shown);
        if (index < 0)
            index = AppendComputer(target->list, shown);
        if (index >= 0 && computers[i].verified)
            MarkVerified(target->list, index);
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
    AddKeyColumn(list);
    ListTarget target = {frame, serial, list};
    ProbeForInboxes(port, AddAnswered, &target);
}
