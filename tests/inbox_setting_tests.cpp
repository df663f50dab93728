// The inbox at another screen scale and in another language: each test runs
// under tests/support/wine-setting.sh, which starts Wine with the setting
// (SCRIVLET_TEST_DPI, SCRIVLET_TEST_LANGUAGE say which). They are CTest tests
// of their own, one per setting (tests/CMakeLists.txt).
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "datagrams.h"
#include "delivery_setup.h"
#include "direct_datagram.h"
#include "file_bytes.h"
#include "history_format.h"
#include "history_store.h"
#include "import_patch.h"
#include "in_process_inbox.h"
#include "inbox_ids.h"
#include "mailslot_policy.h"
#include "message_window.h"
#include "remote_window.h"
#include "window_placement.h"
#include "registry_value.h"
#include "stored_history.h"
#include "udp_peer.h"

namespace {

const wchar_t TEXT_SLOT[] = L"\\\\.\\mailslot\\scrivlet_text";

UINT ExpectedDpi()
{
    const char* dpi = getenv("SCRIVLET_TEST_DPI");
    return dpi ? static_cast<UINT>(atoi(dpi)) : 96;
}

int Scaled(int size, UINT dpi)
{
    return MulDiv(size, static_cast<int>(dpi), 96);
}

class InboxAtSetting : public ::testing::Test {
protected:
    InboxAtSetting() : inbox(L"scrivlet-inbox.exe"), window(NULL) {}

    void SetUp() override
    {
        std::wstring path;
        ASSERT_EQ(0u, LocalHistoryPath(&path));
        RemoveStoredHistory(path);
        RegDeleteKeyW(HKEY_CURRENT_USER, INBOX_SETTINGS_KEY);
        // The prefix this runs in is a copy of one that other tests used: none of their policies holds here.
        ClearDeliverySettings();
        WritePolicies();
        ASSERT_TRUE(inbox.Start(L"") && inbox.WaitUntilMailslotServed(TEXT_SLOT)) << inbox.Output();
        ASSERT_TRUE(WaitUntil([this] {
            window = FindWindowW(INBOX_WINDOW_CLASS, NULL);
            return window != NULL && IsWindowVisible(window);
        }));
    }
    void TearDown() override
    {
        if (window)
            PostMessageW(window, WM_COMMAND, ID_EXIT, 0);
        EXPECT_EQ(0u, inbox.WaitForExit());
    }

    // The policies the inbox is to start under.
    virtual void WritePolicies() {}

