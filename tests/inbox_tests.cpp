// scrivlet-inbox as its users run it: the real program under Wine, texts
// delivered by the real plug-in in the stand-in editor and by direct writes
// to the mailslot, its window read back and driven from this process.
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>
#include <richedit.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "datagrams.h"
#include "file_bytes.h"
#include "history_format.h"
#include "history_import.h"
#include "history_store.h"
#include "inbox_ids.h"
#include "inbox_process.h"
#include "mailslot_policy.h"
#include "sign_in_start.h"
#include "remote_window.h"
#include "window_placement.h"
#include "registry_value.h"
#include "stored_history.h"

namespace {

const DWORD FLOOD_BOUND_MS = 120000;

std::string Utf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, NULL, 0, NULL, NULL);
    std::string bytes(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &bytes[0], size, NULL, NULL);
    return bytes;
}

std::vector<BYTE> RawDatagram(DWORD codePage, const std::string& text)
{
    return TextDatagram(GetTickCount(), codePage, text);
}

bool Deliver(const std::vector<BYTE>& bytes)
{
    return WriteDatagram(TEXT_SLOT, bytes);
}

bool DeliverText(const std::wstring& text)
{
    return Deliver(RawDatagram(65001, Utf8(text)));
}

std::wstring HistoryPath()
{
    std::wstring path;
    EXPECT_EQ(0u, LocalHistoryPath(&path));
    return path;
}

std::vector<InboxRecord> HistoryRecords()
{
    return StoredHistory();
}

// A history of an earlier version, which the inbox moves over at its start.
void WriteHistory(const std::string& bytes)
{
    ASSERT_TRUE(WriteOldHistory(HistoryPath(), bytes));
}

InboxRecord Stored(WORD minute, const std::wstring& text)
{
    InboxRecord record = {};
    record.arrival = SYSTEMTIME{2026, 12, 6, 11, 9, minute, 0, 0};
    record.readable = true;
    record.text = text;
    record.size = static_cast<DWORD>(Utf8(text).size() + 8);
    return record;
}

class InboxProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        RemoveStoredHistory(HistoryPath());
        RegDeleteKeyW(HKEY_CURRENT_USER, INBOX_SETTINGS_KEY);
    }
};

// ---- the window -------------------------------------------------------------------

TEST_F(InboxProgram, ListsTextsNewestFirstAndShowsTheSelectedOneWhole)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    EXPECT_EQ(0, inbox.Count());

    ASSERT_TRUE(DeliverText(L"First line\nsecond line\n\tthird"));
    ASSERT_TRUE(inbox.WaitForCount(1));
    ASSERT_TRUE(DeliverText(L"Gr\x00FC\x00DF" L"e aus K\x00F6ln \xD83D\xDE00"));
    ASSERT_TRUE(inbox.WaitForCount(2));

    EXPECT_EQ(L"Gr\x00FC\x00DF" L"e aus K\x00F6ln \xD83D\xDE00", inbox.Item(0));
    EXPECT_EQ(L"First line", inbox.Item(1));
    // The day's short date as the user's locale writes it, then the time with seconds.
    wchar_t today[80] = L"";
    ASSERT_LT(0, GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, NULL, NULL, today, 80, NULL));
    const std::wstring time = inbox.Item(0, 0);
    EXPECT_EQ(0u, time.find(std::wstring(today) + L" ")) << time.c_str();
    EXPECT_EQ(2, std::count(time.begin(), time.end(), L':')) << time.c_str();

    // Until a text is picked, the newest is shown whole.
    EXPECT_EQ(L"Gr\x00FC\x00DF" L"e aus K\x00F6ln \xD83D\xDE00", inbox.TextBox());
    // A picked text stays shown as newer ones come.
    ASSERT_TRUE(RemoteSelectItem(inbox.List(), 1));
    EXPECT_TRUE(WaitUntil([&] { return inbox.TextBox() == L"First line\r\nsecond line\r\n\tthird"; }))
        << inbox.TextBox().c_str();
    ASSERT_TRUE(DeliverText(L"third text"));
    ASSERT_TRUE(inbox.WaitForCount(3));
    EXPECT_EQ(L"third text", inbox.Item(0));
    EXPECT_EQ(L"First line\r\nsecond line\r\n\tthird", inbox.TextBox());
    const std::wstring status = RemoteText(inbox.Control(IDC_STATUS));
    EXPECT_EQ(0u, status.find(L"3 texts; history: ")) << status.c_str();
    EXPECT_EQ(0u, inbox.Exit());
}

TEST_F(InboxProgram, ReceivesWhatThePluginSendsFromTheStandInEditor)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();

    ChildProcess editor(L"scrivlet-host.exe");
    ASSERT_TRUE(editor.Start(L"--text \"Sent from the editor \x2713\" --send-to ."));
    EXPECT_EQ(0u, editor.WaitForExit()) << editor.Output();

    ASSERT_TRUE(inbox.WaitForCount(1));
    EXPECT_EQ(L"Sent from the editor \x2713", inbox.Item(0));
    EXPECT_EQ(L"Sent from the editor \x2713", inbox.TextBox());
    EXPECT_EQ(0u, inbox.Exit());
}

TEST_F(InboxProgram, CopiesTheSelectedTextWithTheButtonAndWithCtrlC)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    ASSERT_TRUE(DeliverText(L"copy me\nplease"));
    ASSERT_TRUE(inbox.WaitForCount(1));

    ASSERT_TRUE(EmptyTheClipboard());
    inbox.Press(IDC_COPY);
    EXPECT_TRUE(WaitUntil([] { return ClipboardText() == L"copy me\r\nplease"; })) << ClipboardText().c_str();

    ASSERT_TRUE(EmptyTheClipboard());
    SetForegroundWindow(inbox.window);
    PostMessageW(inbox.List(), WM_SETFOCUS, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == inbox.window; }));
    INPUT keys[4] = {};
    const WORD sequence[4][2] = {{VK_CONTROL, 0}, {'C', 0}, {'C', KEYEVENTF_KEYUP}, {VK_CONTROL, KEYEVENTF_KEYUP}};
    for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = sequence[i][0];
        keys[i].ki.dwFlags = sequence[i][1];
    }
    ASSERT_EQ(4u, SendInput(4, keys, sizeof keys[0]));
    EXPECT_TRUE(WaitUntil([] { return ClipboardText() == L"copy me\r\nplease"; })) << ClipboardText().c_str();
    EXPECT_EQ(0u, inbox.Exit());
}

TEST_F(InboxProgram, DeletesOneTextAndClearsAllFromTheListAndTheHistory)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    for (const wchar_t* text : {L"one", L"two", L"three"}) {
        ASSERT_TRUE(DeliverText(text));
        ASSERT_TRUE(WaitUntil([&] { return inbox.Item(0) == text; }));
    }

    ASSERT_TRUE(RemoteSelectItem(inbox.List(), 1));
    ASSERT_TRUE(WaitUntil([&] { return inbox.TextBox() == L"two"; }));
    inbox.Press(IDC_DELETE);
    ASSERT_TRUE(inbox.WaitForCount(2));
    EXPECT_EQ(L"three", inbox.Item(0));
    EXPECT_EQ(L"one", inbox.Item(1));
    // The history is rewritten on a thread of its own, after the list.
    std::vector<InboxRecord> kept;
    ASSERT_TRUE(WaitUntil([&] { return (kept = HistoryRecords()).size() == 2u; })) << kept.size();
    EXPECT_EQ(L"one", kept[0].text);
    EXPECT_EQ(L"three", kept[1].text);

    inbox.Press(IDC_CLEAR);
    HWND question = NULL;
    ASSERT_TRUE(WaitUntil([&] { return (question = FindMessageBox(INBOX_TITLE)) != NULL; }));
    EXPECT_NE(std::wstring::npos, MessageBoxText(question).find(L"Delete all 2 texts")) << MessageBoxText(question).c_str();
    // A text that arrives while the question is open is not among those deleted.
    ASSERT_TRUE(DeliverText(L"while asked"));
    ASSERT_TRUE(inbox.WaitForCount(3));
    PostMessageW(question, WM_COMMAND, IDYES, 0);
    ASSERT_TRUE(inbox.WaitForCount(1));
    EXPECT_EQ(L"while asked", inbox.Item(0));
    ASSERT_TRUE(WaitUntil([&] { return (kept = HistoryRecords()).size() == 1u; })) << kept.size();
    EXPECT_EQ(L"while asked", kept[0].text);

    ASSERT_TRUE(DeliverText(L"four"));
    ASSERT_TRUE(inbox.WaitForCount(2));
    EXPECT_TRUE(WaitUntil([&] { return HistoryRecords().size() == 2u; })) << HistoryRecords().size();
    EXPECT_EQ(0u, inbox.Exit());
}

