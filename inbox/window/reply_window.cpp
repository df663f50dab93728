// The inbox window's part in replies: Reply and Send again, from the buttons,
// Ctrl+R and the list's menu; the box the reply is written in; and what
// became of each reply sent, shown in the list as it comes.
#include "inbox_window.h"

#include "inbox_ids.h"
#include "inbox_strings.h"
#include "mailslot_server.h"
#include "reply_sender.h"
#include "ui_text.h"
#include "visible_text.h"

void InboxWindow::AttachReplies(ReplySender* replies_)
{
    replies = replies_;
    const KeptRecord* kept = selected >= 0 ? shown.At(static_cast<size_t>(selected)) : NULL;
    ShowReplyCommands(kept ? &kept->record : NULL);
}

void InboxWindow::ShowReplyCommands(const InboxRecord* record)
{
    EnableWindow(GetDlgItem(window, IDC_REPLY), record && replies && CanReplyTo(*record));
}

void InboxWindow::OpenReply()
{
    if (selected < 0 || !replies)
        return;
    const KeptRecord* kept = shown.At(static_cast<size_t>(selected));
    if (!kept || !CanReplyTo(kept->record))
        return;
    compose.Open(kept->id, kept->record);
    Layout();
}

// The box closes once the reply is on its way: the list shows it, and what becomes of it.
void InboxWindow::SendReply()
{
    std::wstring text;
    if (!replies || !compose.SendableText(&text)) {
        MessageBeep(MB_OK);
        return;
    }
    const InboxRecord to = compose.Recipient();
    const DWORD error = replies->Send(to, text);
    if (error != ERROR_SUCCESS) {
        status.SetActionResult(UiText(IDS_REPLY_NOT_SENT, MakeVisibleName(to.senderComputer), SystemMessage(error)));
        return;
    }
    compose.Close();
    Layout();
    SetFocus(list);
}

void InboxWindow::SendAgain()
{
    if (selected < 0 || !replies)
        return;
    const KeptRecord* row = shown.At(static_cast<size_t>(selected));
    if (!row)
        return;
    const KeptRecord kept = *row;
    const DWORD error = replies->SendAgain(kept);
    if (error != ERROR_SUCCESS) {
        if (CanSendAgain(kept.record))
            status.SetActionResult(
                UiText(IDS_REPLY_NOT_SENT, MakeVisibleName(kept.record.senderComputer), SystemMessage(error)));
        return;
    }
    shown.SetReplyOutcome(kept.id, REPLY_SENDING);
    InvalidateRect(list, NULL, FALSE);
}

// The record of a new reply may still wait with the arrivals: it is listed first.
void InboxWindow::OnReplyDone()
{
    std::vector<ReplyDone> done;
    if (replies)
        replies->TakeDone(&done);
    TakeArrivals();
    for (const ReplyDone& reply : done) {
        // Listed under the history's id once the list has heard it was written.
        shown.SetReplyOutcome(reply.id, reply.outcome);
        shown.SetReplyOutcome(history->CurrentId(reply.id), reply.outcome);
        if (reply.outcome != REPLY_NOT_SENT)
            continue;
        const KeptRecord* row = shown.Row(reply.id);
        const std::wstring recipient = row ? MakeVisibleName(row->record.senderComputer) : std::wstring();
        status.SetActionResult(UiText(IDS_REPLY_NOT_SENT, recipient, SystemMessage(reply.error)));
    }
    InvalidateRect(list, NULL, FALSE);
}

// At the pointer, or under the selected item when the keyboard asked (Shift+F10, the menu key).
void InboxWindow::ShowListMenu(LPARAM at)
{
    if (selected < 0)
        return;
    POINT point = {static_cast<SHORT>(LOWORD(at)), static_cast<SHORT>(HIWORD(at))};
    if (at == -1) {
        RECT item = {};
        ListView_GetItemRect(list, selected, &item, LVIR_LABEL);
        point.x = item.left;
        point.y = item.bottom;
        ClientToScreen(list, &point);
    }
    const KeptRecord* kept = shown.At(static_cast<size_t>(selected));
    if (!kept)
        return;
    const InboxRecord record = kept->record;
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    const std::wstring reply = UiText(IDS_REPLY_MENU);
    const std::wstring again = UiText(IDS_SEND_AGAIN);
    AppendMenuW(menu, MF_STRING | (replies && CanReplyTo(record) ? 0 : MF_GRAYED), IDC_REPLY, reply.c_str());
    AppendMenuW(menu, MF_STRING | (replies && CanSendAgain(record) ? 0 : MF_GRAYED), ID_SEND_AGAIN, again.c_str());
    const std::wstring trust = UiText(IDS_TRUST_NEW_KEY);
    AppendMenuW(menu, MF_STRING | (SelectedKeyChange() ? 0 : MF_GRAYED), ID_TRUST_NEW_KEY, trust.c_str());
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, point.x, point.y, 0, window, NULL);
    DestroyMenu(menu);
}
