// The inbox window's commands: from its buttons, shortcuts and menus.
#include "inbox_window.h"

#include <shellapi.h>
#include <algorithm>

#include "about_text.h"
#include "inbox_ids.h"
#include "inbox_strings.h"
#include "mailslot_server.h"
#include "sign_in_start.h"
#include "ui_text.h"
#include "window_placement.h"

void InboxWindow::OnCommand(int id, int code, bool fromShortcut)
{
    switch (id) {
    case IDC_SEARCH:
        if (code == EN_CHANGE)
            OnSearchChanged();
        break;
    case ID_FIND:
        SetFocus(searchBox);
        SendMessageW(searchBox, EM_SETSEL, 0, -1);
        break;
    case ID_ESCAPE:
        OnEscape();
        break;
    case IDC_REPLY:
        OpenReply();
        break;
    case IDC_REPLY_TEXT:
        if (code == EN_CHANGE)
            compose.OnTextChanged();
        break;
    case IDC_REPLY_SEND:
        SendReply();
        break;
    case ID_SEND_AGAIN:
        SendAgain();
        break;
    case IDC_COPY:
        Copy();
        break;
    case IDC_DELETE:
        // The Delete key deletes a text only while the list has the focus.
        if (!fromShortcut || GetFocus() == list)
            DeleteSelected();
        break;
    case IDC_CLEAR:
        ClearAll();
        break;
    case ID_OPEN:
        Open();
        break;
    case ID_SIGN_IN_START:
        ToggleSignInStart();
        break;
    case ID_SAVE_AS_TEXT:
        AskAndSaveAsText();
        break;
    case ID_ABOUT:
        ShowAbout();
        break;
    case ID_COPY_FINGERPRINT:
        CopyFingerprint();
        break;
    case ID_TRUST_NEW_KEY:
        TrustSelectedKey();
        break;
    case ID_EXIT:
        Exit();
        break;
    default:
        break;
    }
}

// Without its icon nothing would show that the inbox still runs: then it
// goes to the taskbar instead of away.
void InboxWindow::OnClose()
{
    SavePlacement(window);
    ShowWindow(window, tray && tray->Added() ? SW_HIDE : SW_MINIMIZE);
}

void InboxWindow::ToggleSignInStart()
{
    const DWORD error = QuerySignInStart() == SIGN_IN_START_THIS_USER ? TurnOffSignInStartForThisUser()
                                                                       : TurnOnSignInStartForThisUser();
    if (error != ERROR_SUCCESS)
        status.SetActionResult(UiText(IDS_SIGN_IN_NOT_CHANGED, SystemMessage(error)));
}

void InboxWindow::Open()
{
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
    FLASHWINFO stop = {sizeof stop, window, FLASHW_STOP, 0, 0};
    FlashWindowEx(&stop);
    unseen = 0;
    UpdateTitle();
}

void InboxWindow::Exit()
{
    SavePlacement(window);
    tray->Remove();
    DestroyWindow(window);
}

void InboxWindow::DeleteSelected()
{
    if (selected < 0)
        return;
    const size_t index = static_cast<size_t>(selected);
    const RecordId id = shown.IdAt(index);
    keeper->Delete(id);
    shown.Remove(id);
    // The next text down the list is selected, or the last one.
    ShowCount(index < shown.Count() ? index : shown.Count() - 1);
    ShowSelected();
    status.SetActionResult(UiText(IDS_DELETED));
}

// The list and the history are cut at the same record, the newest one the
// question counted: texts that arrive while it is open stay in both. The list
// counts them, so the question never waits for a write under way.
void InboxWindow::ClearAll()
{
    if (shown.Total() == 0)
        return;
    const RecordId newest = shown.NewestId();
    const RecordId newestWritten = shown.NewestWrittenId();
    const std::wstring question = UiText(IDS_CLEAR_QUESTION, TextCount(shown.Total()));
    if (MessageBoxW(window, question.c_str(), INBOX_TITLE, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    keeper->ClearThrough(newestWritten, newest);
    // What waited and was written while the question was open goes too, under its new id.
    shown.ClearThrough(std::max(newestWritten, history->WrittenThrough(newest)), newest);
    ShowCount(0);
    ShowSelected();
    status.SetActionResult(UiText(IDS_CLEARED));
}