TEST_F(InboxProgram, RemembersItsSizeAndPositionAndLaysOutToTheSize)
{
    const RECT wanted = {60, 40, 60 + 700, 40 + 520};
    {
        Inbox inbox;
        ASSERT_TRUE(inbox.Open()) << inbox.Output();
        SetWindowPos(inbox.window, NULL, wanted.left, wanted.top, wanted.right - wanted.left,
                     wanted.bottom - wanted.top, SWP_NOZORDER | SWP_NOACTIVATE);
        RECT text = {};
        ASSERT_TRUE(WaitUntil([&] {
            RECT client = {};
            GetClientRect(inbox.window, &client);
            GetWindowRect(inbox.Control(IDC_TEXT), &text);
            MapWindowPoints(NULL, inbox.window, reinterpret_cast<POINT*>(&text), 2);
            return client.right - text.right == 8 && client.right > 600;
        }));
        RECT clear = {};
        RECT status = {};
        RECT client = {};
        GetClientRect(inbox.window, &client);
        GetWindowRect(inbox.Control(IDC_CLEAR), &clear);
        MapWindowPoints(NULL, inbox.window, reinterpret_cast<POINT*>(&clear), 2);
        GetWindowRect(inbox.Control(IDC_STATUS), &status);
        MapWindowPoints(NULL, inbox.window, reinterpret_cast<POINT*>(&status), 2);
        EXPECT_EQ(client.right - 8, clear.right);
        EXPECT_EQ(client.bottom - 8, status.bottom) << "the status line along the bottom";
        EXPECT_LE(clear.bottom, status.top) << "the buttons above it";
        EXPECT_LT(text.bottom, clear.top);
        EXPECT_EQ(0u, inbox.Exit());
    }
    Inbox again;
    ASSERT_TRUE(again.Open()) << again.Output();
    RECT placed = {};
    GetWindowRect(again.window, &placed);
    EXPECT_EQ(wanted.left, placed.left);
    EXPECT_EQ(wanted.top, placed.top);
    EXPECT_EQ(wanted.right, placed.right);
    EXPECT_EQ(wanted.bottom, placed.bottom);
    EXPECT_EQ(0u, again.Exit());
}

// A placement saved where the title bar cannot be reached (off the top, or
// one pixel on the screen) is not used: the window comes where it can be moved.
TEST_F(InboxProgram, ComesBackOnlyWhereItsTitleBarCanBeReached)
{
    const RECT unreachable[] = {
        {100, -300, 700, 100},                                                     // title above the screen
        {GetSystemMetrics(SM_CXSCREEN) - 1, 100, GetSystemMetrics(SM_CXSCREEN) + 600, 500}, // one pixel on it
    };
    for (const RECT& saved : unreachable) {
        WINDOWPLACEMENT placement = {};
        placement.length = sizeof placement;
        placement.showCmd = SW_SHOWNORMAL;
        placement.rcNormalPosition = saved;
        ASSERT_EQ(ERROR_SUCCESS, WriteRegistryValue(HKEY_CURRENT_USER, INBOX_SETTINGS_KEY, PLACEMENT_VALUE, REG_BINARY,
                                                    &placement, sizeof placement));

        Inbox inbox;
        ASSERT_TRUE(inbox.Open()) << inbox.Output();
        RECT placed = {};
        GetWindowRect(inbox.window, &placed);
        RECT work = {};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        EXPECT_GE(placed.top, work.top) << saved.left << "," << saved.top;
        EXPECT_GE(placed.left, work.left) << saved.left << "," << saved.top;
        EXPECT_LE(placed.left + 100, work.right) << saved.left << "," << saved.top;
        EXPECT_EQ(0u, inbox.Exit());
    }
}

// ---- search -------------------------------------------------------------------------

// A key's or a command's effect is seen within this bound, or not at all: a
// failing step then says which it was within the test's time.
const DWORD KEY_BOUND_MS = 15000;

struct SearchCase {
    const wchar_t* query;
    std::vector<std::wstring> listed; // newest first
    std::vector<std::wstring> marked; // in the newest match's text
};

// Delivered oldest first.
const wchar_t* const kSearchedTexts[] = {
    L"The address is Hauptstra\x00DF" L"e 5, K\x00F6ln",
    L"ADDRESS of the office: see below",
    L"\xFF26\xFF55\xFF4C\xFF4C\xFF57\xFF49\xFF44\xFF54\xFF48 address in \x30AB\x30BF\x30AB\x30CA",
    L"\x041F\x0420\x0418\x0412\x0415\x0422 from Kyiv",
    L"nothing to find here",
};

TEST_F(InboxProgram, SearchListsTheTextsWithEveryWordInAnyCaseAndWidth)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    int count = 0;
    for (const wchar_t* text : kSearchedTexts) {
        ASSERT_TRUE(DeliverText(text));
        ASSERT_TRUE(inbox.WaitForCount(++count));
    }
    const SearchCase cases[] = {
        {L"address", {kSearchedTexts[2], kSearchedTexts[1], kSearchedTexts[0]}, {L"address"}},
        {L"Office ADDRESS", {kSearchedTexts[1]}, {L"ADDRESS", L"office"}}, // any order and case
        {L"fullwidth", {kSearchedTexts[2]}, {L"\xFF26\xFF55\xFF4C\xFF4C\xFF57\xFF49\xFF44\xFF54\xFF48"}},
        {L"\xFF76\xFF80\xFF76\xFF85", {kSearchedTexts[2]}, {L"\x30AB\x30BF\x30AB\x30CA"}}, // half-width katakana
        {L"\x043F\x0440\x0438\x0432\x0435\x0442", {kSearchedTexts[3]}, {L"\x041F\x0420\x0418\x0412\x0415\x0422"}},
        {L"k\x00D6LN hauptstra\x00DF" L"e", {kSearchedTexts[0]}, {L"Hauptstra\x00DF" L"e", L"K\x00F6ln"}},
        {L"address nowhere", {}, {}},
    };
    for (const SearchCase& c : cases) {
        ASSERT_TRUE(inbox.Search(c.query)) << c.query;
        EXPECT_TRUE(WaitUntil([&] { return inbox.Items() == c.listed; })) << c.query << ": " << inbox.Count();
        const std::wstring matches = std::to_wstring(c.listed.size()) + L" of 5 texts match";
        EXPECT_EQ(0u, inbox.Status().find(matches)) << c.query << ": " << inbox.Status().c_str();
        EXPECT_EQ(c.listed.empty() ? L"" : c.listed[0], inbox.TextBox()) << c.query;
        EXPECT_EQ(c.marked, inbox.Marks()) << c.query;
    }
    // A blank search lists them all again.
    ASSERT_TRUE(inbox.Search(L"  "));
    EXPECT_TRUE(inbox.WaitForCount(5));
    EXPECT_EQ(0u, inbox.Status().find(L"5 texts; history: ")) << inbox.Status().c_str();
    EXPECT_EQ(0u, inbox.Exit());
}