    HWND Control(int id) const { return GetDlgItem(window, id); }
    RECT Placed(int id) const
    {
        RECT rect = {};
        GetWindowRect(Control(id), &rect);
        MapWindowPoints(NULL, window, reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }

    ChildProcess inbox;
    HWND window;
};

// The message font for `dpi`, as the inbox should use it.
HFONT MessageFontAt(UINT dpi)
{
    typedef BOOL(WINAPI * ForDpi)(UINT, UINT, PVOID, UINT, UINT);
    ForDpi forDpi = reinterpret_cast<ForDpi>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi")));
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    if (!forDpi || !forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
        return NULL;
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

SIZE TextSize(HFONT font, const std::wstring& text)
{
    HDC dc = GetDC(NULL);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(NULL, dc);
    return size;
}

const int kLaidOut[] = {IDC_SEARCH_LABEL, IDC_SEARCH, IDC_LIST_LABEL, IDC_LIST,   IDC_TEXT_LABEL, IDC_TEXT,
                        IDC_REPLY,        IDC_COPY,   IDC_DELETE,     IDC_CLEAR, IDC_STATUS};
const int kCaptioned[] = {IDC_SEARCH_LABEL, IDC_LIST_LABEL, IDC_TEXT_LABEL, IDC_REPLY, IDC_COPY, IDC_DELETE, IDC_CLEAR};

// Sizes and the font grow with the scale; every control is whole inside the
// window, none covers another, and each caption fits its control.
TEST_F(InboxAtSetting, ScalesItsLayoutAndFontAndCutsNothingOff)
{
    const UINT dpi = ExpectedDpi();
    HDC screen = GetDC(NULL);
    ASSERT_EQ(static_cast<int>(dpi), GetDeviceCaps(screen, LOGPIXELSY)) << "Wine runs at the scale asked for";
    ReleaseDC(NULL, screen);

    HFONT font = MessageFontAt(dpi);
    ASSERT_NE(static_cast<HFONT>(NULL), font);
    const SIZE line = TextSize(font, L"Xg");
    RECT client = {};
    GetClientRect(window, &client);
    EXPECT_GE(client.right, Scaled(420, dpi) - Scaled(20, dpi)) << "the window is sized for the scale";

    const RECT clear = Placed(IDC_CLEAR);
    EXPECT_EQ(client.right - Scaled(8, dpi), clear.right) << "margins scale";
    const RECT status = Placed(IDC_STATUS);
    EXPECT_EQ(client.bottom - Scaled(8, dpi), status.bottom) << "the status line at the bottom";
    EXPECT_EQ(client.right - Scaled(8, dpi), status.right) << "the status line the whole width";
    EXPECT_LE(clear.bottom, status.top) << "the buttons above it";
    EXPECT_GE(clear.bottom - clear.top, Scaled(26, dpi)) << "buttons scale";
    const RECT label = Placed(IDC_SEARCH_LABEL);
    EXPECT_EQ(line.cy, label.bottom - label.top) << "a label is one line of the message font for " << dpi << " dpi";
    const RECT search = Placed(IDC_SEARCH);
    EXPECT_GT(search.bottom - search.top, line.cy) << "the search box holds a line";

    for (size_t a = 0; a < sizeof kLaidOut / sizeof kLaidOut[0]; ++a) {
        const RECT first = Placed(kLaidOut[a]);
        EXPECT_TRUE(first.left >= 0 && first.top >= 0 && first.right <= client.right && first.bottom <= client.bottom
                    && first.right > first.left && first.bottom > first.top)
            << "control " << kLaidOut[a] << " is whole in the window";
        for (size_t b = a + 1; b < sizeof kLaidOut / sizeof kLaidOut[0]; ++b) {
            const RECT second = Placed(kLaidOut[b]);
            RECT both = {};
            EXPECT_FALSE(IntersectRect(&both, &first, &second)) << kLaidOut[a] << " and " << kLaidOut[b] << " overlap";
        }
    }
    for (int id : kCaptioned) {
        std::wstring caption = RemoteText(Control(id));
        const size_t mnemonic = caption.find(L'&');
        if (mnemonic != std::wstring::npos)
            caption.erase(mnemonic, 1);
        const RECT placed = Placed(id);
        EXPECT_LE(TextSize(font, caption).cx, placed.right - placed.left) << "caption of " << id << " fits";
    }
    DeleteObject(font);
}

// The text box shows a text in the message font for the scale: its document
// names the box's face and keeps the box's size.
TEST_F(InboxAtSetting, ScalesTheTextBoxsFont)
{
    const UINT dpi = ExpectedDpi();
    HFONT font = MessageFontAt(dpi);
    ASSERT_NE(static_cast<HFONT>(NULL), font);
    LOGFONTW message = {};
    GetObjectW(font, sizeof message, &message);
    DeleteObject(font);

    const std::wstring text = L"Xg {\\fs48 big}";
    ASSERT_TRUE(WriteDatagram(TEXT_SLOT, TextDatagram(GetTickCount(), 65001, "Xg {\\fs48 big}")));
    HWND box = Control(IDC_TEXT);
    ASSERT_TRUE(WaitUntil([&] { return RemoteText(box) == text; })) << RemoteText(box).c_str();
    LRESULT result = 0;
    CHARFORMAT2W boxFont = {};
    boxFont.cbSize = sizeof boxFont;
    ASSERT_TRUE(RemoteExchange(box, EM_GETCHARFORMAT, SCF_DEFAULT, &boxFont, sizeof boxFont, &result));
    EXPECT_STREQ(message.lfFaceName, boxFont.szFaceName);
    EXPECT_EQ(MulDiv(message.lfHeight < 0 ? -message.lfHeight : message.lfHeight, 1440, static_cast<int>(dpi)),
              boxFont.yHeight);
    for (LONG at : {0L, static_cast<LONG>(text.size()) - 2}) {
        CHARRANGE range = {at, at + 1};
        CHARFORMAT2W shown = {};
        shown.cbSize = sizeof shown;
        ASSERT_TRUE(RemoteExchange(box, EM_EXSETSEL, 0, &range, sizeof range, &result));
        ASSERT_TRUE(RemoteExchange(box, EM_GETCHARFORMAT, SCF_SELECTION, &shown, sizeof shown, &result));
        EXPECT_STREQ(boxFont.szFaceName, shown.szFaceName) << at;
        EXPECT_EQ(boxFont.yHeight, shown.yHeight) << at;
    }
}

// The window's texts, a message box and the times in the list in German: the
// string table of the user's interface language, the formats of the user's
// locale (SCRIVLET_TEST_LANGUAGE=de_DE.UTF-8).
TEST_F(InboxAtSetting, SpeaksTheUserInterfaceLanguage)
{
    ASSERT_EQ(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), GetUserDefaultUILanguage()) << "Wine runs in German";
    const struct {
        int control;
        const wchar_t* text;
    } captions[] = {
        {IDC_SEARCH_LABEL, L"&Suchen"},   {IDC_LIST_LABEL, L"&Texte"},
        {IDC_COPY, L"&Kopieren"},         {IDC_DELETE, L"&L\x00F6schen"},
        {IDC_CLEAR, L"&Alle l\x00F6schen"}, {IDC_REPLY, L"Ant&worten"},
    };
    for (const auto& c : captions)
        EXPECT_EQ(c.text, RemoteText(Control(c.control))) << c.control;

    for (const char* text : {"eins", "zwei"})
        ASSERT_TRUE(WriteDatagram(TEXT_SLOT, TextDatagram(GetTickCount(), 65001, text)));
    ASSERT_TRUE(WaitUntil([&] { return RemoteItemCount(Control(IDC_LIST)) == 2; }));
    EXPECT_EQ(0u, RemoteText(Control(IDC_STATUS)).find(L"2 Texte; Verlauf: ")) << RemoteText(Control(IDC_STATUS)).c_str();
    // A mailslot names no sender, and signs nothing.
    EXPECT_EQ(L"unbekannter Absender (unsigniert)", RemoteItemText(Control(IDC_LIST), 0, 2));
    EXPECT_TRUE(WaitUntil([&] { return RemoteText(Control(IDC_TEXT_LABEL)) == L"Te&xt von unbekanntem Absender"; }))
        << RemoteText(Control(IDC_TEXT_LABEL)).c_str();
    // A German short date and a time with seconds: "12.12.2026 14:35:07".
    const std::wstring time = RemoteItemText(Control(IDC_LIST), 0, 0);
    ASSERT_EQ(19u, time.size()) << time.c_str();
    SYSTEMTIME now;
    GetLocalTime(&now);
    EXPECT_EQ(L'.', time[2]) << time.c_str();
    EXPECT_EQ(L'.', time[5]) << time.c_str();
    EXPECT_EQ(std::to_wstring(now.wYear), time.substr(6, 4)) << time.c_str();
    EXPECT_EQ(L':', time[13]) << time.c_str();
    EXPECT_EQ(L':', time[16]) << time.c_str();

    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_CLEAR, BN_CLICKED), reinterpret_cast<LPARAM>(Control(IDC_CLEAR)));
    HWND question = NULL;
    ASSERT_TRUE(WaitUntil([&] { return (question = FindMessageBox(INBOX_TITLE)) != NULL; }));
    EXPECT_EQ(L"Alle 2 Texte aus der Liste und aus dem Verlauf l\x00F6schen?", MessageBoxText(question));
    PostMessageW(question, WM_COMMAND, IDNO, 0);
    ASSERT_TRUE(WaitUntil([&] { return FindMessageBox(INBOX_TITLE) == NULL; }));

