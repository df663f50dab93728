// How the inbox window tells of a text that arrives while it is not in front:
// the window and its receiving thread in this process, the shell's
// notification area and the taskbar stood in for in this program's own
// import table (Shell_NotifyIconW, FlashWindowEx), as only they can see what
// was asked of them.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "history_store.h"
#include "import_patch.h"
#include "inbox_ids.h"
#include "in_process_inbox.h"
#include "inbox_window.h"
#include "reception.h"
#include "mailslot_server.h"
#include "message_window.h"
#include "receiver_thread.h"
#include "remote_window.h"
#include "stored_history.h"

namespace {

const DWORD BOUND_MS = 30000;
const DWORD READ_SLICE_MS = 250;
const wchar_t TEXT_SLOT[] = L"\\\\.\\mailslot\\scrivlet_text";

CRITICAL_SECTION g_lock;
std::vector<DWORD> g_trayActions;        // NIM_ADD, NIM_MODIFY, NIM_DELETE in order
std::vector<NOTIFYICONDATAW> g_trayData;
std::vector<FLASHWINFO> g_flashes;
HANDLE g_notified = NULL;               // set on a notification (NIF_INFO)
bool g_noIcon = false;                  // the shell refuses to add the icon


BOOL WINAPI StandInShellNotifyIcon(DWORD action, PNOTIFYICONDATAW data)
{
    EnterCriticalSection(&g_lock);
    g_trayActions.push_back(action);
    g_trayData.push_back(*data);
    LeaveCriticalSection(&g_lock);
    if (action == NIM_MODIFY && (data->uFlags & NIF_INFO))
        SetEvent(g_notified);
    return action == NIM_ADD && g_noIcon ? FALSE : TRUE;
}

BOOL WINAPI StandInFlashWindowEx(PFLASHWINFO flash)
{
    EnterCriticalSection(&g_lock);
    g_flashes.push_back(*flash);
    LeaveCriticalSection(&g_lock);
    return TRUE;
}

// Dispatches this thread's messages until `done` holds, waking for each
// message and for `event` (set by another thread, or NULL); false after the bound.
bool PumpUntil(const std::function<bool()>& done, HANDLE event = NULL)
{
    return PumpMessagesUntil(done, event, BOUND_MS);
}

// Until `event` is set.
bool PumpUntil(HANDLE event)
{
    return PumpUntil([event] { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }, event);
}

bool Write(const std::wstring& slotName, const std::string& text)
{
    HANDLE slot = CreateFileW(slotName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (slot == INVALID_HANDLE_VALUE)
        return false;
    std::string datagram(8, '\0');
    const DWORD header[2] = {GetTickCount(), 65001};
    memcpy(&datagram[0], header, sizeof header);
    datagram += text;
    DWORD written = 0;
    const BOOL ok = WriteFile(slot, datagram.data(), static_cast<DWORD>(datagram.size()), &written, NULL);
    CloseHandle(slot);
    return ok != FALSE;
}

TEST(InboxNotification, AnArrivalWhileNotInFrontFlashesAndNotifies)
{
    InitializeCriticalSection(&g_lock);
    g_notified = CreateEventW(NULL, TRUE, FALSE, NULL);
    ScopedImportPatch tray(GetModuleHandleW(NULL), "SHELL32.dll", "Shell_NotifyIconW",
                           reinterpret_cast<void*>(StandInShellNotifyIcon));
    ScopedImportPatch taskbar(GetModuleHandleW(NULL), "USER32.dll", "FlashWindowEx",
                              reinterpret_cast<void*>(StandInFlashWindowEx));
    ASSERT_TRUE(tray.Applied());
    ASSERT_TRUE(taskbar.Applied());

    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
    const std::wstring historyPath = std::wstring(folder) + L"scrivlet-notification-test-" + suffix + L".db";
    const std::wstring slotName = L"\\\\.\\mailslot\\scrivlet_notification_test_" + suffix;
    HANDLE slot = CreateMailslotW(slotName.c_str(), 0, READ_SLICE_MS, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, slot);
    {
        HistoryStore history;
        HistoryOpening opening = {};
        ASSERT_EQ(0u, history.Open(historyPath, &opening));
        InboxWindow inbox(GetModuleHandleW(NULL), &history);
        ASSERT_EQ(0u, inbox.Create(ERROR_SUCCESS, opening, SW_SHOWNOACTIVATE));
        HistoryKeeper keeper(&history, inbox.Window());
        ReceiverThread receiver(READ_SLICE_MS, &history, &keeper, inbox.Window());
        inbox.Attach(&receiver, &keeper);
        ASSERT_EQ(0u, keeper.Start());
        ASSERT_EQ(0u, receiver.Start(slot));

        // Another window is in front.
        HWND other = CreateWindowExW(0, L"STATIC", L"in front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, NULL,
                                     NULL, NULL, NULL);
        SetForegroundWindow(other);
        ASSERT_NE(inbox.Window(), GetForegroundWindow());

        ASSERT_TRUE(Write(slotName, "Ping from afar\nwith more"));
        ASSERT_TRUE(PumpUntil(g_notified)) << "no notification";

        EnterCriticalSection(&g_lock);
        ASSERT_FALSE(g_trayActions.empty());
        EXPECT_EQ(static_cast<DWORD>(NIM_ADD), g_trayActions.front());
        EXPECT_EQ(static_cast<UINT>(WM_APP_TRAY), g_trayData.front().uCallbackMessage);
        EXPECT_EQ(inbox.Window(), g_trayData.front().hWnd);
        EXPECT_EQ(std::wstring(L"A new text"), g_trayData.back().szInfoTitle);
        EXPECT_EQ(std::wstring(L"Ping from afar"), g_trayData.back().szInfo);
        ASSERT_EQ(1u, g_flashes.size());
        EXPECT_EQ(inbox.Window(), g_flashes[0].hwnd);
        EXPECT_TRUE(g_flashes[0].dwFlags & FLASHW_TRAY);
        LeaveCriticalSection(&g_lock);

        wchar_t title[64] = L"";
        GetWindowTextW(inbox.Window(), title, 64);
        EXPECT_EQ(std::wstring(L"Scrivlet Inbox (1 new)"), title);

        // Exit from the icon's menu takes the icon away.
        SendMessageW(inbox.Window(), WM_COMMAND, ID_EXIT, 0);
        EXPECT_FALSE(IsWindow(inbox.Window()));
        DestroyWindow(other);
    }
    EXPECT_EQ(static_cast<DWORD>(NIM_DELETE), g_trayActions.back());
    CloseHandle(slot);
    RemoveStoredHistory(historyPath);
    CloseHandle(g_notified);
    DeleteCriticalSection(&g_lock);
}

class InboxTray : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitializeCriticalSection(&g_lock);
        g_notified = CreateEventW(NULL, TRUE, FALSE, NULL);
        g_trayActions.clear();
        g_trayData.clear();
        g_noIcon = false;
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        historyPath = std::wstring(folder) + L"scrivlet-tray-test-" + std::to_wstring(GetCurrentProcessId()) + L".db";
        RemoveStoredHistory(historyPath);
    }
    void TearDown() override
    {
        RemoveStoredHistory(historyPath);
        CloseHandle(g_notified);
        DeleteCriticalSection(&g_lock);
    }