// Every match of every word is marked in the text shown, on every line, and
// the first is scrolled into view; Copy takes the text without its marks.
TEST_F(InboxProgram, MarksEveryMatchOfEveryWordInTheTextShown)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    // Shown as it came, never read as formatting.
    const wchar_t* const literal[] = {
        L"{\\rtf1\\ansi {\\b not bold}}",
        L"a\\par b} {\\b c\\u65?\\'41\\uc0\\u66 \\\\ d{\\*\\x}\r\n",
        L"tab\there \xD83D\xDC4D \x4F60\x597D \x00E9\r\n\r\n{\\highlight2 x}",
    };
    for (const wchar_t* text : literal) {
        ASSERT_TRUE(DeliverText(text));
        ASSERT_TRUE(WaitUntil([&] { return inbox.TextBox() == text; }, KEY_BOUND_MS)) << inbox.TextBox();
    }
    const int literals = static_cast<int>(sizeof literal / sizeof literal[0]);

    std::wstring text;
    for (int line = 1; line <= 24; ++line) // within the 423 bytes of a text
        text += L"line " + std::to_wstring(line) + L"\n";
    const size_t first = text.size();
    text += L"Red first,\nthen BLUE and red again; blueberry and a redblue.\nred";
    ASSERT_TRUE(DeliverText(text));
    ASSERT_TRUE(inbox.WaitForCount(literals + 1));
    ASSERT_TRUE(inbox.Search(L"blue red"));
    ASSERT_TRUE(WaitUntil([&] { return inbox.Count() == 1; }, KEY_BOUND_MS)) << inbox.Status().c_str();

    // The caret is at the first mark, and its line is in view (the box
    // counts each line break as one character, as the text sent has it).
    HWND box = inbox.Control(IDC_TEXT);
    const CHARRANGE caret = inbox.BoxSelection();
    EXPECT_EQ(static_cast<LONG>(first), caret.cpMin);
    EXPECT_EQ(static_cast<LONG>(first), caret.cpMax);
    DWORD_PTR markLine = 0;
    DWORD_PTR topLine = 0;
    DWORD_PTR bottomLine = 0;
    ASSERT_TRUE(SendMessageTimeoutW(box, EM_EXLINEFROMCHAR, 0, static_cast<LPARAM>(first), SMTO_ABORTIFHUNG,
                                    REMOTE_SEND_BOUND_MS, &markLine));
    ASSERT_TRUE(SendMessageTimeoutW(box, EM_GETFIRSTVISIBLELINE, 0, 0, SMTO_ABORTIFHUNG, REMOTE_SEND_BOUND_MS, &topLine));
    RECT client = {};
    GetClientRect(box, &client);
    POINTL bottom = {1, client.bottom - 2};
    LRESULT bottomChar = 0;
    ASSERT_TRUE(RemoteExchange(box, EM_CHARFROMPOS, 0, &bottom, sizeof bottom, &bottomChar));
    ASSERT_TRUE(SendMessageTimeoutW(box, EM_EXLINEFROMCHAR, 0, bottomChar, SMTO_ABORTIFHUNG, REMOTE_SEND_BOUND_MS,
                                    &bottomLine));
    EXPECT_GT(topLine, 0u);
    EXPECT_LE(topLine, markLine);
    EXPECT_LE(markLine, bottomLine);

    // Both words, in any case, inside other words too; one that joins both is one mark.
    EXPECT_EQ((std::vector<std::wstring>{L"Red", L"BLUE", L"red", L"blue", L"redblue", L"red"}), inbox.Marks());

    // All of the box copied: the text with its line breaks, and nothing of the marks.
    ASSERT_TRUE(inbox.InFront());
    PostMessageW(inbox.window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(box), TRUE);
    ASSERT_TRUE(WaitUntil([&] { return inbox.Focused() == box; }, KEY_BOUND_MS));
    ASSERT_TRUE(EmptyTheClipboard());
    ASSERT_TRUE(PressKeys({VK_CONTROL, 'A'}));
    ASSERT_TRUE(WaitUntil([&] { return inbox.BoxSelection().cpMax > static_cast<LONG>(first); }, KEY_BOUND_MS));
    ASSERT_TRUE(PressKeys({VK_CONTROL, 'C'}));
    std::wstring withBreaks;
    for (wchar_t c : text)
        withBreaks += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
    EXPECT_TRUE(WaitUntil([&] { return inbox.Status().find(L"Copied") != std::wstring::npos; }, KEY_BOUND_MS))
        << inbox.Status().c_str();
    EXPECT_EQ(withBreaks, ClipboardText());
    EXPECT_FALSE(IsClipboardFormatAvailable(RegisterClipboardFormatW(L"Rich Text Format")));

    // Another search marks only its own words; none marks nothing.
    ASSERT_TRUE(inbox.Search(L"berry"));
    EXPECT_EQ((std::vector<std::wstring>{L"berry"}), inbox.Marks());
    ASSERT_TRUE(inbox.Search(L""));
    ASSERT_TRUE(inbox.WaitForCount(literals + 1));
    EXPECT_TRUE(inbox.Marks().empty());
    EXPECT_EQ(0u, inbox.Exit());
}

// Arrivals, Copy, Delete and the notification, while a search shows a part of the texts.
TEST_F(InboxProgram, ArrivalsAndCommandsWorkOnWhatTheSearchShows)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    for (const wchar_t* text : {L"red one", L"blue one", L"red two", L"blue two"}) {
        ASSERT_TRUE(DeliverText(text));
        ASSERT_TRUE(WaitUntil([&] { return inbox.Item(0) == text; }, KEY_BOUND_MS));
    }
    ASSERT_TRUE(inbox.Search(L"red"));
    ASSERT_TRUE(WaitUntil([&] { return inbox.Items() == std::vector<std::wstring>{L"red two", L"red one"}; }, KEY_BOUND_MS));
    ASSERT_TRUE(RemoteSelectItem(inbox.List(), 1));
    ASSERT_TRUE(WaitUntil([&] { return inbox.TextBox() == L"red one"; }, KEY_BOUND_MS));

    // One that does not match leaves the view as it was; one that matches comes first.
    ASSERT_TRUE(DeliverText(L"green"));
    ASSERT_TRUE(WaitUntil([&] { return inbox.Status().find(L"2 of 5 texts match") == 0; }, KEY_BOUND_MS)) << inbox.Status().c_str();
    EXPECT_EQ(2, inbox.Count());
    ASSERT_TRUE(DeliverText(L"red three"));
    ASSERT_TRUE(WaitUntil([&] { return inbox.Count() == 3; }, KEY_BOUND_MS));
    EXPECT_EQ(L"red three", inbox.Item(0));
    EXPECT_EQ(L"red one", inbox.TextBox()) << "the picked text stays shown";

    ASSERT_TRUE(EmptyTheClipboard());
    inbox.Press(IDC_COPY);
    // Read once the inbox says it copied: a read meanwhile would hold the clipboard.
    EXPECT_TRUE(WaitUntil([&] { return inbox.Status().find(L"Copied") != std::wstring::npos; }, KEY_BOUND_MS))
        << inbox.Status().c_str();
    EXPECT_EQ(L"red one", ClipboardText());

    inbox.Press(IDC_DELETE);
    ASSERT_TRUE(inbox.WaitForCount(2));
    EXPECT_EQ((std::vector<std::wstring>{L"red three", L"red two"}), inbox.Items());
    EXPECT_EQ(L"red two", inbox.TextBox());
    // The history is rewritten on a thread of its own, after the list.
    const std::vector<std::wstring> left = {L"blue one", L"red two", L"blue two", L"green", L"red three"};
    std::vector<std::wstring> kept;
    EXPECT_TRUE(WaitUntil([&] {
        kept.clear();
        for (const InboxRecord& record : HistoryRecords())
            kept.push_back(record.text);
        return kept == left;
    })) << kept.size();

    // The notification told of the newest text: clicking it shows all again.
    PostMessageW(inbox.window, WM_APP_TRAY, 1, NIN_BALLOONUSERCLICK);
    EXPECT_TRUE(inbox.WaitForCount(5));
    EXPECT_EQ(L"", RemoteText(inbox.Control(IDC_SEARCH)));
    EXPECT_EQ(L"red three", inbox.Item(0));
    EXPECT_EQ(0u, inbox.Exit());
}

// ---- keyboard and screen readers ------------------------------------------------------

