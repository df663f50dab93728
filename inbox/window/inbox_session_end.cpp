// The inbox at the end of the session: what is held is written before the
// system ends the process.
#include "inbox_window.h"

#include "direct_thread.h"
#include "receiver_thread.h"
#include "reply_sender.h"
#include "window_placement.h"

namespace {

// At the end of the session, what was read is recorded, and what was deleted
// deleted, within this bound all told; the system does not wait much longer.
const DWORD END_SESSION_BOUND_MS = 4000;

// What is left of `bound` since `start`.
DWORD TimeLeft(DWORD start, DWORD bound)
{
    const DWORD spent = GetTickCount() - start;
    return spent < bound ? bound - spent : 0;
}

} // namespace

// The session may end: the keeper carries out now what it still has to,
// while the system asks the other programs.
void InboxWindow::OnQueryEndSession()
{
    if (keeper)
        keeper->Wake();
}

// The session ends once this returns: what was read is recorded first, then
// the keeper writes what waits and carries out the Delete and Clear all still
// asked for, all within one bound; the direct texts written then get their
// receipts, the port still open.
void InboxWindow::OnEndSession(bool ending)
{
    if (!ending)
        return;
    const DWORD start = GetTickCount();
    SavePlacement(window);
    if (replies)
        replies->Stop(END_SESSION_BOUND_MS);
    const bool directStopped = direct && direct->Stop(TimeLeft(start, END_SESSION_BOUND_MS));
    if (receiver)
        receiver->Stop(TimeLeft(start, END_SESSION_BOUND_MS));
    if (keeper)
        keeper->EndSession(TimeLeft(start, END_SESSION_BOUND_MS));
    else
        history->WriteWaiting();
    if (directStopped)
        direct->AnswerWrittenAfterStop();
}