    // A direct text names its sender, and can be answered: the reply box in German.
    UdpPeer sender;
    ASSERT_TRUE(sender.Ready());
    const MessageId id = NumberedId(1);
    std::vector<BYTE> receipt;
    ASSERT_TRUE(SendUntilReceipt(sender, "127.0.0.1", DIRECT_PORT, DirectTextDatagram(id, "PC-12", "anna", "drei"), id,
                                 60000, &receipt));
    ASSERT_TRUE(WaitUntil([&] { return RemoteItemCount(Control(IDC_LIST)) == 3; }));
    EXPECT_EQ(L"PC-12\\anna (unsigniert)", RemoteItemText(Control(IDC_LIST), 0, 2));
    ASSERT_TRUE(RemoteSelectItem(Control(IDC_LIST), 0));
    ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(Control(IDC_REPLY)) != FALSE; }));
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_REPLY, BN_CLICKED), reinterpret_cast<LPARAM>(Control(IDC_REPLY)));
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(Control(IDC_REPLY_TEXT)) != FALSE; }));
    EXPECT_EQ(L"Ihre A&ntwort an PC-12\\anna (127.0.0.1)", RemoteText(Control(IDC_REPLY_LABEL)));
    EXPECT_EQ(L"noch 414 Bytes", RemoteText(Control(IDC_REPLY_COUNT)));
}