TEST_F(InboxProgram, TabGoesThroughEveryControlInReadingOrderAndEscHasOneRule)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    ASSERT_TRUE(DeliverText(L"a text\nof two lines"));
    ASSERT_TRUE(inbox.WaitForCount(1));
    ASSERT_TRUE(inbox.InFront());

    const int order[] = {IDC_SEARCH, IDC_LIST, IDC_TEXT, IDC_COPY, IDC_DELETE, IDC_CLEAR};
    const int count = sizeof order / sizeof order[0];
    ASSERT_TRUE(PressKeys({VK_CONTROL, 'F'}));
    ASSERT_TRUE(WaitUntil([&] { return inbox.Focused() == inbox.Control(IDC_SEARCH); }, KEY_BOUND_MS));
    for (int k = 1; k <= count; ++k) {
        ASSERT_TRUE(PressKeys({VK_TAB}));
        EXPECT_TRUE(WaitUntil([&] { return inbox.Focused() == inbox.Control(order[k % count]); }, KEY_BOUND_MS))
            << "Tab to control " << order[k % count];
    }
    for (int k = count - 1; k >= 0; --k) {
        ASSERT_TRUE(PressKeys({VK_SHIFT, VK_TAB}));
        EXPECT_TRUE(WaitUntil([&] { return inbox.Focused() == inbox.Control(order[k]); }, KEY_BOUND_MS))
            << "Shift+Tab to control " << order[k];
    }
    // Each label's mnemonic reaches the control it names; F3 the search box.
    const struct {
        WORD key;
        int control;
    } mnemonics[] = {{'T', IDC_LIST}, {'X', IDC_TEXT}, {'S', IDC_SEARCH}};
    for (const auto& m : mnemonics) {
        ASSERT_TRUE(PressKeys({VK_MENU, m.key}));
        EXPECT_TRUE(WaitUntil([&] { return inbox.Focused() == inbox.Control(m.control); }, KEY_BOUND_MS)) << "Alt+" << char(m.key);
    }
    ASSERT_TRUE(PressKeys({VK_TAB}));
    ASSERT_TRUE(WaitUntil([&] { return inbox.Focused() == inbox.List(); }, KEY_BOUND_MS));
    ASSERT_TRUE(PressKeys({VK_F3}));
    EXPECT_TRUE(WaitUntil([&] { return inbox.Focused() == inbox.Control(IDC_SEARCH); }, KEY_BOUND_MS));

    // Esc in a search box with text clears it; from there, or any control, it puts the window away.
    ASSERT_TRUE(PressKeys({'Z'}));
    ASSERT_TRUE(WaitUntil([&] { return inbox.Count() == 0; }, KEY_BOUND_MS));
    ASSERT_TRUE(PressKeys({VK_ESCAPE}));
    EXPECT_TRUE(inbox.WaitForCount(1));
    EXPECT_EQ(L"", RemoteText(inbox.Control(IDC_SEARCH)));
    EXPECT_TRUE(IsWindowVisible(inbox.window));
    for (int control : {IDC_SEARCH, IDC_TEXT}) {
        ASSERT_TRUE(inbox.InFront());
        PostMessageW(inbox.window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(inbox.Control(control)), TRUE);
        ASSERT_TRUE(WaitUntil([&] { return inbox.Focused() == inbox.Control(control); }, KEY_BOUND_MS));
        ASSERT_TRUE(PressKeys({VK_ESCAPE}));
        EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(inbox.window); }, KEY_BOUND_MS)) << "Esc from control " << control;
        PostMessageW(inbox.window, WM_APP_OPEN, 0, 0);
        ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(inbox.window) != FALSE; }, KEY_BOUND_MS));
    }
    EXPECT_EQ(0u, inbox.Exit());
}

// What a screen reader says for each control: the name it finds for it, which
// for a control without a caption is the label just before it (the list view
// names itself so on Windows; Wine's accessibility layer gives no names to
// list views, so there the label is checked).
TEST_F(InboxProgram, EveryControlAScreenReaderReachesHasAName)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    const struct {
        int control;
        int label;                // 0: its own caption names it
        const wchar_t* labelText;
        const wchar_t* name;      // what oleacc reports; NULL: not asked
    } named[] = {
        {IDC_SEARCH, IDC_SEARCH_LABEL, L"&Search", L"Search"},
        {IDC_LIST, IDC_LIST_LABEL, L"&Texts", NULL},
        {IDC_TEXT, IDC_TEXT_LABEL, L"Te&xt", L"Text"},
        {IDC_REPLY, 0, NULL, L"Reply"},
        {IDC_COPY, 0, NULL, L"Copy"},
        {IDC_DELETE, 0, NULL, L"Delete"},
        {IDC_CLEAR, 0, NULL, L"Clear all"},
    };
    ASSERT_TRUE(SUCCEEDED(CoInitialize(NULL)));
    for (const auto& n : named) {
        if (n.label) {
            EXPECT_EQ(inbox.Control(n.label), GetWindow(inbox.Control(n.control), GW_HWNDPREV)) << n.control;
            EXPECT_EQ(n.labelText, RemoteText(inbox.Control(n.label))) << n.control;
        }
        if (!n.name)
            continue;
        IAccessible* accessible = NULL;
        ASSERT_EQ(S_OK, AccessibleObjectFromWindow(inbox.Control(n.control), static_cast<DWORD>(OBJID_CLIENT),
                                                   IID_IAccessible, reinterpret_cast<void**>(&accessible)));
        VARIANT self;
        VariantInit(&self);
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = NULL;
        EXPECT_EQ(S_OK, accessible->get_accName(self, &name)) << n.control;
        EXPECT_EQ(n.name, std::wstring(name ? name : L"")) << n.control;
        SysFreeString(name);
        accessible->Release();
    }
    CoUninitialize();
    EXPECT_EQ(0u, inbox.Exit());
}

// ---- the history ----------------------------------------------------------------

TEST_F(InboxProgram, KeepsItsHistoryAcrossAnExitAndAKill)
{
    {
        Inbox inbox;
        ASSERT_TRUE(inbox.Open()) << inbox.Output();
        ASSERT_TRUE(DeliverText(L"before the exit"));
        ASSERT_TRUE(inbox.WaitForCount(1));
        EXPECT_EQ(0u, inbox.Exit());
    }
    {
        Inbox inbox;
        ASSERT_TRUE(inbox.Open()) << inbox.Output();
        ASSERT_TRUE(inbox.WaitForCount(1));
        ASSERT_TRUE(DeliverText(L"before the kill"));
        ASSERT_TRUE(inbox.WaitForCount(2));
        // Killed once it has shown it: the destructor ends the process.
    }
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    ASSERT_TRUE(inbox.WaitForCount(2));
    EXPECT_EQ(L"before the kill", inbox.Item(0));
    EXPECT_EQ(L"before the exit", inbox.Item(1));
    const std::vector<InboxRecord> records = HistoryRecords();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(L"before the exit", records[0].text);
    EXPECT_EQ(0u, inbox.Exit());
}

TEST_F(InboxProgram, StartsWithADamagedHistoryAndKeepsTheFile)
{
    const std::string damaged = FormatHistoryRecord(Stored(1, L"good one")) + std::string("\xFF\xFE\x00garbage\r\n", 11)
        + "--- 2026-12-06 11:09:02.000 | 9 bytes | 5 lines\r\n  too few\r\n\r\n"
        + FormatHistoryRecord(Stored(3, L"good two")) + "--- 2026-12-06 11:09:04.000 | 9 bytes | 1 line\r\n  cut of";
    WriteHistory(damaged);

    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    ASSERT_TRUE(inbox.WaitForCount(2));
    EXPECT_EQ(L"good two", inbox.Item(0));
    EXPECT_EQ(L"good one", inbox.Item(1));

    ASSERT_TRUE(DeliverText(L"after the damage"));
    ASSERT_TRUE(inbox.WaitForCount(3));
    EXPECT_EQ(0u, inbox.Exit());

    EXPECT_EQ(damaged, ReadWholeFile(OldHistoryPath(HistoryPath()) + IMPORTED_SUFFIX))
        << "the damaged file is kept as it was, beside the database it moved into";
    const std::vector<InboxRecord> records = HistoryRecords();
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(L"after the damage", records[2].text);
}