    // The notifications so far with this title.
    static size_t Notifications(const std::wstring& title)
    {
        size_t count = 0;
        EnterCriticalSection(&g_lock);
        for (const NOTIFYICONDATAW& data : g_trayData)
            count += (data.uFlags & NIF_INFO) && title == data.szInfoTitle ? 1 : 0;
        LeaveCriticalSection(&g_lock);
        return count;
    }
    static NOTIFYICONDATAW LastNotification()
    {
        NOTIFYICONDATAW last = {};
        EnterCriticalSection(&g_lock);
        for (const NOTIFYICONDATAW& data : g_trayData)
            if (data.uFlags & NIF_INFO)
                last = data;
        LeaveCriticalSection(&g_lock);
        return last;
    }
    static std::wstring LastTip()
    {
        std::wstring tip;
        EnterCriticalSection(&g_lock);
        for (const NOTIFYICONDATAW& data : g_trayData)
            if (data.uFlags & NIF_TIP)
                tip = data.szTip;
        LeaveCriticalSection(&g_lock);
        return tip;
    }
    bool PumpUntilNotified(const std::wstring& title)
    {
        for (int k = 0; k < 20 && Notifications(title) == 0; ++k) {
            ResetEvent(g_notified);
            if (Notifications(title) == 0 && !PumpUntil(g_notified))
                return false;
        }
        return Notifications(title) > 0;
    }

