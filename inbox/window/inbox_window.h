// The inbox window: a search box; the texts received, newest first, with the
// arrival time and first line of each (while a search is typed, those that
// contain its words); the whole text of the selected one below; Copy, Delete
// and Clear all. Closing it leaves the inbox in the notification area.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "compose_box.h"
#include "history_store.h"
#include "history_view.h"
#include "history_keeper.h"
#include "identity.h"
#include "pacer.h"
#include "sender_pins.h"
#include "status_line.h"
#include "tray_icon.h"
#include "window_scale.h"

class DirectThread;
class ReceiverThread;
class ReplySender;

class InboxWindow {
public:
    InboxWindow(HINSTANCE instance, HistoryStore* history);
    ~InboxWindow();

    // Creates the window, lists the history's records (reading only what it
    // shows) and shows it where it was last time. `openError` is how opening
    // the history went, `opening` what else opening it found (a damaged
    // database put aside, an import).
    DWORD Create(DWORD openError, const HistoryOpening& opening, int showCommand);
    HWND Window() const { return window; }
    // The receiving threads tell the window of themselves with posted
    // messages (inbox_ids.h); it takes the arrivals from `receiver_`.
    void Attach(ReceiverThread* receiver_, HistoryKeeper* keeper_);
    // The thread that sends replies; it must be stopped before the receiver.
    void AttachReplies(ReplySender* replies_);
    // This user's identity as the inbox loaded it at its start, or NULL with
    // why it could not (inbox_trust.cpp).
    void AttachIdentity(const Identity* identity, DWORD error);

    // Keyboard shortcuts and moving between controls; true when `message` was used.
    bool TranslateInput(MSG* message);

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    bool DispatchPrivate(UINT message, WPARAM wParam, LPARAM lParam);
    bool EditBoxKey(const MSG* message) const;

    // Whether another program (another user's inbox, scrivlet-listen) receives
    // the texts to this computer, in the status line and the icon's tip; the
    // change back to receiving here is told from the icon as well.
    void ShowReceivedElsewhere(bool elsewhere);
    void OnDirectServed(DirectThread* direct_, DWORD openError);
    void OnSettingChange();
    void OnMinMaxInfo(MINMAXINFO* limits) const;
    bool OnContextMenu(HWND control, LPARAM at);
    void OnImportProgress(DWORD percent);

    void CreateControls();
    HWND AddControl(const wchar_t* windowClass, const wchar_t* text, DWORD style, DWORD extendedStyle, int id);
    void OnDpiChanged(UINT dpi_, const RECT* suggested);
    void ApplyFont();
    void Layout();
    int Px(int size) const { return Scaled(size, dpi); }
    int TextWidth(const wchar_t* text) const;
    int LineHeight() const;
    void ShowColumns();
    void ShowListIcons();
    void OnNotify(NMHDR* header);
    void PrepareItems(const NMLVCACHEHINT* hint);
    void FillItem(NMLVDISPINFOW* info);
    void FillTip(NMLVGETINFOTIPW* tip);
    void OnCommand(int id, int code, bool fromShortcut);
    void OnEscape();
    void OnActivate(bool active);
    void MoveFocus(WPARAM target, bool isControl);
    void OnSearchChanged();
    void SearchOn();
    void ShowSearchProgress(DWORD searched);
    void ClearSearch();
    void OnTimer(UINT_PTR id);
    void OnClose();
    void OnQueryEndSession();
    void OnEndSession(bool ending);
    void TakeArrivals();
    void OnTrayMessage(LPARAM mouseMessage);
    void OnHistoryState();
    void OnHistoryDone(HistoryWork work, DWORD error);
    void OnMended(DWORD error);
    void OnImported(DWORD error);
    std::wstring SavedText() const;
    void MendIfDamageSeen();
    void ReopenHistory();
    RecordId PickedId() const;
    void ShowQuery(RecordId picked);
    void OnReceiveFailed(DWORD error);
    void OnDirectDropped();
    void Notify();

    void ShowPolicyNotice();
    int NoticeHeight(int width) const;
    void ToggleSignInStart();
    void AskAndSaveAsText();
    void Open();
    void Exit();
    void Copy();
    void DeleteSelected();
    void ClearAll();
    // Replies (reply_window.cpp).
    void OpenReply();
    void SendReply();
    void SendAgain();
    void OnReplyDone();
    void ShowReplyCommands(const InboxRecord* record);
    void ShowListMenu(LPARAM at);
    // Who signed a text (inbox_trust.cpp).
    void ShowAbout();
    void CopyFingerprint();
    void ReloadPins();
    const InboxRecord* SelectedKeyChange();
    void TrustSelectedKey();
    std::wstring FromText(const InboxRecord& record) const;
    std::wstring HeadingOf(const InboxRecord& record) const;

    void ShowCount(size_t selectIndex);
    void ShowOpening(DWORD loadError, const HistoryOpening& opening);
    void ShowStatusCount();
    void SyncSelection();
    void ShowSelected();
    bool InFront() const;
    bool Waiting(RecordId id) const;
    void TellOfArrivals(size_t count);
    void UpdateTitle();
    void UpdateTrayTip();

    HINSTANCE instance;
    HistoryStore* history;
    ReceiverThread* receiver;
    DirectThread* direct;
    HistoryKeeper* keeper;
    ReplySender* replies;
    ComposeBox compose;
    std::wstring savingTo;  // where the history is being saved as text
    bool mendAsked;         // the keeper is asked to mend the history and has not answered yet
    HWND window;
    HWND searchBox;
    HWND list;
    HWND textBox;
    HWND notice;
    HWND lastFocus;            // while the window is not active
    HFONT font;
    UINT dpi;
    HICON icon;
    HACCEL shortcuts;
    TrayIcon* tray;
    UINT taskbarCreated;

    HistoryView shown;         // what the list shows
    int selected;              // index in the list, -1 for none
    bool selecting;            // the window itself is moving the selection
    size_t unseen;             // arrived while the window was not in front
    bool followNewest;         // until the user picks a text, the newest is shown
    Pacer arrivals;            // during a flood, arrivals are taken in every so often
    Pacer notifications;       // and told of every so often
    HistoryState recording;    // as last shown
    StatusLine status;
    std::wstring ownFingerprint;  // this user's key's, empty without one
    std::wstring pinsFolder;
    SenderPins pins;              // as last read, for the From column and the heading
    std::wstring titleShown;

    InboxWindow(const InboxWindow&);
    InboxWindow& operator=(const InboxWindow&);
};