// A history that a newer inbox wrote is neither taken for damage nor
// changed: the inbox says so and keeps the texts in a history beside it.
TEST_F(InboxProgram, LeavesANewerHistoryAsItIsAndSaysWhereTextsAreKept)
{
    {
        HistoryStore newer;
        HistoryOpening opening = {};
        ASSERT_EQ(0u, newer.Open(HistoryPath(), &opening));
        std::vector<KeptRecord> kept;
        newer.Add({Stored(1, L"kept by a newer inbox")}, &kept);
    }
    ASSERT_TRUE(RunOnHistory(HistoryPath(), "PRAGMA user_version = 99"));
    const std::string bytes = ReadWholeFile(HistoryPath());
    const std::wstring beside = SideHistoryPath(HistoryPath());

    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    EXPECT_TRUE(WaitUntil([&] { return inbox.Status().find(L"newer version") != std::wstring::npos; }))
        << inbox.Status().c_str();
    EXPECT_NE(std::wstring::npos, inbox.Status().find(beside)) << inbox.Status().c_str();
    ASSERT_TRUE(DeliverText(L"kept beside"));
    ASSERT_TRUE(inbox.WaitForCount(1));
    EXPECT_EQ(L"kept beside", inbox.Item(0));
    EXPECT_EQ(0u, inbox.Exit());

    EXPECT_TRUE(bytes == ReadWholeFile(HistoryPath())) << "byte for byte as it was";
    const std::vector<KeptRecord> kept = StoredRecords(beside);
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(L"kept beside", kept[0].record.text);
}

TEST_F(InboxProgram, ListsEveryTextTheHistoryKeeps)
{
    std::string history;
    for (int i = 1; i <= 1005; ++i)
        history += FormatHistoryRecord(Stored(static_cast<WORD>(i % 60), L"stored " + std::to_wstring(i)));
    WriteHistory(history);

    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    ASSERT_TRUE(inbox.WaitForCount(1005));
    EXPECT_EQ(L"stored 1005", inbox.Item(0));
    EXPECT_EQ(L"stored 1", inbox.Item(1004));
    EXPECT_EQ(0u, inbox.Exit());
}

TEST_F(InboxProgram, ShowsTheSameTextsAfterARestart)
{
    const std::wstring texts[] = {
        L"\x202Etxt.exe",          // shown as its code
        L"[U+202E]txt.exe",         // the same, written out
        L"over\rwrite",            // a lone CR
        L"one\ntwo\r\nthree\n",   // breaks of both kinds
        L"\x1B[1m and \x241B[1m",   // escape and its picture
    };
    std::vector<std::wstring> items;
    std::vector<std::wstring> shown;
    {
        Inbox inbox;
        ASSERT_TRUE(inbox.Open()) << inbox.Output();
        int count = 0;
        for (const std::wstring& text : texts) {
            ASSERT_TRUE(DeliverText(text));
            ASSERT_TRUE(inbox.WaitForCount(++count));
        }
        for (int k = 0; k < count; ++k) {
            items.push_back(inbox.Item(k));
            ASSERT_TRUE(RemoteSelectItem(inbox.List(), k));
            ASSERT_TRUE(WaitUntil([&] { return inbox.TextBox() == FullText(Stored(0, texts[count - 1 - k])); }))
                << k << ": " << inbox.TextBox().c_str();
            shown.push_back(inbox.TextBox());
        }
        EXPECT_EQ(0u, inbox.Exit());
    }
    const std::vector<InboxRecord> recorded = HistoryRecords();
    ASSERT_EQ(5u, recorded.size());
    for (size_t k = 0; k < recorded.size(); ++k)
        EXPECT_EQ(texts[k], recorded[k].text) << "kept as it arrived: " << k;

    Inbox again;
    ASSERT_TRUE(again.Open()) << again.Output();
    ASSERT_TRUE(again.WaitForCount(5));
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(items[k], again.Item(k)) << k;
        ASSERT_TRUE(RemoteSelectItem(again.List(), k));
        EXPECT_TRUE(WaitUntil([&] { return again.TextBox() == shown[k]; })) << k << ": " << again.TextBox().c_str();
    }
    EXPECT_EQ(0u, again.Exit());
}

// Another program (a backup, a virus scanner) holds the history and lets
// nobody write to it: texts go on arriving, visibly not yet recorded, and are
// written once it lets go.
TEST_F(InboxProgram, KeepsTextsThatCannotBeRecordedYetAndRecordsThemLater)
{
    WriteHistory(FormatHistoryRecord(Stored(1, L"from before")));
    {
        HistoryStore earlier;
        HistoryOpening opening = {};
        ASSERT_EQ(0u, earlier.Open(HistoryPath(), &opening));
        size_t imported = 0;
        ASSERT_EQ(0u, MoveOldHistoryOver(&earlier, &imported));
        ASSERT_EQ(1u, StoredRecords(HistoryPath()).size());
    }
    HeldHistory holder(HistoryPath());
    ASSERT_TRUE(holder.Held());

    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    ASSERT_TRUE(inbox.WaitForCount(1)) << "what can be read is listed";
    EXPECT_EQ(L"from before", inbox.Item(0));
    ASSERT_TRUE(DeliverText(L"while held"));
    ASSERT_TRUE(inbox.WaitForCount(2));
    EXPECT_NE(std::wstring::npos, inbox.Item(0, 0).find(L"not yet in the history")) << inbox.Item(0, 0).c_str();
    EXPECT_EQ(std::wstring::npos, inbox.Item(1, 0).find(L"not yet")) << inbox.Item(1, 0).c_str();
    std::wstring status = RemoteText(inbox.Control(IDC_STATUS));
    EXPECT_NE(std::wstring::npos, status.find(L"1 text not yet in the history")) << status.c_str();
    EXPECT_EQ(std::wstring::npos, status.find(L"invalid")) << "the real cause, not a dead handle: " << status.c_str();
    // An action's result does not hide that texts are not recorded.
    inbox.Press(IDC_COPY);
    EXPECT_TRUE(WaitUntil([&] { return RemoteText(inbox.Control(IDC_STATUS)).find(L"Copied") != std::wstring::npos; }));
    status = RemoteText(inbox.Control(IDC_STATUS));
    EXPECT_NE(std::wstring::npos, status.find(L"not yet in the history")) << status.c_str();

    holder.LetGo();
    ASSERT_TRUE(WaitUntil([&] { return inbox.Item(0, 0).find(L"not yet") == std::wstring::npos; }))
        << inbox.Item(0, 0).c_str() << "; " << inbox.Status().c_str();
    EXPECT_TRUE(WaitUntil([&] {
        return RemoteText(inbox.Control(IDC_STATUS)).find(L"2 texts; history: ") == 0;
    })) << RemoteText(inbox.Control(IDC_STATUS)).c_str();
    const std::vector<InboxRecord> records = HistoryRecords();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(L"while held", records[1].text);
    EXPECT_EQ(0u, inbox.Exit());
}

// ---- one inbox per computer --------------------------------------------------------

// Closes the running inbox's window and starts another: it shows the running
// one's window again and ends.
void ExpectASecondStartToBringItBack(const Inbox& inbox)
{
    PostMessageW(inbox.window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(inbox.window); }));
    ChildProcess second(L"scrivlet-inbox.exe");
    ASSERT_TRUE(second.Start(L""));
    EXPECT_EQ(0u, second.WaitForExit());
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(inbox.window) != FALSE; }));
    EXPECT_EQ(inbox.window, FindWindowW(INBOX_WINDOW_CLASS, NULL)) << "one inbox window only";
}

TEST_F(InboxProgram, ASecondStartBringsTheRunningOneToTheFront)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    ASSERT_NO_FATAL_FAILURE(ExpectASecondStartToBringItBack(inbox));
    EXPECT_EQ(0u, inbox.Exit());
}

