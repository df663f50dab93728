// The inbox window: the texts received, newest first, with the arrival time
// and first line of each; the whole text of the selected one below; Copy,
// Delete and Clear all. Closing it leaves the inbox in the notification area.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "history_file.h"
#include "record_list.h"
#include "tray_icon.h"

class ReceiverThread;

class InboxWindow {
public:
    InboxWindow(HINSTANCE instance, HistoryFile* history);
    ~InboxWindow();

    // Creates the window, lists `loaded` (oldest first) and shows it where it
    // was last time. `loadError` is how reading the history went.
    DWORD Create(const std::vector<InboxRecord>& loaded, DWORD loadError, int showCommand);
    HWND Handle() const { return window; }
    void AttachReceiver(ReceiverThread* receiver_) { receiver = receiver_; }

    // Keyboard shortcuts and moving between controls; true when `message` was used.
    bool TranslateInput(MSG* message);

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

    void CreateControls();
    HWND AddControl(const wchar_t* windowClass, const wchar_t* text, DWORD style, DWORD extendedStyle, int id);
    void Layout();
    void OnNotify(NMHDR* header);
    void FillItem(NMLVDISPINFOW* info) const;
    void OnCommand(int id, bool fromShortcut);
    void TakeArrivals();
    void OnRefreshTimer();
    void OnTrayMessage(LPARAM mouseMessage);
    void OnNotifyTimer();

    void Open();
    void Exit();
    void Copy();
    void DeleteSelected();
    void ClearAll();

    void ShowCount(size_t selectIndex);
    void SyncSelection();
    void ShowSelected();
    bool InFront() const;
    void TellOfArrivals(size_t count);
    void UpdateTitle();
    void SetStatus(const std::wstring& text);
    void ShowHistoryStatus();

    HINSTANCE instance;
    HistoryFile* history;
    ReceiverThread* receiver;
    HWND window;
    HWND list;
    HWND textBox;
    HWND status;
    HFONT font;
    HICON icon;
    HACCEL shortcuts;
    TrayIcon* tray;
    UINT taskbarCreated;

    RecordList records;
    int selected;              // index in the list, -1 for none
    bool selecting;            // the window itself is moving the selection
    size_t unseen;             // arrived while the window was not in front
    bool notifyTimerRunning;   // notifications are spaced out during a flood
    bool notifyPending;
    bool refreshTimerRunning;  // arrivals are taken in at most every so often during a flood
    bool arrivalsWaiting;
    bool followNewest;         // until the user picks a text, the newest is shown
    DWORD historyError;
    std::wstring titleShown;
    std::wstring statusShown;

    InboxWindow(const InboxWindow&);
    InboxWindow& operator=(const InboxWindow&);
};