HWND WaitForInboxWindow()
{
    HWND window = NULL;
    WaitUntil([&] {
        window = FindWindowW(INBOX_WINDOW_CLASS, NULL);
        return window != NULL && IsWindowVisible(window);
    });
    return window;
}

// Unreadable datagrams are listed with their size and reason in German, one
// byte counted as one; the history keeps the reason in its fixed English
// words, and the list says it in German again when read back from there.
// About says the computer's name and the history in German.
TEST_F(InboxAtSetting, SpeaksGermanOfUnreadableDatagramsAndInItsAbout)
{
    const struct {
        std::vector<BYTE> bytes;
        const wchar_t* listed;
        const char* kept;
    } unreadable[] = {
        {{1}, L"Unlesbar, 1 Byte: zu kurz f\u00FCr eine Textnachricht (mindestens 8 Bytes)",
         "| 1 byte | unreadable: too short for a text message (at least 8 bytes)\r\n"},
        {TextDatagram(7, 1252, "caf\xE9"), L"Unlesbar, 12 Bytes: Codepage 1252, nicht UTF-8 (65001)",
         "| 12 bytes | unreadable: code page 1252, not UTF-8 (65001)\r\n"},
        {TextDatagram(7, 65001, "ok \xC0\xAF"), L"Unlesbar, 13 Bytes: der Text ist kein g\u00FCltiges UTF-8",
         "| 13 bytes | unreadable: the text is not valid UTF-8\r\n"},
        {TextDatagram(7, 65001, std::string(2000, 'a')),
         L"Unlesbar, 2008 Bytes: gr\u00F6\u00DFer als jeder Text, den Scrivlet sendet (h\u00F6chstens 431 Bytes)",
         "| 2008 bytes | unreadable: larger than any text Scrivlet sends (at most 431 bytes)\r\n"},
    };
    const int count = static_cast<int>(sizeof unreadable / sizeof unreadable[0]);
    for (int at = 0; at < count; ++at) {
        ASSERT_TRUE(WriteDatagram(TEXT_SLOT, unreadable[at].bytes));
        ASSERT_TRUE(WaitUntil([&] { return RemoteItemCount(Control(IDC_LIST)) == at + 1; }));
        EXPECT_EQ(unreadable[at].listed, RemoteItemText(Control(IDC_LIST), 0, 1));
    }

    PostMessageW(window, WM_COMMAND, ID_ABOUT, 0);
    HWND about = NULL;
    ASSERT_TRUE(WaitUntil([&] { return (about = FindMessageBox(INBOX_TITLE)) != NULL; }));
    const std::wstring said = MessageBoxText(about);
    EXPECT_NE(std::wstring::npos, said.find(L"\nName dieses Computers: ")) << said.c_str();
    EXPECT_NE(std::wstring::npos, said.find(L"\nWer Texte hierher senden will, gibt diesen Namen ein.\n")) << said.c_str();
    EXPECT_NE(std::wstring::npos, said.find(L"\nVerlauf: ")) << said.c_str();
    PostMessageW(about, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitUntil([&] { return FindMessageBox(INBOX_TITLE) == NULL; }));

    PostMessageW(window, WM_COMMAND, ID_EXIT, 0);
    window = NULL;
    ASSERT_EQ(0u, inbox.WaitForExit());
    // Kept as the reason's kind and number; the history saved as text says it in the fixed words.
    std::string history;
    for (const InboxRecord& record : StoredHistory())
        history += FormatHistoryRecord(record);
    for (const auto& u : unreadable)
        EXPECT_NE(std::string::npos, history.find(u.kept)) << history;

    ChildProcess again(L"scrivlet-inbox.exe");
    ASSERT_TRUE(again.Start(L"") && again.WaitUntilMailslotServed(TEXT_SLOT)) << again.Output();
    HWND restarted = WaitForInboxWindow();
    ASSERT_NE(static_cast<HWND>(NULL), restarted);
    HWND list = GetDlgItem(restarted, IDC_LIST);
    ASSERT_TRUE(WaitUntil([&] { return RemoteItemCount(list) == count; }));
    for (int at = 0; at < count; ++at)
        EXPECT_EQ(unreadable[at].listed, RemoteItemText(list, count - 1 - at, 1)) << "read back from the history";
    PostMessageW(restarted, WM_COMMAND, ID_EXIT, 0);
    EXPECT_EQ(0u, again.WaitForExit());
}