// An inbox that holds the session's claim but shows no window (still
// starting, or stuck) cannot be brought to the front: a second start says so.
TEST_F(InboxProgram, ASecondStartSaysSoWhenTheRunningOneDoesNotAnswer)
{
    HANDLE claim = CreateMutexW(NULL, FALSE, INBOX_MUTEX);
    ASSERT_NE(static_cast<HANDLE>(NULL), claim);

    ChildProcess second(L"scrivlet-inbox.exe");
    ASSERT_TRUE(second.Start(L""));
    HWND box = NULL;
    std::wstring said;
    EXPECT_TRUE(WaitUntil([&] {
        box = FindMessageBox(INBOX_TITLE);
        said = box ? MessageBoxText(box) : L"";
        return !said.empty();
    }));
    EXPECT_NE(std::wstring::npos, said.find(L"already running in this session, but its window does not answer"))
        << said.c_str();
    if (box)
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(3u, second.WaitForExit());
    CloseHandle(claim);
}

// Another program serves the mailslot (another user's inbox, scrivlet-listen):
// the inbox starts all the same, without a box, and says so; its history can
// be read and searched, a second start still brings it to the front, and it
// takes the mailslot over once the other lets go. What was sent meanwhile was
// the other's.
TEST_F(InboxProgram, WaitsWhileAnotherProgramServesTheMailslotAndTakesItOver)
{
    WriteHistory(FormatHistoryRecord(Stored(1, L"from before")) + FormatHistoryRecord(Stored(2, L"another one")));
    HANDLE other = CreateMailslotW(TEXT_SLOT, 0, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, other) << GetLastError();

    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    const std::wstring elsewhere = L"Texts to this computer are received elsewhere, in another user's session or by "
                                   L"another program; this inbox takes over once that ends. ";
    EXPECT_TRUE(WaitUntil([&] { return inbox.Status().find(elsewhere) == 0; })) << inbox.Status().c_str();
    EXPECT_EQ(NULL, FindDialogOfProcess(inbox.window));
    ASSERT_TRUE(inbox.WaitForCount(2));
    ASSERT_TRUE(inbox.Search(L"another"));
    ASSERT_TRUE(inbox.WaitForCount(1));
    EXPECT_EQ(L"another one", inbox.Item(0));
    EXPECT_EQ(L"another one", inbox.TextBox());

    ASSERT_NO_FATAL_FAILURE(ExpectASecondStartToBringItBack(inbox));

    ASSERT_TRUE(DeliverText(L"for the other program"));
    CloseHandle(other);
    EXPECT_TRUE(WaitUntil([&] { return inbox.Status().find(L"received elsewhere") == std::wstring::npos; }))
        << inbox.Status().c_str();
    ASSERT_TRUE(inbox.Search(L""));
    ASSERT_TRUE(DeliverText(L"taken over"));
    ASSERT_TRUE(inbox.WaitForCount(3));
    EXPECT_EQ(L"taken over", inbox.Item(0));
    EXPECT_EQ(L"another one", inbox.Item(1));
    EXPECT_EQ(3u, HistoryRecords().size());
    EXPECT_EQ(NULL, FindDialogOfProcess(inbox.window));
    EXPECT_EQ(0u, inbox.Exit());
}

// ---- in the notification area -----------------------------------------------------

TEST_F(InboxProgram, ClosedItKeepsReceivingAndTheNotificationOpensIt)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    PostMessageW(inbox.window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(inbox.window); }));

    ASSERT_TRUE(DeliverText(L"while closed"));
    ASSERT_TRUE(DeliverText(L"and another"));
    ASSERT_TRUE(WaitUntil([&] { return inbox.Title() == L"Scrivlet Inbox (2 new)"; })) << inbox.Title().c_str();
    EXPECT_EQ(2u, HistoryRecords().size());

    // What the shell sends when the notification is clicked.
    PostMessageW(inbox.window, WM_APP_TRAY, 1, NIN_BALLOONUSERCLICK);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(inbox.window) != FALSE; }));
    EXPECT_TRUE(WaitUntil([&] { return inbox.Title() == L"Scrivlet Inbox"; })) << inbox.Title().c_str();
    EXPECT_EQ(2, inbox.Count());
    EXPECT_EQ(L"and another", inbox.Item(0));

    // Open and Exit from the icon's menu: their mnemonics while the menu is open.
    auto shownMenu = [] {
        HWND menu = FindWindowW(L"#32768", NULL);
        return menu && IsWindowVisible(menu) ? menu : NULL;
    };
    auto chooseFromIconMenu = [&](wchar_t mnemonic) {
        PostMessageW(inbox.window, WM_APP_TRAY, 1, WM_RBUTTONUP);
        HWND menu = NULL;
        if (!WaitUntil([&] { return (menu = shownMenu()) != NULL; }))
            return false;
        PostMessageW(menu, WM_CHAR, mnemonic, 0);
        return true;
    };
    PostMessageW(inbox.window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(inbox.window); }));
    ASSERT_TRUE(chooseFromIconMenu('o'));
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(inbox.window) != FALSE; }));
    ASSERT_TRUE(WaitUntil([&] { return shownMenu() == NULL; }));
    ASSERT_TRUE(chooseFromIconMenu('x'));
    EXPECT_EQ(0u, inbox.WaitForExit());
}

TEST_F(InboxProgram, StartWhenISignInTurnsThisUsersStartOnAndOff)
{
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, SIGN_IN_RUN_KEY, SIGN_IN_VALUE);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, SIGN_IN_RUN_KEY, SIGN_IN_VALUE);
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    auto userValue = [] {
        wchar_t command[MAX_PATH + 4] = L"";
        DWORD size = sizeof command;
        const LONG read = RegGetValueW(HKEY_CURRENT_USER, SIGN_IN_RUN_KEY, SIGN_IN_VALUE, RRF_RT_REG_SZ, NULL, command,
                                       &size);
        return read == ERROR_SUCCESS ? std::wstring(command) : std::wstring();
    };
    PostMessageW(inbox.window, WM_COMMAND, ID_SIGN_IN_START, 0);
    ASSERT_TRUE(WaitUntil([&] { return !userValue().empty(); }));
    EXPECT_EQ(L'"', userValue()[0]) << userValue().c_str();
    EXPECT_NE(std::wstring::npos, userValue().find(L"scrivlet-inbox.exe\"")) << userValue().c_str();
    EXPECT_EQ(SIGN_IN_START_THIS_USER, QuerySignInStart());
    PostMessageW(inbox.window, WM_COMMAND, ID_SIGN_IN_START, 0);
    ASSERT_TRUE(WaitUntil([&] { return userValue().empty(); }));
    EXPECT_EQ(SIGN_IN_START_OFF, QuerySignInStart());
    EXPECT_EQ(0u, inbox.Exit());
}

// Newer Windows can turn remote mailslots off by policy: then the window
// says that texts from other computers cannot arrive.
TEST_F(InboxProgram, SaysSoWhenAPolicyTurnsRemoteMailslotsOff)
{
    ASSERT_EQ(ERROR_SUCCESS, WriteRegistryDword(HKEY_LOCAL_MACHINE, RECEIVING_POLICY_KEY, MAILSLOT_POLICY_VALUE, 0));
    {
        Inbox inbox;
        ASSERT_TRUE(inbox.Open()) << inbox.Output();
        HWND notice = inbox.Control(IDC_NOTICE);
        EXPECT_TRUE(IsWindowVisible(notice));
        EXPECT_EQ(MailslotPolicyNotice(ReadMailslotPolicy()), RemoteText(notice));
        EXPECT_FALSE(RemoteText(notice).empty());
        RECT noticeRect = {};
        RECT textRect = {};
        GetWindowRect(notice, &noticeRect);
        GetWindowRect(inbox.Control(IDC_TEXT), &textRect);
        EXPECT_LE(textRect.bottom, noticeRect.top) << "the notice takes its own place";
        EXPECT_EQ(0u, inbox.Exit());
    }
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, RECEIVING_POLICY_KEY, MAILSLOT_POLICY_VALUE);
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    EXPECT_FALSE(IsWindowVisible(inbox.Control(IDC_NOTICE)));
    EXPECT_EQ(0u, inbox.Exit());
}

// ---- what anyone on the network can send ------------------------------------------

