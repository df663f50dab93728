// The inbox window's icon in the notification area and what the status line
// says of receiving: its tip, its menu, and the receivers' troubles.
#include "inbox_window.h"

#include <shellapi.h>

#include "direct_thread.h"
#include "inbox_ids.h"
#include "inbox_strings.h"
#include "mailslot_server.h"
#include "receiver_thread.h"
#include "sign_in_start.h"
#include "ui_text.h"

// The UDP port's thread, or NULL with the error that kept the port from being served.
void InboxWindow::OnDirectServed(DirectThread* direct_, DWORD openError)
{
    direct = direct_;
    status.SetDirectError(openError);
}

// Taking over is told once, from the icon: the inbox may have waited unseen
// for hours. It is no news worth breaking the user's quiet time for.
void InboxWindow::ShowReceivedElsewhere(bool elsewhere)
{
    const bool takenOver = status.ReceivedElsewhere() && !elsewhere;
    status.SetReceivedElsewhere(elsewhere);
    UpdateTrayTip();
    if (takenOver && tray)
        tray->Notify(INBOX_TITLE, UiText(IDS_RECEIVING_HERE), NIIF_INFO | NIIF_RESPECT_QUIET_TIME);
}

void InboxWindow::OnReceiveFailed(DWORD error)
{
    status.SetReceiveError(error);
    UpdateTrayTip();
    if (tray)
        tray->Notify(UiText(IDS_RECEIVING_STOPPED_TITLE), SystemMessage(error));
}

// Under RequireSigned, unsigned texts are dropped on both ways in.
void InboxWindow::OnDirectDropped()
{
    LONG unsignedDropped = receiver ? receiver->UnsignedDropped() : 0;
    if (direct) {
        const DirectCounts counts = direct->Counts();
        status.SetMalformed(static_cast<size_t>(MalformedCount(counts)));
        unsignedDropped += counts.dropped[DROP_UNSIGNED];
    }
    status.SetUnsignedDropped(static_cast<size_t>(unsignedDropped));
}

void InboxWindow::UpdateTrayTip()
{
    if (!tray)
        return;
    std::wstring tip = INBOX_TITLE;
    if (status.ReceivedElsewhere())
        tip = UiText(IDS_TIP_RECEIVED_ELSEWHERE, INBOX_TITLE);
    else if (!status.Receiving().empty())
        tip = UiText(IDS_TIP_RECEIVING_STOPPED, INBOX_TITLE);
    else if (recording.waiting > 0)
        tip = UiText(IDS_TIP_NOT_RECORDED, INBOX_TITLE);
    tray->SetTip(tip);
}

void InboxWindow::OnTrayMessage(LPARAM mouseMessage)
{
    switch (mouseMessage) {
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
        Open();
        break;
    case NIN_BALLOONUSERCLICK:
        // The notification told of the newest text: it is shown, whatever the search.
        ClearSearch();
        Open();
        break;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
        tray->ShowMenu(QuerySignInStart());
        break;
    default:
        break;
    }
}