// With a policy that turns remote mailslots off for receiving and sending.
class InboxWithPolicyOff : public InboxAtSetting {
protected:
    void WritePolicies() override
    {
        for (const wchar_t* keyName : {RECEIVING_POLICY_KEY, SENDING_POLICY_KEY})
            ASSERT_EQ(ERROR_SUCCESS, WriteRegistryDword(HKEY_LOCAL_MACHINE, keyName, MAILSLOT_POLICY_VALUE, 0));
    }
    void TearDown() override
    {
        InboxAtSetting::TearDown();
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, RECEIVING_POLICY_KEY, MAILSLOT_POLICY_VALUE);
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, SENDING_POLICY_KEY, MAILSLOT_POLICY_VALUE);
    }
};

// The window's notice says in German what the policy stops and how an
// administrator turns remote mailslots on; the names to set stay as they are.
TEST_F(InboxWithPolicyOff, SpeaksGermanInThePolicyNotice)
{
    const std::wstring notice = RemoteText(Control(IDC_NOTICE));
    EXPECT_TRUE(IsWindowVisible(Control(IDC_NOTICE)));
    EXPECT_EQ(0u, notice.find(L"Texte von anderen Computern k\u00F6nnen hier nicht ankommen: ")) << notice.c_str();
    EXPECT_NE(std::wstring::npos,
              notice.find(L"(EnableMailslots = 0 unter HKEY_LOCAL_MACHINE\\" RECEIVING_POLICY_KEY L")"))
        << notice.c_str();
    EXPECT_NE(std::wstring::npos, notice.find(L"(UDP-Port 138)")) << notice.c_str();
    EXPECT_NE(std::wstring::npos, notice.find(L"\n\nVon diesem Computer gesendete Texte k\u00F6nnen andere Computer "
                                              L"nicht erreichen: "))
        << notice.c_str();
    EXPECT_NE(std::wstring::npos,
              notice.find(L"(EnableMailslots = 0 unter HKEY_LOCAL_MACHINE\\" SENDING_POLICY_KEY L")"))
        << notice.c_str();
    EXPECT_NE(std::wstring::npos, notice.find(L"Set-SmbClientConfiguration -EnableMailslots $true")) << notice.c_str();
}