struct BadDatagramCase {
    const char* name;
    std::vector<BYTE> bytes;
    const wchar_t* listed;
};

const BadDatagramCase kBadDatagrams[] = {
    {"TooShort", {1, 2, 3}, L"Unreadable, 3 bytes: too short for a text message (at least 8 bytes)"},
    {"OtherCodePage", RawDatagram(1252, "caf\xE9"), L"Unreadable, 12 bytes: code page 1252, not UTF-8 (65001)"},
    {"InvalidUtf8", RawDatagram(65001, "ok \xC0\xAF"), L"Unreadable, 13 bytes: the text is not valid UTF-8"},
    {"TooLarge", RawDatagram(65001, std::string(2000, 'a')),
     L"Unreadable, 2008 bytes: larger than any text Scrivlet sends (at most 431 bytes)"},
    {"ForgedHeading", RawDatagram(65001, "\r\n\x1B[1mURGENT\x7F \xE2\x80\xAEtxt.exe"),
     L"\x241B[1mURGENT\x2421 [U+202E]txt.exe"},
};

TEST_F(InboxProgram, ListsBadDatagramsAsUnreadableAndShowsControlsAsSymbols)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    int count = 0;
    for (const BadDatagramCase& bad : kBadDatagrams) {
        ASSERT_TRUE(Deliver(bad.bytes)) << bad.name;
        ASSERT_TRUE(inbox.WaitForCount(++count)) << bad.name;
        EXPECT_EQ(bad.listed, inbox.Item(0)) << bad.name << ": " << inbox.Item(0).c_str();
    }
    // The heading a text tried to forge is shown as the symbols it is made of.
    ASSERT_TRUE(RemoteSelectItem(inbox.List(), 0));
    EXPECT_TRUE(WaitUntil([&] { return inbox.TextBox() == L"\r\n\x241B[1mURGENT\x2421 [U+202E]txt.exe"; }))
        << inbox.TextBox().c_str();
    EXPECT_EQ(static_cast<size_t>(count), HistoryRecords().size());
    ASSERT_TRUE(DeliverText(L"still fine"));
    ASSERT_TRUE(inbox.WaitForCount(count + 1));
    EXPECT_EQ(0u, inbox.Exit());
}

TEST(ListenTool, ShowsTheSameAsTheInbox)
{
    ChildProcess receiver(L"scrivlet-listen.exe");
    ASSERT_TRUE(receiver.Start(L"--count 5 --timeout 30"));
    ASSERT_TRUE(receiver.WaitUntilMailslotServed(TEXT_SLOT)) << receiver.Output();
    for (const BadDatagramCase& bad : kBadDatagrams)
        ASSERT_TRUE(Deliver(bad.bytes)) << bad.name;
    EXPECT_EQ(0u, receiver.WaitForExit()) << receiver.Output();
    const std::string output = receiver.Output();
    EXPECT_NE(std::string::npos, output.find("3 bytes: too short for a text message (at least 8 bytes)")) << output;
    EXPECT_NE(std::string::npos, output.find("2008 bytes: larger than any text Scrivlet sends")) << output;
    EXPECT_NE(std::string::npos, output.find("the text is not valid UTF-8, so it is not shown")) << output;
    EXPECT_NE(std::string::npos, output.find(Utf8(L"\x241B[1mURGENT\x2421 [U+202E]txt.exe"))) << output;
    EXPECT_EQ(std::string::npos, output.find("\x1B")) << "no raw escape character reaches the console";
    EXPECT_EQ(std::string::npos, output.find("\xE2\x80\xAE")) << "no direction override reaches the console";
}

TEST_F(InboxProgram, AnEmptyDatagramDoesNotStopReceiving)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    HANDLE slot = CreateFileW(TEXT_SLOT, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, slot);
    const BYTE nothing[1] = {};
    DWORD written = 0;
    WriteFile(slot, nothing, 0, &written, NULL);
    CloseHandle(slot);
    ASSERT_TRUE(DeliverText(L"after the empty one"));
    ASSERT_TRUE(WaitUntil([&] { return inbox.Count() > 0 && inbox.Item(0) == L"after the empty one"; }))
        << inbox.Count();
    ASSERT_TRUE(DeliverText(L"and later"));
    ASSERT_TRUE(WaitUntil([&] { return inbox.Item(0) == L"and later"; }));
    const std::wstring status = RemoteText(inbox.Control(IDC_STATUS));
    EXPECT_EQ(std::wstring::npos, status.find(L"Receiving has stopped")) << status.c_str();
    EXPECT_EQ(0u, inbox.Exit());
}

// ---- a flood ----------------------------------------------------------------------------

// A tenth of the benchmark's flood (which measures it): still many batches
// for the receiving thread and for the window.
const int FLOOD_DATAGRAMS = 1000;

DWORD WINAPI Flood(LPVOID)
{
    HANDLE slot = CreateFileW(TEXT_SLOT, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (slot == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD failures = 0;
    for (int i = 0; i < FLOOD_DATAGRAMS; ++i) {
        const std::vector<BYTE> bytes = RawDatagram(65001, "flood " + std::to_string(i));
        DWORD written = 0;
        if (!WriteFile(slot, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL))
            ++failures;
    }
    CloseHandle(slot);
    return failures;
}

// The session ends once WM_ENDSESSION is answered: what was sent before is
// in the history by then, read or not.
TEST_F(InboxProgram, RecordsWhatArrivedBeforeTheSessionEnds)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    HANDLE writer = CreateThread(NULL, 0, Flood, NULL, 0, NULL);
    ASSERT_NE(static_cast<HANDLE>(NULL), writer);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(writer, FLOOD_BOUND_MS));
    DWORD failedWrites = 1;
    GetExitCodeThread(writer, &failedWrites);
    CloseHandle(writer);
    ASSERT_EQ(0u, failedWrites);

    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(inbox.window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                                    REMOTE_SEND_BOUND_MS, &answer));
    EXPECT_NE(0u, answer);
    ASSERT_TRUE(SendMessageTimeoutW(inbox.window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                                    REMOTE_SEND_BOUND_MS, &answer));
    const std::vector<InboxRecord> records = HistoryRecords();
    ASSERT_EQ(static_cast<size_t>(FLOOD_DATAGRAMS), records.size());
    EXPECT_EQ(L"flood " + std::to_wstring(FLOOD_DATAGRAMS - 1), records.back().text);
    // Killed as the system would.
}

TEST_F(InboxProgram, ClearAllCutsTheListAndTheHistoryAtTheSameRecord)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    for (int k = 0; k < 20; ++k)
        ASSERT_TRUE(DeliverText(L"asked " + std::to_wstring(k)));
    ASSERT_TRUE(inbox.WaitForCount(20));
    inbox.Press(IDC_CLEAR);
    HWND question = NULL;
    ASSERT_TRUE(WaitUntil([&] { return (question = FindMessageBox(INBOX_TITLE)) != NULL; }));
    EXPECT_NE(std::wstring::npos, MessageBoxText(question).find(L"Delete all 20 texts"));
    // A flood while the question is open: all of it stays, in both.
    HANDLE writer = CreateThread(NULL, 0, Flood, NULL, 0, NULL);
    ASSERT_NE(static_cast<HANDLE>(NULL), writer);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(writer, FLOOD_BOUND_MS));
    CloseHandle(writer);
    PostMessageW(question, WM_COMMAND, IDYES, 0);
    ASSERT_TRUE(inbox.WaitForCount(FLOOD_DATAGRAMS)) << inbox.Count();
    EXPECT_EQ(L"flood 0", inbox.Item(FLOOD_DATAGRAMS - 1));
    ASSERT_TRUE(WaitUntil([] { return HistoryRecords().size() == static_cast<size_t>(FLOOD_DATAGRAMS); }))
        << HistoryRecords().size();
    const std::vector<InboxRecord> records = HistoryRecords();
    for (int k = 0; k < FLOOD_DATAGRAMS; ++k)
        ASSERT_EQ(L"flood " + std::to_wstring(k), records[k].text) << k;
    EXPECT_EQ(0u, inbox.Exit());
}