    std::wstring historyPath;
};

TEST_F(InboxTray, TellsOnceWhenRecordingStopsAndOnceWhenItResumes)
{
    ScopedImportPatch tray(GetModuleHandleW(NULL), "SHELL32.dll", "Shell_NotifyIconW",
                           reinterpret_cast<void*>(StandInShellNotifyIcon));
    ASSERT_TRUE(tray.Applied());
    {
        HistoryStore created;
        HistoryOpening opening = {};
        ASSERT_EQ(0u, created.Open(historyPath, &opening));
    }
    // Another program holds the history and lets nobody write to it.
    HeldHistory holder(historyPath);
    ASSERT_TRUE(holder.Held());
    {
        InProcessInbox inbox(historyPath);
        ASSERT_TRUE(inbox.started);
        ShowWindow(inbox.inbox.Window(), SW_HIDE);
        ASSERT_TRUE(Write(inbox.slotName, "first"));
        ASSERT_TRUE(PumpUntilNotified(L"Texts are not being recorded"));
        EXPECT_NE(std::wstring::npos, LastTip().find(L"not being recorded")) << LastTip().c_str();
        ASSERT_TRUE(Write(inbox.slotName, "second"));
        ASSERT_TRUE(PumpUntilNotified(L"2 new texts"));
        EXPECT_EQ(1u, Notifications(L"Texts are not being recorded")) << "told once, not at every text";

        holder.LetGo();
        ASSERT_TRUE(PumpUntilNotified(L"Recording again"));
        EXPECT_EQ(std::wstring(L"Scrivlet Inbox"), LastTip());
        EXPECT_EQ(0u, inbox.history.State().waiting);
    }
}