// scrivlet-listen in German: its help and its messages; the report of each
// datagram keeps its one format.
TEST(ListenInGerman, SaysItsHelpAndMessagesInGerman)
{
    ChildProcess help(L"scrivlet-listen.exe");
    ASSERT_TRUE(help.Start(L"--help"));
    EXPECT_EQ(0u, help.WaitForExit());
    EXPECT_EQ(0u, help.Output().find("Aufruf: scrivlet-listen")) << help.Output();

    ChildProcess wrong(L"scrivlet-listen.exe");
    ASSERT_TRUE(wrong.Start(L"--count zwei"));
    EXPECT_EQ(2u, wrong.WaitForExit());
    EXPECT_NE(std::string::npos, wrong.Output().find("--count braucht eine ganze Zahl von mindestens 1")) << wrong.Output();

    ChildProcess receiver(L"scrivlet-listen.exe");
    ASSERT_TRUE(receiver.Start(L"--count 1 --timeout 60"));
    ASSERT_TRUE(receiver.WaitUntilMailslotServed(TEXT_SLOT)) << receiver.Output();
    ASSERT_TRUE(WriteDatagram(TEXT_SLOT, TextDatagram(GetTickCount(), 65001, "hallo")));
    EXPECT_EQ(0u, receiver.WaitForExit()) << receiver.Output();
    const std::string output = receiver.Output();
    EXPECT_NE(std::string::npos, output.find("Empfange \xC3\xBC" "ber")) << output;
    EXPECT_NE(std::string::npos, output.find("code page 65001 (UTF-8), 5 bytes of text\r\n  hallo")) << output;

    // An unreadable datagram's report, its reason included, keeps that format too.
    ChildProcess unreadable(L"scrivlet-listen.exe");
    ASSERT_TRUE(unreadable.Start(L"--count 1 --timeout 60"));
    ASSERT_TRUE(unreadable.WaitUntilMailslotServed(TEXT_SLOT)) << unreadable.Output();
    ASSERT_TRUE(WriteDatagram(TEXT_SLOT, {1, 2, 3}));
    EXPECT_EQ(0u, unreadable.WaitForExit()) << unreadable.Output();
    EXPECT_NE(std::string::npos, unreadable.Output().find("  3 bytes: too short for a text message (at least 8 bytes)\r\n"))
        << unreadable.Output();
}

// The inbox started while scrivlet-listen serves the mailslot says in German,
// in its status line, that texts are received elsewhere, until it takes over.
TEST(ListenInGerman, TheInboxBesideItSaysInGermanThatTextsAreReceivedElsewhere)
{
    std::wstring path;
    ASSERT_EQ(0u, LocalHistoryPath(&path));
    RemoveStoredHistory(path);
    ChildProcess listen(L"scrivlet-listen.exe");
    ASSERT_TRUE(listen.Start(L"--count 1 --timeout 120"));
    ASSERT_TRUE(listen.WaitUntilMailslotServed(TEXT_SLOT)) << listen.Output();
    ChildProcess inbox(L"scrivlet-inbox.exe");
    ASSERT_TRUE(inbox.Start(L""));
    const HWND window = WaitForInboxWindow();
    ASSERT_NE(static_cast<HWND>(NULL), window);
    const HWND status = GetDlgItem(window, IDC_STATUS);
    EXPECT_TRUE(WaitUntil([&] {
        return RemoteText(status).find(L"Texte an diesen Computer werden anderswo empfangen, in der Sitzung eines "
                                       L"anderen Benutzers oder von einem anderen Programm; dieser Eingang "
                                       L"\x00FC" L"bernimmt, sobald das endet. 0 Texte; ") == 0;
    })) << RemoteText(status).c_str();

    ASSERT_TRUE(WriteDatagram(TEXT_SLOT, TextDatagram(GetTickCount(), 65001, "hallo")));
    EXPECT_EQ(0u, listen.WaitForExit()) << listen.Output();
    EXPECT_TRUE(WaitUntil([&] { return RemoteText(status).find(L"0 Texte; Verlauf: ") == 0; }))
        << RemoteText(status).c_str();
    PostMessageW(window, WM_COMMAND, ID_EXIT, 0);
    EXPECT_EQ(0u, inbox.WaitForExit());
}