// ---- the end of the session --------------------------------------------------------------

// Clears all through the window (its question answered Yes), or deletes the
// item at `index`, which shows `text`; true once the list shows the change.
bool DeleteOneOrClearAll(const Inbox& inbox, bool clearAll, int index, const std::wstring& text)
{
    const int before = inbox.Count();
    if (clearAll) {
        inbox.Press(IDC_CLEAR);
        HWND question = NULL;
        if (!WaitUntil([&] { return (question = FindMessageBox(INBOX_TITLE)) != NULL; }))
            return false;
        PostMessageW(question, WM_COMMAND, IDYES, 0);
        return inbox.WaitForCount(0);
    }
    if (!RemoteSelectItem(inbox.List(), index) || !WaitUntil([&] { return inbox.TextBox() == text; }))
        return false;
    inbox.Press(IDC_DELETE);
    return inbox.WaitForCount(before - 1);
}

// A Delete or a Clear all made while another program held the database, and
// a text that arrived meanwhile, are in the database once the window has
// answered the end of the session: it lets the session end only after them.
TEST_F(InboxProgram, CarriesOutDeleteAndClearAllBeforeTheSessionEnds)
{
    const DWORD answerBoundMs = 20000;
    for (const bool clearAll : {false, true}) {
        RemoveStoredHistory(HistoryPath());
        std::string old;
        for (WORD i = 0; i < 5; ++i)
            old += FormatHistoryRecord(Stored(i, L"text " + std::to_wstring(i)));
        WriteHistory(old);
        Inbox inbox;
        ASSERT_TRUE(inbox.Open()) << inbox.Output();
        ASSERT_TRUE(inbox.WaitForCount(5));
        DWORD_PTR answer = 0;
        {
            HeldHistory holder(HistoryPath());
            ASSERT_TRUE(holder.Held());
            ASSERT_TRUE(DeleteOneOrClearAll(inbox, clearAll, 2, L"text 2"));
            ASSERT_TRUE(DeliverText(L"arrived while held"));
            ASSERT_TRUE(inbox.WaitForCount(clearAll ? 1 : 5));
            ASSERT_TRUE(SendMessageTimeoutW(inbox.window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                            answerBoundMs, &answer));
            EXPECT_EQ(static_cast<DWORD_PTR>(TRUE), answer);
            EXPECT_EQ(5u, HistoryRecords().size()) << "nothing could be written yet";
        }
        ASSERT_TRUE(SendMessageTimeoutW(inbox.window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                        answerBoundMs, &answer));
        std::vector<std::wstring> texts;
        for (const InboxRecord& record : HistoryRecords())
            texts.push_back(record.text);
        const std::vector<std::wstring> expected = clearAll
            ? std::vector<std::wstring>{L"arrived while held"}
            : std::vector<std::wstring>{L"text 0", L"text 1", L"text 3", L"text 4", L"arrived while held"};
        EXPECT_EQ(expected, texts) << (clearAll ? "Clear all" : "Delete");
        // The system ends the process now.
    }
}
// ---- killed at any moment ----------------------------------------------------------------

// The numbers of the flood's texts in `records`, in order; -1 for any other text.
std::vector<int> FloodNumbers(const std::vector<InboxRecord>& records)
{
    std::vector<int> numbers;
    for (const InboxRecord& record : records) {
        const bool flood = record.text.compare(0, 6, L"flood ") == 0;
        numbers.push_back(flood ? _wtoi(record.text.c_str() + 6) : -1);
    }
    return numbers;
}

// Killed while a flood is being recorded: after the restart, every text the
// history held before the kill is there, and no text is there twice.
TEST_F(InboxProgram, KilledDuringAFloodKeepsWhatItRecordedEachOnce)
{
    std::vector<InboxRecord> before;
    {
        Inbox inbox;
        ASSERT_TRUE(inbox.Open()) << inbox.Output();
        // All written to the mailslot first (a writer to a mailslot whose
        // reader was killed may never end), then killed while it is recorded.
        HANDLE writer = CreateThread(NULL, 0, Flood, NULL, 0, NULL);
        ASSERT_NE(static_cast<HANDLE>(NULL), writer);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(writer, FLOOD_BOUND_MS));
        CloseHandle(writer);
        ASSERT_TRUE(WaitUntil([&] { return (before = HistoryRecords()).size() >= 50u; })) << before.size();
    }

    Inbox again;
    ASSERT_TRUE(again.Open()) << again.Output();
    const std::vector<int> kept = FloodNumbers(HistoryRecords());
    const std::vector<int> earlier = FloodNumbers(before);
    ASSERT_GE(kept.size(), earlier.size());
    EXPECT_TRUE(std::equal(earlier.begin(), earlier.end(), kept.begin())) << "all kept before the kill, in order";
    for (size_t k = 0; k < kept.size(); ++k)
        ASSERT_EQ(static_cast<int>(k), kept[k]) << "each once, none lost between: " << k;
    EXPECT_EQ(0u, again.Exit());
}

// Killed as soon as the window has deleted one text, or cleared all: the
// history holds either all it held or all but those, never a part.
TEST_F(InboxProgram, KilledDuringDeleteOrClearAllKeepsAllOrNoneOfIt)
{
    const int stored = 300;
    const int deleted = 150; // from the top of the list: "flood 149"
    for (const bool clearAll : {false, true}) {
        RemoveStoredHistory(HistoryPath());
        std::string history;
        for (int i = 0; i < stored; ++i)
            history += FormatHistoryRecord(Stored(static_cast<WORD>(i % 60), L"flood " + std::to_wstring(i)));
        WriteHistory(history);
        {
            Inbox inbox;
            ASSERT_TRUE(inbox.Open()) << inbox.Output();
            ASSERT_TRUE(inbox.WaitForCount(stored));
            ASSERT_TRUE(DeleteOneOrClearAll(inbox, clearAll, deleted, L"flood 149"));
            // Killed here, the history's change made or not yet.
        }
        std::vector<int> all;
        for (int i = 0; i < stored; ++i)
            all.push_back(i);
        std::vector<int> changed;
        if (!clearAll) {
            changed = all;
            changed.erase(changed.begin() + 149);
        }
        Inbox again;
        ASSERT_TRUE(again.Open()) << again.Output();
        const std::vector<int> kept = FloodNumbers(HistoryRecords());
        EXPECT_TRUE(kept == all || kept == changed) << (clearAll ? "Clear all: " : "Delete: ") << kept.size();
        EXPECT_EQ(0u, again.Exit());
    }
}

TEST_F(InboxProgram, AFloodLosesNoneAndTheWindowKeepsAnswering)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    HANDLE writer = CreateThread(NULL, 0, Flood, NULL, 0, NULL);
    ASSERT_NE(static_cast<HANDLE>(NULL), writer);
    // The window is asked for an answer all through the flood; each ask is bounded.
    int unanswered = 0;
    while (WaitForSingleObject(writer, 0) == WAIT_TIMEOUT && unanswered == 0) {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(inbox.window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, REMOTE_SEND_BOUND_MS, &result))
            ++unanswered;
    }
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(writer, FLOOD_BOUND_MS));
    DWORD failedWrites = 1;
    GetExitCodeThread(writer, &failedWrites);
    CloseHandle(writer);
    EXPECT_EQ(0u, failedWrites);
    EXPECT_EQ(0, unanswered);

    ASSERT_TRUE(inbox.WaitForCount(FLOOD_DATAGRAMS));
    EXPECT_EQ(L"flood " + std::to_wstring(FLOOD_DATAGRAMS - 1), inbox.Item(0));
    EXPECT_EQ(L"flood 0", inbox.Item(FLOOD_DATAGRAMS - 1));
    const std::vector<InboxRecord> records = HistoryRecords();
    ASSERT_EQ(static_cast<size_t>(FLOOD_DATAGRAMS), records.size());
    for (int i = 0; i < FLOOD_DATAGRAMS; ++i)
        ASSERT_EQ(L"flood " + std::to_wstring(i), records[i].text) << "record " << i;
    EXPECT_EQ(0u, inbox.Exit());
}

} // namespace