// While another program serves this computer's mailslot, the icon's tip and
// the status line say that texts are received elsewhere; once it lets go, the
// inbox takes the mailslot over on a timer of the window's thread, both say
// so no longer, a notification says that texts arrive here now (unless the
// user's quiet time holds it back), and what is sent arrives.
TEST_F(InboxTray, SaysWhileTextsAreReceivedElsewhereAndTakesTheMailslotOver)
{
    ScopedImportPatch tray(GetModuleHandleW(NULL), "SHELL32.dll", "Shell_NotifyIconW",
                           reinterpret_cast<void*>(StandInShellNotifyIcon));
    ASSERT_TRUE(tray.Applied());
    HANDLE other = CreateMailslotW(TEXT_SLOT, 0, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    {
        InProcessReception window(historyPath, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(window.started);
        InboxWindow& inbox = window.inbox;
        HWND status = GetDlgItem(inbox.Window(), IDC_STATUS);
        EXPECT_EQ(std::wstring(L"Scrivlet Inbox: texts to this computer are received elsewhere"), LastTip());
        EXPECT_EQ(0u, RemoteText(status).find(L"Texts to this computer are received elsewhere, "))
            << RemoteText(status).c_str();

        EXPECT_EQ(0u, Notifications(INBOX_TITLE)) << "waiting is no news";

        CloseHandle(other);
        ASSERT_TRUE(PumpUntil([] { return LastTip() == L"Scrivlet Inbox"; })) << LastTip().c_str();
        EXPECT_EQ(std::wstring::npos, RemoteText(status).find(L"received elsewhere")) << RemoteText(status).c_str();
        ASSERT_TRUE(PumpUntilNotified(INBOX_TITLE));
        const NOTIFYICONDATAW told = LastNotification();
        EXPECT_EQ(std::wstring(L"Texts sent to this computer now arrive here."), told.szInfo);
        EXPECT_EQ(static_cast<DWORD>(NIIF_INFO | NIIF_RESPECT_QUIET_TIME), told.dwInfoFlags);
        EXPECT_EQ(inbox.Window(), told.hWnd);
        ASSERT_TRUE(Write(TEXT_SLOT, "taken over"));
        HWND list = GetDlgItem(inbox.Window(), IDC_LIST);
        EXPECT_TRUE(PumpUntil([list] { return ListView_GetItemCount(list) == 1; }));
        EXPECT_EQ(1u, Notifications(INBOX_TITLE)) << "told once";
        window.Exit();
        EXPECT_TRUE(window.reception.Stop(BOUND_MS));
    }
    ASSERT_EQ(1u, StoredRecords(historyPath).size());
    EXPECT_EQ(L"taken over", StoredRecords(historyPath)[0].record.text);
}

// Started with the mailslot free, the inbox receives from the start and
// tells of no taking over: the notification of the first text is the first.
TEST_F(InboxTray, StartedWithTheMailslotFreeItTellsOfNoTakingOver)
{
    ScopedImportPatch tray(GetModuleHandleW(NULL), "SHELL32.dll", "Shell_NotifyIconW",
                           reinterpret_cast<void*>(StandInShellNotifyIcon));
    ASSERT_TRUE(tray.Applied());
    HANDLE slot = INVALID_HANDLE_VALUE;
    ASSERT_EQ(0u, ServeTextMailslot(MAILSLOT_READ_SLICE_MS, &slot));
    InProcessReception window(historyPath, slot);
    ASSERT_TRUE(window.started);
    ShowWindow(window.inbox.Window(), SW_HIDE);
    ASSERT_TRUE(Write(TEXT_SLOT, "first"));
    ASSERT_TRUE(PumpUntilNotified(L"A new text"));
    EXPECT_EQ(0u, Notifications(INBOX_TITLE));
}

// Without its icon nothing would show that the inbox still runs: closing the
// window then puts it on the taskbar instead of away.
TEST_F(InboxTray, WithoutItsIconClosingMinimises)
{
    ScopedImportPatch tray(GetModuleHandleW(NULL), "SHELL32.dll", "Shell_NotifyIconW",
                           reinterpret_cast<void*>(StandInShellNotifyIcon));
    ASSERT_TRUE(tray.Applied());
    g_noIcon = true;
    InProcessInbox inbox(historyPath);
    ASSERT_TRUE(inbox.started);
    HWND window = inbox.inbox.Window();
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(IsIconic(window));
    g_noIcon = false;
}

// Moved to a monitor of another scale, the window takes the size the system
// suggests and lays out its controls and font for that scale.
TEST_F(InboxTray, LaysOutAgainForTheScaleOfAnotherMonitor)
{
    InProcessInbox inbox(historyPath);
    ASSERT_TRUE(inbox.started);
    HWND window = inbox.inbox.Window();
    auto height = [&](int id) {
        RECT rect = {};
        GetWindowRect(GetDlgItem(window, id), &rect);
        return rect.bottom - rect.top;
    };
    const int buttonBefore = height(IDC_COPY);
    const int labelBefore = height(IDC_SEARCH_LABEL);

    // Within the test screen (1024 x 768), which the system keeps a window to,
    // and above the smallest size at 192 dpi.
    RECT suggested = {40, 10, 40 + 900, 10 + 740};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    RECT placed = {};
    GetWindowRect(window, &placed);
    EXPECT_EQ(900, placed.right - placed.left);
    EXPECT_EQ(740, placed.bottom - placed.top);
    EXPECT_GE(height(IDC_COPY), 2 * 26) << "buttons at twice the size";
    EXPECT_GT(height(IDC_COPY), buttonBefore);
    EXPECT_GT(height(IDC_SEARCH_LABEL), labelBefore * 3 / 2) << "a line of the font for 192 dpi";
}

} // namespace