// The notifications the inbox window of this process asks the shell for, as
// the stand-in for Shell_NotifyIconW in this program's import table sees them.
CRITICAL_SECTION g_trayLock;
std::vector<NOTIFYICONDATAW> g_notifications;
HANDLE g_notified = NULL;

BOOL WINAPI StandInShellNotifyIcon(DWORD action, PNOTIFYICONDATAW data)
{
    if (action == NIM_MODIFY && (data->uFlags & NIF_INFO)) {
        EnterCriticalSection(&g_trayLock);
        g_notifications.push_back(*data);
        LeaveCriticalSection(&g_trayLock);
        SetEvent(g_notified);
    }
    return TRUE;
}

// The text of the last notification with this title; empty while there is none.
std::wstring NotifiedText(const std::wstring& title)
{
    std::wstring text;
    EnterCriticalSection(&g_trayLock);
    for (const NOTIFYICONDATAW& data : g_notifications)
        if (title == data.szInfoTitle)
            text = data.szInfo;
    LeaveCriticalSection(&g_trayLock);
    return text;
}

// An inbox window of this process waits beside scrivlet-listen and, once it
// has taken over, says in German from its icon that texts arrive here now.
TEST(ListenInGerman, TheInboxTakingOverTellsInGermanThatTextsArriveHereNow)
{
    const DWORD BOUND_MS = 60000;
    InitializeCriticalSection(&g_trayLock);
    g_notified = CreateEventW(NULL, TRUE, FALSE, NULL);
    ScopedImportPatch tray(GetModuleHandleW(NULL), "SHELL32.dll", "Shell_NotifyIconW",
                           reinterpret_cast<void*>(StandInShellNotifyIcon));
    ASSERT_TRUE(tray.Applied());
    wchar_t folder[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, folder);
    const std::wstring historyPath =
        std::wstring(folder) + L"scrivlet-german-takeover-" + std::to_wstring(GetCurrentProcessId()) + L".db";
    RemoveStoredHistory(historyPath);
    ChildProcess listen(L"scrivlet-listen.exe");
    ASSERT_TRUE(listen.Start(L"--count 1 --timeout 120"));
    ASSERT_TRUE(listen.WaitUntilMailslotServed(TEXT_SLOT)) << listen.Output();
    {
        InProcessReception window(historyPath, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(window.started);
        ASSERT_TRUE(WriteDatagram(TEXT_SLOT, TextDatagram(GetTickCount(), 65001, "hallo")));
        EXPECT_EQ(0u, listen.WaitForExit()) << listen.Output();
        EXPECT_TRUE(PumpMessagesUntil([] { return !NotifiedText(INBOX_TITLE).empty(); }, g_notified, BOUND_MS));
        EXPECT_EQ(L"Texte an diesen Computer kommen jetzt hier an.", NotifiedText(INBOX_TITLE));
        window.Exit();
        EXPECT_TRUE(window.reception.Stop(BOUND_MS));
    }
    RemoveStoredHistory(historyPath);
    CloseHandle(g_notified);
    DeleteCriticalSection(&g_trayLock);
}

} // namespace
