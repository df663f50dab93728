// The inbox window's keyboard: shortcuts, Tab and mnemonics, Esc, and the
// focus kept while the window is away.
#include "inbox_window.h"

#include "inbox_ids.h"

bool InboxWindow::TranslateInput(MSG* message)
{
    if (!window || !IsWindowVisible(window))
        return false;
    return (!EditBoxKey(message) && TranslateAcceleratorW(window, shortcuts, message))
        || IsDialogMessageW(window, message);
}

// Delete in the search box or in a reply's text is for its text, and so is
// Ctrl+C while some of it is marked.
bool InboxWindow::EditBoxKey(const MSG* message) const
{
    const HWND box = message->hwnd;
    if ((box != searchBox && box != compose.TextControl()) || message->message != WM_KEYDOWN)
        return false;
    if (message->wParam == VK_DELETE)
        return true;
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return message->wParam == 'C' && GetKeyState(VK_CONTROL) < 0 && end > start;
}

// The control that had the focus has it again when the window comes back.
void InboxWindow::OnActivate(bool active)
{
    if (!active) {
        HWND focus = GetFocus();
        lastFocus = focus && IsChild(window, focus) ? focus : lastFocus;
        return;
    }
    SetFocus(lastFocus && IsWindowVisible(lastFocus) ? lastFocus : searchBox);
    if (unseen > 0) {
        unseen = 0;
        UpdateTitle();
    }
}

// What a dialog does with WM_NEXTDLGCTL, which the dialog manager sends for a
// label's mnemonic: to `target` itself, or to the next or the previous
// control in the Tab order.
void InboxWindow::MoveFocus(WPARAM target, bool isControl)
{
    HWND next = isControl ? reinterpret_cast<HWND>(target) : GetNextDlgTabItem(window, GetFocus(), target != 0);
    if (!next)
        return;
    SetFocus(next);
    if (next == searchBox)
        SendMessageW(searchBox, EM_SETSEL, 0, -1);
}

// One rule from every control: Esc in a search box with text clears it, and
// otherwise puts the window away as closing it does.
void InboxWindow::OnEscape()
{
    if (compose.HasFocus()) {
        compose.Close();
        Layout();
        SetFocus(list);
    } else if (GetFocus() == searchBox && GetWindowTextLengthW(searchBox) > 0)
        ClearSearch();
    else
        OnClose();
}
