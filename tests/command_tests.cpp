// The send command from end to end: the real plug-in in the stand-in host, the
// real recipient dialog and message boxes driven by the test, and a local
// mailslot receiving what the plug-in writes. Remote computers, which Wine
// cannot reach, are stood in for by the plug-in's imported CreateFileW: it
// records each path and opens the local mailslot in its place.
#include <windows.h>
#include <commctrl.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "delivery_policy.h"
#include "delivery_setup.h"
#include "direct_datagram.h"
#include "direct_datagram_v2.h"
#include "fingerprint.h"
#include "mailslot_client.h"
#include "pins.h"
#include "private_file.h"
#include "registry_value.h"
#include "test_relay.h"
#include "modal_driver.h"
#include "plugin_fixture.h"
#include "resource.h"

namespace {

// The mailslot that SetUp serves and that NetworkCreateFileW sends every computer's slot to. A
// second process serving it makes SetUp fail.
const wchar_t LOCAL_SLOT[] = L"\\\\.\\mailslot\\scrivlet_text";
const wchar_t SLOT_SUFFIX[] = L"\\mailslot\\scrivlet_text";
// PressButton fires every 20 ms and stops after 500 presses, about 10 s, ending a dialog that
// never closes with IDABORT.
const UINT_PTR CONFIRM_TIMER = 0x5C1;
const UINT CONFIRM_PERIOD_MS = 20;
const int CONFIRM_TRIES = 500;

// ---- the network as the plug-in sees it ---------------------------------

typedef HANDLE(WINAPI* CreateFileWProc)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);

// Initialised in SetUp and deleted in TearDown. NetworkCreateFileW holds it while reading and
// writing the two globals below.
CRITICAL_SECTION g_netLock;
CreateFileWProc g_realCreateFileW = NULL;
std::vector<std::wstring> g_opened;            // every computer's path the plug-in opened, in order
std::map<std::wstring, DWORD> g_unreachable;   // computer name -> error of its open

// The computer part of a UNC path: "\\PC1\mailslot\x" gives "PC1", and "\\.\mailslot\x" gives ".".
// Without a second backslash, find gives npos and substr keeps the rest. A path not starting with
// two backslashes gives "", so the plug-in's local files are neither recorded nor failed.
std::wstring ComputerOf(const std::wstring& path)
{
    if (path.compare(0, 2, L"\\\\") != 0)
        return L"";
    return path.substr(2, path.find(L'\\', 2) - 2);
}

// Stands in for the plug-in's imported CreateFileW. It records each UNC path in call order and
// fails a listed computer with its error before anything is opened. It turns any path ending in
// the slot suffix into the local slot, and passes what remains to the real function.
HANDLE WINAPI NetworkCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE templateFile)
{
    std::wstring name = path;
    DWORD failure = 0;
    EnterCriticalSection(&g_netLock);
    // The plug-in's own files (this user's key, the pins) are not the network's.
    if (!ComputerOf(name).empty())
        g_opened.push_back(name);
    // Looked up for local files too, whose "" computer is never listed.
    std::map<std::wstring, DWORD>::const_iterator it = g_unreachable.find(ComputerOf(name));
    if (it != g_unreachable.end())
        failure = it->second;
    LeaveCriticalSection(&g_netLock);
    if (failure) {
        SetLastError(failure);
        return INVALID_HANDLE_VALUE;
    }
    // Every computer's mailslot of this name is the local one here.
    const size_t suffix = wcslen(SLOT_SUFFIX);
    // Only a longer path is rewritten, so the suffix alone passes unchanged. The local slot itself
    // ends in the suffix and is rewritten to itself.
    if (name.size() > suffix && name.compare(name.size() - suffix, suffix, SLOT_SUFFIX) == 0)
        path = LOCAL_SLOT;
    return g_realCreateFileW(path, access, share, security, disposition, flags, templateFile);
}

// The network browser answers at once that it knows no computers.
DWORD WINAPI NoBrowserNetServerEnum(LPCWSTR, DWORD, LPBYTE* buffer, DWORD, LPDWORD read, LPDWORD total, DWORD,
                                    LPCWSTR, LPDWORD)
{
    *buffer = NULL;
    *read = 0;
    *total = 0;
    // Zero counts and a null buffer go with the error, so the plug-in has no computers to list.
    return ERROR_NO_BROWSER_SERVERS_FOUND;
}

// ---- the recipient dialog, answered by the test --------------------------

struct DialogScript {
    // When set, `names` replaces what the dialog opened with; otherwise the stored names stay.
    bool setNames;
    std::wstring names;
    // The state the send-to-all box should end in. It is clicked only when that differs from how
    // the box opened.
    bool tickAll;
    // The button PressButton presses, IDOK or IDCANCEL.
    int button;
};

DialogScript g_script;
std::wstring g_shownNames;   // what the dialog showed when it opened
bool g_shownAll = false;

// Reset by AnswerDialog for each dialog, so the 500-press limit counts per dialog.
int g_confirmTries = 0;     // presses so far in the dialog that is open

// Presses the button until the dialog is gone: a press during a running
// enumeration is refused, a later one closes it.
void CALLBACK PressButton(HWND dialog, UINT, UINT_PTR, DWORD)
{
    if (++g_confirmTries > CONFIRM_TRIES) {
        KillTimer(dialog, CONFIRM_TIMER);
        EndDialog(dialog, IDABORT);
        return;
    }
    // Posted rather than sent, so the click is handled by the dialog's own loop after this
    // callback returns. A refused press leaves the timer running for the next one.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(g_script.button, BN_CLICKED), 0);
}

// The driver's callback for each recipient dialog. It records the names and box state the dialog
// opened with before the script changes them, then starts pressing.
void AnswerDialog(HWND dialog)
{
    g_confirmTries = 0;
    g_shownNames = ItemText(dialog, IDC_NAMES);
    g_shownAll = IsDlgButtonChecked(dialog, IDC_ALL_COMPUTERS) == BST_CHECKED;
    if (g_script.setNames)
        SetDlgItemTextW(dialog, IDC_NAMES, g_script.names.c_str());
    if (g_script.tickAll != g_shownAll)
        SendDlgItemMessageW(dialog, IDC_ALL_COMPUTERS, BM_CLICK, 0, 0);
    SetTimer(dialog, CONFIRM_TIMER, CONFIRM_PERIOD_MS, PressButton);
}

// ---- fixture -----------------------------------------------------------------

struct Datagram {
    // One mailslot message, split the way text_message.h lays it out.
    DWORD tickCount;
    DWORD codePage;
    std::string text;
};

class SendCommand : public PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        UseMailslotsOnly();
        InitializeCriticalSection(&g_netLock);
        g_opened.clear();
        g_unreachable.clear();
        g_script = DialogScript{false, L"", false, IDOK};
        g_shownNames.clear();

        // A read timeout of 0 makes ReadFile fail at once on an empty slot, which ends the loop in
        // Received.
        slot = CreateMailslotW(LOCAL_SLOT, 0, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, slot) << "another test serves the mailslot: " << GetLastError();
        network.reset(new ScopedImportPatch(host.plugin, "KERNEL32.dll", "CreateFileW",
                                            reinterpret_cast<void*>(NetworkCreateFileW)));
        ASSERT_TRUE(network->Applied());
        g_realCreateFileW = reinterpret_cast<CreateFileWProc>(network->Original());
        browser.reset(new ScopedImportPatch(host.plugin, "NETAPI32.dll", "NetServerEnum",
                                            reinterpret_cast<void*>(NoBrowserNetServerEnum)));
        ASSERT_TRUE(browser->Applied());

        driver.reset(new ModalDriver);
        driver->WatchMessageBoxStyles(host.plugin);
        driver->onDialog = AnswerDialog;

        frame = StartWithFrame();
        // The configuration name the plug-in derives from Scrivlet.dll by cutting at its first
        // dot.
        config = L"Scrivlet";
        host.selection = L"hello";
    }

    // Undoes SetUp in reverse: the driver stops answering first, the imports are restored, and the
    // slot closes after its redirection is gone.
    void TearDown() override
    {
        driver.reset();
        browser.reset();
        network.reset();
        if (slot != INVALID_HANDLE_VALUE)
            CloseHandle(slot);
        DeleteCriticalSection(&g_netLock);
    }

    void Run() { host.onCommand(frame.view); }

    // Drains the slot. A message under 8 bytes still counts, as a zeroed Datagram. Each read takes
    // at most 1024 bytes: 8 of header and 1016 of text.
    std::vector<Datagram> Received()
    {
        std::vector<Datagram> all;
        BYTE buffer[1024];
        DWORD read = 0;
        while (ReadFile(slot, buffer, sizeof buffer, &read, NULL)) {
            Datagram d = {};
            // Bytes 0 to 3 are the tick count, 4 to 7 the code page, and the rest the UTF-8 text
            // without terminator.
            if (read >= 8) {
                memcpy(&d.tickCount, buffer, 4);
                memcpy(&d.codePage, buffer + 4, 4);
                d.text.assign(reinterpret_cast<char*>(buffer) + 8, read - 8);
            }
            all.push_back(d);
        }
        return all;
    }

    std::wstring LangString(UINT id)
    {
        wchar_t text[300] = L"";
        // Holds at most 299 units and a terminator; a missing string leaves the empty text it
        // started with.
        LoadStringW(host.resources, id, text, 300);
        return text;
    }

    std::wstring SystemText(DWORD code)
    {
        wchar_t* text = NULL;
        // 0x400 asks for the user's default language. When there is no system text, the buffer
        // stays null and the copy is empty.
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       NULL, code, 0x400, reinterpret_cast<LPWSTR>(&text), 0, NULL);
        std::wstring copy = text ? text : L"";
        LocalFree(text);
        return copy;
    }

    bool Stored(const wchar_t* name) const
    {
        return host.settings.count(SettingKey(config, name)) != 0;
    }

    // PathOf(L"PC1") is \\PC1\mailslot\scrivlet_text, the form NetworkCreateFileW records.
    static std::wstring PathOf(const std::wstring& name) { return L"\\\\" + name + SLOT_SUFFIX; }

    HostFrame frame;
    std::wstring config;
    HANDLE slot;
    std::unique_ptr<ScopedImportPatch> network;
    std::unique_ptr<ScopedImportPatch> browser;
    std::unique_ptr<ModalDriver> driver;
};

TEST_F(SendCommand, TypicalRunByteForByte)
{
    // Cleared after storing, so the log holds only what the run asks.
    host.StoreString(config, L"ComputerName", L"PC1 PC2");
    host.log.clear();
    const DWORD before = GetTickCount();
    Run();
    const DWORD after = GetTickCount();

    ASSERT_EQ(1u, driver->dialogs.size());
    EXPECT_EQ(L"PC1 PC2", g_shownNames);
    EXPECT_FALSE(g_shownAll);
    EXPECT_TRUE(driver->boxes.empty());

    // The host was asked in this order.
    std::vector<UINT> order;
    for (size_t i = 0; i < host.log.size(); ++i)
        order.push_back(host.log[i].message);
    // The version comes first, then the selection's size (wParam 0) and its text, then the two
    // stored values, then both writes.
    const UINT expected[] = {HM_GET_VERSION, HM_GET_SEL_TEXT, HM_GET_SEL_TEXT, HM_READ_SETTING,
                             HM_READ_SETTING, HM_WRITE_SETTING, HM_WRITE_SETTING};
    ASSERT_EQ(std::vector<UINT>(expected, expected + 7), order);
    std::vector<HostMessage> selection = host.Messages(HM_GET_SEL_TEXT);
    EXPECT_EQ(frame.view, selection[0].window);
    EXPECT_EQ(0u, selection[0].wParam);
    // 6 units: the five of "hello" and a terminator.
    EXPECT_EQ(6u, selection[1].wParam);
    // The version is asked of the frame window, while the selection is asked of the view.
    EXPECT_EQ(frame.frame, host.log[0].window);
    std::vector<HostMessage> writes = host.Messages(HM_WRITE_SETTING);
    EXPECT_EQ(L"SendToAll", writes[0].valueName);
    EXPECT_EQ(L"ComputerName", writes[1].valueName);
    DWORD all = 99;
    ASSERT_TRUE(host.FindDword(config, L"SendToAll", &all));
    EXPECT_EQ(0u, all);

    const std::wstring paths[] = {PathOf(L"PC1"), PathOf(L"PC2")};
    EXPECT_EQ(std::vector<std::wstring>(paths, paths + 2), g_opened);
    std::vector<Datagram> got = Received();
    ASSERT_EQ(2u, got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // Taken between the two readings, counted modulo 2^32 as the tick count wraps.
        EXPECT_LE(got[i].tickCount - before, after - before);
        EXPECT_EQ(65001u, got[i].codePage);
        EXPECT_EQ("hello", got[i].text);
    }
}

TEST_F(SendCommand, HostVersionBelow11112IsRefused)
{
    // One below the lowest version accepted: the box is the only reply, and nothing but the
    // version is asked.
    host.version = 11111;
    host.log.clear();
    Run();
    ASSERT_EQ(1u, driver->boxes.size());
    EXPECT_EQ(LangString(IDS_HOST_TOO_OLD), driver->boxes[0].text);
    EXPECT_EQ(LangString(IDS_DISPLAY_NAME), driver->boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), driver->boxes[0].type);
    EXPECT_EQ(frame.frame, driver->boxes[0].owner);
    ASSERT_EQ(1u, host.log.size()) << "nothing else is asked";
    EXPECT_EQ(static_cast<UINT>(HM_GET_VERSION), host.log[0].message);
    EXPECT_EQ(frame.frame, host.log[0].window);
    EXPECT_TRUE(driver->dialogs.empty());

    // At 11112 the run reaches the dialog. The box count still holds the one from the refusal.
    host.version = 11112;
    g_script.button = IDCANCEL;
    Run();
    EXPECT_EQ(1u, driver->dialogs.size());
    EXPECT_EQ(1u, driver->boxes.size());
}

TEST_F(SendCommand, SelectionSizeLimit)
{
    g_script.button = IDCANCEL;
    // The size the host reports, whatever the selection holds. 1245 is the largest accepted.
    host.selectionSizeOverride = 1245;
    host.selection = L"hello";
    Run();
    EXPECT_EQ(1u, driver->dialogs.size()) << "1245 units go on";
    EXPECT_TRUE(driver->boxes.empty());

    host.log.clear();
    host.selectionSizeOverride = 1246;
    Run();
    ASSERT_EQ(1u, driver->boxes.size());
    EXPECT_EQ(LangString(IDS_TEXT_TOO_LONG), driver->boxes[0].text);
    EXPECT_EQ(static_cast<UINT>(MB_ICONWARNING), driver->boxes[0].type);
    EXPECT_EQ(frame.frame, driver->boxes[0].owner);
    std::vector<HostMessage> asks = host.Messages(HM_GET_SEL_TEXT);
    ASSERT_EQ(1u, asks.size()) << "no text is fetched";
    // Only the size query (wParam 0) went out; the text itself was never fetched.
    EXPECT_EQ(0u, asks[0].wParam);
    EXPECT_EQ(1u, driver->dialogs.size());

    // A size of 0 ends the run without fetching anything.
    host.log.clear();
    // With a size of 0 only the size query goes out, and the dialog and box counts stay at one
    // each from before.
    host.selectionSizeOverride = 0;
    Run();
    EXPECT_EQ(1u, host.Count(HM_GET_SEL_TEXT));
    EXPECT_EQ(1u, driver->dialogs.size());
    EXPECT_EQ(1u, driver->boxes.size());
}

TEST_F(SendCommand, Utf8LengthLimit)
{
    host.StoreString(config, L"ComputerName", L"PC1");
    // U+20AC is three UTF-8 bytes. 138 of them make 414 bytes and go; 139 make 417 and are
    // refused, so the byte limit lies between.
    host.selection = std::wstring(138, L'\x20AC'); // three bytes each: 414
    Run();
    std::vector<Datagram> got = Received();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(414u, got[0].text.size());
    // The last three bytes are the whole last character, so nothing was cut inside one.
    EXPECT_EQ("\xE2\x82\xAC", got[0].text.substr(411));

    host.selection = std::wstring(139, L'\x20AC'); // 417 bytes
    Run();
    ASSERT_EQ(1u, driver->boxes.size());
    EXPECT_EQ(LangString(IDS_TEXT_TOO_LONG), driver->boxes[0].text);
    EXPECT_EQ(static_cast<UINT>(MB_ICONWARNING), driver->boxes[0].type);
    // The dialog count still holds the first run's.
    EXPECT_EQ(1u, driver->dialogs.size()) << "no dialog for a text that is too long";
    EXPECT_TRUE(Received().empty());
}

TEST_F(SendCommand, EmptyTextEndsWithoutDialog)
{
    host.selection = L"";
    Run();
    EXPECT_TRUE(driver->dialogs.empty());
    EXPECT_TRUE(driver->boxes.empty());
    // No setting was read: an empty text ends the run before the recipients are looked up.
    EXPECT_EQ(0u, host.Count(HM_READ_SETTING));
    EXPECT_TRUE(g_opened.empty());
}

TEST_F(SendCommand, NamesAreSplitAtRunsOfSpaces)
{
    const struct {
        const wchar_t* names;
        std::vector<std::wstring> sentTo;
    } cases[] = {
        {L"  PC1   PC2  ", {L"PC1", L"PC2"}},
        {L"PC1\tPC2", {L"PC1\tPC2"}},   // only spaces separate
        {L"   ", {}},
        {L"A B C", {L"A", L"B", L"C"}},
    };
    // Each case runs the whole command. The names are stored as typed, leading, trailing and
    // repeated spaces and the tab included.
    for (const auto& c : cases) {
        g_opened.clear();
        g_script.setNames = true;
        g_script.names = c.names;
        Run();
        std::vector<std::wstring> paths;
        for (const auto& name : c.sentTo)
            paths.push_back(PathOf(name));
        EXPECT_EQ(paths, g_opened) << "names '" << std::string(c.names, c.names + wcslen(c.names)) << "'";
        EXPECT_EQ(c.sentTo.size(), Received().size());
        std::wstring stored;
        EXPECT_TRUE(host.FindString(config, L"ComputerName", &stored));
        EXPECT_EQ(std::wstring(c.names), stored);
    }
    EXPECT_TRUE(driver->boxes.empty()) << "names of spaces only send nothing and say nothing";
}

TEST_F(SendCommand, OverlongNameIsSkipped)
{
    // 255 characters is the longest name sent. A 256-character name is passed over without a box,
    // and the names after it are still sent in order.
    const std::wstring longest(255, L'n');
    const std::wstring overlong(256, L'o');
    g_script.setNames = true;
    g_script.names = overlong + L" PC2 " + longest;
    Run();
    const std::wstring paths[] = {PathOf(L"PC2"), PathOf(longest)};
    EXPECT_EQ(std::vector<std::wstring>(paths, paths + 2), g_opened);
    EXPECT_TRUE(driver->boxes.empty());
}

TEST_F(SendCommand, FirstFailureIsReportedAndEndsTheRun)
{
    g_unreachable[L"PC1"] = ERROR_BAD_NETPATH;
    host.StoreString(config, L"ComputerName", L"PC1 PC2");
    Run();
    const std::wstring paths[] = {PathOf(L"PC1")};
    EXPECT_EQ(std::vector<std::wstring>(paths, paths + 1), g_opened) << "PC2 is not tried";
    ASSERT_EQ(1u, driver->boxes.size());
    // A mailslot failure shows the system's text for the error, a newline and the computer. Its
    // box is owned by the view, while the version refusal's is owned by the frame.
    EXPECT_EQ(SystemText(ERROR_BAD_NETPATH) + L"\nPC1", driver->boxes[0].text);
    EXPECT_EQ(LangString(IDS_DISPLAY_NAME), driver->boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), driver->boxes[0].type);
    EXPECT_EQ(frame.view, driver->boxes[0].owner);
    EXPECT_TRUE(Received().empty());
    // Settings are stored before anything is sent, so a failed send keeps the choice for the next
    // run.
    EXPECT_TRUE(Stored(L"ComputerName") && Stored(L"SendToAll")) << "settings are written before sending";
}

TEST_F(SendCommand, CodeWithoutSystemTextStillNamesCodeAndComputer)
{
    // 6118 (no browser servers found) has no text on some systems: the box
    // then names the code.
    const std::wstring systemText = SystemText(6118);
    g_unreachable[L"PC1"] = 6118;
    host.StoreString(config, L"ComputerName", L"PC1");
    Run();
    ASSERT_EQ(1u, driver->boxes.size());
    EXPECT_EQ((systemText.empty() ? std::wstring(L"Error 6118") : systemText) + L"\nPC1", driver->boxes[0].text);
}

TEST_F(SendCommand, NameWithPathSeparatorIsRefused)
{
    // A name with a backslash or slash is refused with ERROR_INVALID_NAME before anything is
    // opened, and the run stops there, so PC2 after it is not sent to either.
    const wchar_t* names[] = {L"host\\pipe\\x", L"host/pipe"};
    for (const wchar_t* name : names) {
        g_opened.clear();
        driver->boxes.clear();
        g_script.setNames = true;
        g_script.names = std::wstring(name) + L" PC2";
        Run();
        EXPECT_TRUE(g_opened.empty()) << "nothing is opened";
        ASSERT_EQ(1u, driver->boxes.size());
        EXPECT_EQ(SystemText(ERROR_INVALID_NAME) + L"\n" + name, driver->boxes[0].text);
    }
    EXPECT_TRUE(Received().empty());
}

TEST_F(SendCommand, CancelWritesAndSendsNothing)
{
    host.StoreString(config, L"ComputerName", L"PC1");
    g_script.button = IDCANCEL;
    Run();
    EXPECT_EQ(1u, driver->dialogs.size());
    // Cancel leaves the stored values as they were.
    EXPECT_EQ(0u, host.Count(HM_WRITE_SETTING));
    EXPECT_TRUE(g_opened.empty());
    EXPECT_TRUE(driver->boxes.empty());
}

TEST_F(SendCommand, SendToAllWritesOnlyItsChoiceAndSendsOnce)
{
    host.StoreString(config, L"ComputerName", L"PC1 PC2");
    g_script.tickAll = true;
    Run();
    // Send-to-all opens the one path of computer "*" and leaves ComputerName unwritten.
    const std::wstring paths[] = {PathOf(L"*")};
    EXPECT_EQ(std::vector<std::wstring>(paths, paths + 1), g_opened);
    ASSERT_EQ(1u, Received().size());
    std::vector<HostMessage> writes = host.Messages(HM_WRITE_SETTING);
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(L"SendToAll", writes[0].valueName);
    DWORD all = 0;
    ASSERT_TRUE(host.FindDword(config, L"SendToAll", &all));
    EXPECT_EQ(1u, all);

    // Remembered: the next run opens with the box ticked. A failure is shown
    // without a name.
    g_opened.clear();
    g_unreachable[L"*"] = ERROR_BAD_NETPATH;
    Run();
    // The box was ticked on opening because SendToAll now reads 1.
    EXPECT_TRUE(g_shownAll);
    ASSERT_EQ(1u, driver->boxes.size());
    EXPECT_EQ(SystemText(ERROR_BAD_NETPATH), driver->boxes[0].text);
    EXPECT_EQ(frame.view, driver->boxes[0].owner);
}

TEST_F(SendCommand, LocalComputerReceivesForReal)
{
    // "." is this computer: the path needs no stand-in.
    g_script.setNames = true;
    g_script.names = L".";
    // Characters of two and three UTF-8 bytes, checked byte for byte below.
    host.selection = L"Gr\x00FC\x00DF" L"e \x263A";
    Run();
    // ComputerOf gives "." for the local path, so it is recorded, and the path already is the
    // local slot.
    EXPECT_EQ(std::vector<std::wstring>(1, LOCAL_SLOT), g_opened);
    std::vector<Datagram> got = Received();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\xBA", got[0].text);
    EXPECT_TRUE(driver->boxes.empty());
}

TEST_F(SendCommand, SettingsAreKeptUnderTheModuleFileName)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(NULL, exe, MAX_PATH);
    std::wstring folder(exe);
    // Keeps the folder with its trailing separator.
    folder.erase(folder.find_last_of(L"\\/") + 1);
    // A copy of the plug-in under a name with two dots. GetConfigName cuts at the first dot, so
    // every record must name "Foo".
    const std::wstring copy = folder + L"Foo.Bar.dll";
    ASSERT_TRUE(CopyFileW((folder + L"Scrivlet.dll").c_str(), copy.c_str(), FALSE));
    {
        StandInHost other;
        ASSERT_TRUE(other.LoadPlugin(copy.c_str()));
        ASSERT_TRUE(other.LoadResources());
        HostFrame window = other.CreateFrame();
        other.Start(window);
        other.OpenFrameEvent(window);
        other.selection = L"hi";
        g_script.setNames = true;
        g_script.names = L".";
        other.onCommand(window.view);

        std::vector<HostMessage> records = other.Messages(HM_READ_SETTING);
        std::vector<HostMessage> writes = other.Messages(HM_WRITE_SETTING);
        records.insert(records.end(), writes.begin(), writes.end());
        // Two reads and two writes, all under the copy's name.
        ASSERT_EQ(4u, records.size());
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(L"Foo", records[i].config);
        ASSERT_EQ(1u, Received().size());
    }
    // Deleted only after the block has destroyed `other`.
    DeleteFileW(copy.c_str());
}

// ---- the image list handed to the dialog ---------------------------------

typedef HIMAGELIST(WINAPI* LoadImageListProc)(HINSTANCE, LPCWSTR, int, int, COLORREF, UINT, UINT);
typedef BOOL(WINAPI* DestroyImageListProc)(HIMAGELIST);
LoadImageListProc g_realLoadImageList = NULL;
DestroyImageListProc g_realDestroyImageList = NULL;

// One call to ImageList_LoadImageW with its arguments and the list it returned.
struct ImageListLoad {
    HINSTANCE module;
    LPCWSTR name;
    int width;
    int grow;
    COLORREF mask;
    UINT type;
    UINT flags;
    HIMAGELIST list;
};
std::vector<ImageListLoad> g_loadedLists;
std::vector<HIMAGELIST> g_destroyedLists;

HIMAGELIST WINAPI RecordingLoadImageList(HINSTANCE module, LPCWSTR name, int width, int grow, COLORREF mask,
                                         UINT type, UINT flags)
{
    // Loads before recording, so the record holds the returned handle.
    HIMAGELIST list = g_realLoadImageList(module, name, width, grow, mask, type, flags);
    g_loadedLists.push_back(ImageListLoad{module, name, width, grow, mask, type, flags, list});
    return list;
}

BOOL WINAPI RecordingDestroyImageList(HIMAGELIST list)
{
    g_destroyedLists.push_back(list);
    return g_realDestroyImageList(list);
}

// Gives the recipient list LVS_SHAREIMAGELISTS before the dialog initialises,
// as a template of the host's resource module may.
class SharedImageListTemplate {
public:
    // Hooks only this thread, the one that runs the dialog.
    SharedImageListTemplate() : hook(SetWindowsHookExW(WH_CALLWNDPROC, Hook, NULL, GetCurrentThreadId())) {}
    ~SharedImageListTemplate() { UnhookWindowsHookEx(hook); }

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam)
    {
        const CWPSTRUCT* call = reinterpret_cast<CWPSTRUCT*>(lParam);
        // WH_CALLWNDPROC sees WM_INITDIALOG before the dialog procedure does, so the style is in
        // place before the dialog gives the list view its image list.
        if (code == HC_ACTION && call->message == WM_INITDIALOG) {
            HWND list = GetDlgItem(call->hwnd, IDC_COMPUTER_LIST);
            if (list)
                SetWindowLongW(list, GWL_STYLE, GetWindowLongW(list, GWL_STYLE) | LVS_SHAREIMAGELISTS);
        }
        return CallNextHookEx(NULL, code, wParam, lParam);
    }
    HHOOK hook;
};

class ImageListRecorder {
public:
    // Patches both of the plug-in's imports and clears the records, so each recorder starts from
    // nothing.
    explicit ImageListRecorder(HMODULE plugin)
        : load(plugin, "COMCTL32.dll", "ImageList_LoadImageW", reinterpret_cast<void*>(RecordingLoadImageList)),
          destroy(plugin, "COMCTL32.dll", "ImageList_Destroy", reinterpret_cast<void*>(RecordingDestroyImageList))
    {
        g_realLoadImageList = reinterpret_cast<LoadImageListProc>(load.Original());
        g_realDestroyImageList = reinterpret_cast<DestroyImageListProc>(destroy.Original());
        g_loadedLists.clear();
        g_destroyedLists.clear();
    }
    bool Applied() const { return load.Applied() && destroy.Applied(); }

private:
    ScopedImportPatch load;
    ScopedImportPatch destroy;
};

TEST_F(SendCommand, EachRunLoadsTheComputerImageAndFreesItUnlessTheListTookIt)
{
    ImageListRecorder recorder(host.plugin);
    ASSERT_TRUE(recorder.Applied());

    // The dialog's list takes the list: its list view frees it.
    g_script.button = IDCANCEL;
    Run();
    ASSERT_EQ(1u, g_loadedLists.size());
    const ImageListLoad& loaded = g_loadedLists[0];
    EXPECT_EQ(host.plugin, loaded.module) << "the image is the plug-in's own";
    EXPECT_EQ(MAKEINTRESOURCEW(IDB_COMPUTER), loaded.name);
    EXPECT_EQ(16, loaded.width);
    EXPECT_EQ(0, loaded.grow);
    EXPECT_EQ(RGB(255, 0, 255), loaded.mask);
    EXPECT_EQ(static_cast<UINT>(IMAGE_BITMAP), loaded.type);
    EXPECT_EQ(static_cast<UINT>(LR_CREATEDIBSECTION), loaded.flags);
    EXPECT_TRUE(loaded.list != NULL);
    // Nothing went through the plug-in's ImageList_Destroy import: the list view's own destroy
    // does not pass through it.
    EXPECT_TRUE(g_destroyedLists.empty());

    // A list that shares its image lists does not free them: the module does,
    // once per run.
    {
        SharedImageListTemplate shared;
        Run();
        Run();
    }
    ASSERT_EQ(3u, g_loadedLists.size());
    const HIMAGELIST sharedRuns[] = {g_loadedLists[1].list, g_loadedLists[2].list};
    // Two shared runs, and each list is destroyed once by the plug-in, in run order.
    EXPECT_EQ(std::vector<HIMAGELIST>(sharedRuns, sharedRuns + 2), g_destroyedLists);

    // Without a resource module there is no dialog: the module frees the list.
    g_destroyedLists.clear();
    // The host now answers that it has no resource module; the frame is closed and reopened after
    // the refresh.
    host.resourceModuleAnswer = NULL;
    host.onEvents(frame.view, EV_REFRESH_RESOURCES, 0);
    host.CloseFrameEvent(frame);
    host.OpenFrameEvent(frame);
    Run();
    // Still three: the fourth run shows no dialog, but the image is loaded and the plug-in
    // destroys that list.
    EXPECT_EQ(3u, driver->dialogs.size());
    ASSERT_EQ(4u, g_loadedLists.size());
    EXPECT_EQ(std::vector<HIMAGELIST>(1, g_loadedLists[3].list), g_destroyedLists);
}


// ---- direct delivery -----------------------------------------------------------
// The plug-in's direct sends reach the tests' stand-in receiver
// (scrivlet-test-relay), a program of its own on a loopback address, as
// another computer's inbox would be. The machine's policies and the SMB 1
// client's service key are set as an administrator would set them.

const wchar_t RELAY_ADDRESS[] = L"127.0.0.1";

std::string Utf8(const std::wstring& text)
{
    // Four bytes per UTF-16 unit is ample: a unit needs at most three, and a surrogate pair needs
    // four for two units. A failed conversion gives an empty string.
    std::string bytes(text.size() * 4, '\0');
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0],
                                         static_cast<int>(bytes.size()), NULL, NULL);
    bytes.resize(size > 0 ? size : 0);
    return bytes;
}

std::string ThisComputerUtf8()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    // On success the length counts the characters copied, without terminator.
    return GetComputerNameW(name, &length) ? Utf8(std::wstring(name, length)) : "";
}

std::string ThisUserUtf8()
{
    wchar_t name[257];
    DWORD length = 257;
    // 257 units fit the longest user name and a terminator; the name is taken up to its
    // terminator.
    return GetUserNameW(name, &length) ? Utf8(std::wstring(name)) : "";
}

// The four little-endian bytes of `value`, in the relay's hex.
std::string HexLe(DWORD value)
{
    // HexLe(65001) is the hex of the bytes 0xE9, 0xFD, 0 and 0, lowest first.
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>(value >> shift);
    return HexOf(bytes);
}

enum Smb1Client { SMB1_ABSENT, SMB1_ON_DEMAND, SMB1_DISABLED };
// Marks a policy left unwritten; none of the tests writes 0xFFFFFFFF itself.
const DWORD NOT_SET = 0xFFFFFFFF;

class DirectDelivery : public SendCommand {
protected:
    void SetUp() override
    {
        SendCommand::SetUp();
        // Cleared on both sides of each test, so machine-wide registry values never carry from one
        // test to the next.
        ClearDeliverySettings();
    }

    void TearDown() override
    {
        ClearDeliverySettings();
        SendCommand::TearDown();
    }

    static void SetPolicy(DWORD mode, DWORD enableMailslots, Smb1Client client)
    {
        if (mode != NOT_SET)
            WriteRegistryDword(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, DIRECT_DELIVERY_VALUE, mode);
        if (enableMailslots != NOT_SET)
            WriteRegistryDword(HKEY_LOCAL_MACHINE, SENDING_POLICY_KEY, MAILSLOT_POLICY_VALUE, enableMailslots);
        // The service's Start value: 4 for disabled, 3 for started on demand.
        if (client != SMB1_ABSENT)
            WriteRegistryDword(HKEY_LOCAL_MACHINE, SMB1_CLIENT_SERVICE_KEY, SERVICE_START_VALUE,
                               client == SMB1_DISABLED ? 4 : 3);
    }

    // Types `names` into the dialog and presses the scripted button, IDOK unless a test changed
    // it.
    void SendTo(const std::wstring& names)
    {
        g_script.setNames = true;
        g_script.names = names;
        Run();
    }

    // The box's first line, then one line for each recipient.
    std::wstring FailureBox(const std::vector<std::wstring>& lines)
    {
        std::wstring text = LangString(IDS_DIRECT_FAILED);
        for (const std::wstring& line : lines)
            text += L"\n" + line;
        return text;
    }

    // The line of a text from the resource module, %1 and %2 put in.
    std::wstring Line(UINT id, const std::wstring& name, const std::wstring& reason)
    {
        // Puts `name` at the first %1 and `reason` at the first %2.
        std::wstring line = LangString(id);
        line.replace(line.find(L"%1"), 2, name);
        line.replace(line.find(L"%2"), 2, reason);
        return line;
    }
};

TEST_F(DirectDelivery, TextArrivesByteForByteWithItsSendersNames)
{
    // Direct only, so the relay at the loopback address gets the text and no mailslot is opened.
    SetPolicy(DELIVER_DIRECT_ONLY, NOT_SET, SMB1_ON_DEMAND);
    TestRelay relay;
    ASSERT_TRUE(relay.Start(L"")) << relay.Output();
    // Characters of two, three and four UTF-8 bytes, the last one a surrogate pair.
    host.selection = L"Gr\x00FC\x00DF" L"e \x263A \xD83D\xDE00";
    SendTo(RELAY_ADDRESS);
    relay.Stop();

    EXPECT_TRUE(g_opened.empty()) << "no mailslot is opened";
    EXPECT_TRUE(Received().empty());
    EXPECT_TRUE(driver->boxes.empty()) << "the receipt came";
    const std::vector<RelayedText> texts = relay.Texts();
    ASSERT_EQ(1u, texts.size()) << relay.Output();
    EXPECT_EQ("kept", texts[0].fate);
    EXPECT_EQ("127.0.0.1", texts[0].from);
    EXPECT_EQ(HexOf(ThisComputerUtf8()), texts[0].computer);
    EXPECT_EQ(HexOf(ThisUserUtf8()), texts[0].user);
    // The mailslot datagram exactly: the tick count as 0 (this computer's
    // uptime is nobody's business), code page 65001, the text.
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\xBA \xF0\x9F\x98\x80";
    EXPECT_EQ(HexLe(0) + HexLe(65001) + HexOf(text), texts[0].message);
    // One receipt was sent for the text, and it counted, since no box was shown.
    EXPECT_EQ(1u, relay.Count("receipt " + texts[0].id + " sent"));
}

// ---- the rule: which recipients go direct ------------------------------------

struct RuleCase {
    const char* name;
    // Each case sets the policies, says what opening the recipient's mailslot answers, and names
    // which ways the text must take.
    DWORD mode;              // DirectDelivery, or NOT_SET
    DWORD enableMailslots;   // the NetworkProvider policy, or NOT_SET
    Smb1Client client;
    DWORD openFailure;       // what opening the recipient's mailslot answers, 0 for success
    bool mailslotOpened;
    bool direct;
};

// By default, a missing or disabled SMB 1 client or mailslots off by policy send direct, and an
// open refused with 3025 is tried and then sent direct. DELIVER_MAILSLOTS_ONLY never sends direct,
// even after that refusal, and DELIVER_DIRECT_ONLY never opens a mailslot.
const RuleCase kRuleCases[] = {
    {"DefaultWithoutSmb1Client", NOT_SET, NOT_SET, SMB1_ABSENT, 0, false, true},
    {"DefaultWithSmb1ClientDisabled", NOT_SET, NOT_SET, SMB1_DISABLED, 0, false, true},
    {"DefaultWithMailslotsOffByPolicy", NOT_SET, 0, SMB1_ON_DEMAND, 0, false, true},
    {"DefaultWithMailslotsWorking", NOT_SET, 1, SMB1_ON_DEMAND, 0, true, false},
    {"DefaultWhenTheOpenIsRefusedWith3025", NOT_SET, NOT_SET, SMB1_ON_DEMAND, 3025, true, true},
    {"RuleSetExplicitly", DELIVER_DIRECT_WHEN_NEEDED, NOT_SET, SMB1_ABSENT, 0, false, true},
    {"MailslotsOnlyWithoutSmb1ClientAndPolicyOff", DELIVER_MAILSLOTS_ONLY, 0, SMB1_ABSENT, 0, true, false},
    {"MailslotsOnlyWhenTheOpenIsRefusedWith3025", DELIVER_MAILSLOTS_ONLY, NOT_SET, SMB1_ON_DEMAND, 3025, true, false},
    {"DirectOnlyWithMailslotsWorking", DELIVER_DIRECT_ONLY, 1, SMB1_ON_DEMAND, 0, false, true},
};

class DeliveryRule : public DirectDelivery, public ::testing::WithParamInterface<RuleCase> {
};

TEST_P(DeliveryRule, ChoosesTheWayForTheRecipient)
{
    const RuleCase& c = GetParam();
    SetPolicy(c.mode, c.enableMailslots, c.client);
    // Listed under the relay's address, so NetworkCreateFileW fails that open with the case's
    // error.
    if (c.openFailure)
        g_unreachable[RELAY_ADDRESS] = c.openFailure;
    TestRelay relay;
    ASSERT_TRUE(relay.Start(L"")) << relay.Output();
    SendTo(RELAY_ADDRESS);
    relay.Stop();

    EXPECT_EQ(c.mailslotOpened ? std::vector<std::wstring>(1, PathOf(RELAY_ADDRESS)) : std::vector<std::wstring>(),
              g_opened);
    // A text reaches the local slot only when the open was tried and not refused.
    const bool mailslotDelivered = c.mailslotOpened && !c.openFailure;
    EXPECT_EQ(mailslotDelivered ? 1u : 0u, Received().size());
    EXPECT_EQ(c.direct ? 1u : 0u, relay.Texts().size()) << relay.Output();
    if (c.openFailure && !c.direct) {
        // The mailslot's failure, told as it always was (Wine has no text for 3025).
        ASSERT_EQ(1u, driver->boxes.size());
        const std::wstring systemText = SystemText(c.openFailure);
        // The box text is the system's text, or "Error" and the code when there is none, then a
        // newline and the address.
        EXPECT_EQ((systemText.empty() ? L"Error " + std::to_wstring(c.openFailure) : systemText) + L"\n"
                      + RELAY_ADDRESS,
                  driver->boxes[0].text);
    } else {
        EXPECT_TRUE(driver->boxes.empty());
    }
}

// Each case appears in the test's full name under its `name` field.
INSTANTIATE_TEST_SUITE_P(Cases, DeliveryRule, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

TEST_F(DirectDelivery, ThisComputerAlwaysGetsTheLocalMailslot)
{
    // Direct only, mailslots off by policy and no SMB 1 client, yet "." still takes the local
    // slot.
    SetPolicy(DELIVER_DIRECT_ONLY, 0, SMB1_ABSENT);
    TestRelay relay;
    ASSERT_TRUE(relay.Start(L"")) << relay.Output();
    SendTo(L".");
    relay.Stop();
    EXPECT_EQ(std::vector<std::wstring>(1, LOCAL_SLOT), g_opened);
    EXPECT_EQ(1u, Received().size());
    EXPECT_TRUE(relay.Texts().empty()) << relay.Output();
}

// ---- losses and failures --------------------------------------------------------

TEST_F(DirectDelivery, LostTextOrReceiptIsMadeUpByTheRetryAndKeptOnce)
{
    SetPolicy(DELIVER_DIRECT_ONLY, NOT_SET, SMB1_ABSENT);
    // Dropping the first text makes the retry's copy the one kept. Dropping the first receipt
    // makes the retry arrive as "again". In both cases one receipt is logged as sent, and no box
    // follows.
    const struct {
        const wchar_t* option;
        std::vector<std::string> fates;
        size_t receiptsSent;
    } cases[] = {
        {L"--drop-first-text", {"dropped", "kept"}, 1},
        {L"--drop-first-receipt", {"kept", "again"}, 1},
    };
    for (const auto& c : cases) {
        driver->boxes.clear();
        TestRelay relay;
        ASSERT_TRUE(relay.Start(c.option)) << relay.Output();
        SendTo(RELAY_ADDRESS);
        relay.Stop();
        const std::vector<RelayedText> texts = relay.Texts();
        std::vector<std::string> fates;
        for (const RelayedText& text : texts) {
            fates.push_back(text.fate);
            EXPECT_EQ(texts[0].id, text.id) << "every try carries the same id";
        }
        EXPECT_EQ(c.fates, fates) << relay.Output();
        EXPECT_EQ(c.receiptsSent, relay.Count("receipt " + texts[0].id + " sent")) << relay.Output();
        EXPECT_TRUE(driver->boxes.empty()) << "the receipt of the retry counts";
    }
}

// A receipt counts only from the address and port the text went to: anyone
// who saw the text's id could send one from elsewhere. Here the inbox's
// receipts come from another port of its computer: the text is tried four
// times and its recipient reported as not answering.
TEST_F(DirectDelivery, AReceiptFromAnotherPortThanTheTextWentToIsNotTaken)
{
    SetPolicy(DELIVER_DIRECT_ONLY, NOT_SET, SMB1_ABSENT);
    TestRelay relay;
    ASSERT_TRUE(relay.Start(L"--receipt-from-another-port")) << relay.Output();
    SendTo(RELAY_ADDRESS);
    relay.Stop();

    const std::vector<RelayedText> texts = relay.Texts();
    // Four tries, each answered from the wrong port, and none counted.
    ASSERT_EQ(4u, texts.size()) << relay.Output();
    EXPECT_EQ(4u, relay.Count("receipt " + texts[0].id + " sent")) << "each try was answered, from elsewhere";
    ASSERT_EQ(1u, driver->boxes.size());
    // The no-answer line names the address and the port the text went to.
    EXPECT_EQ(FailureBox({Line(IDS_DIRECT_NO_ANSWER, RELAY_ADDRESS, std::to_wstring(DIRECT_PORT))}),
              driver->boxes[0].text);
}

// Timer ticks counted while no box had yet been shown.
UINT g_ticksBeforeBox = 0;
ModalDriver* g_watchedDriver = NULL;

void CALLBACK CountTick(HWND, UINT, UINT_PTR, DWORD)
{
    // Counts only while the driver has shown no box, so ticks after the failure is told are left
    // out.
    if (g_watchedDriver && g_watchedDriver->boxes.empty())
        ++g_ticksBeforeBox;
}

TEST_F(DirectDelivery, NoInboxAnsweringGivesOneBoxNamingEachWhileTheHostKeepsDispatching)
{
    SetPolicy(DELIVER_DIRECT_ONLY, NOT_SET, SMB1_ABSENT);
    // No relay is started, so nothing answers on port 14491.
    WriteRegistryDword(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, DIRECT_PORT_VALUE, 14491);
    g_ticksBeforeBox = 0;
    g_watchedDriver = driver.get();
    // A thread timer with no window: its callback runs only when something dispatches this
    // thread's messages while the send waits.
    const UINT_PTR timer = SetTimer(NULL, 0, 50, CountTick);
    SendTo(L"127.0.0.1 127.0.0.2");
    KillTimer(NULL, timer);
    g_watchedDriver = NULL;

    ASSERT_EQ(1u, driver->boxes.size());
    EXPECT_EQ(FailureBox({Line(IDS_DIRECT_NO_ANSWER, L"127.0.0.1", L"14491"),
                          Line(IDS_DIRECT_NO_ANSWER, L"127.0.0.2", L"14491")}),
              driver->boxes[0].text);
    EXPECT_EQ(LangString(IDS_DISPLAY_NAME), driver->boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), driver->boxes[0].type);
    EXPECT_EQ(frame.view, driver->boxes[0].owner);
    // Each address waits 2.75 s for its receipt: the timer's messages were
    // dispatched meanwhile.
    EXPECT_GT(g_ticksBeforeBox, 10u);
    EXPECT_TRUE(g_opened.empty());
}

TEST_F(DirectDelivery, NameThatCannotBeResolvedIsNamedWithTheResolversReason)
{
    SetPolicy(DELIVER_DIRECT_ONLY, NOT_SET, SMB1_ABSENT);
    const std::wstring name = L"no-such-computer.invalid";
    SendTo(name);
    ASSERT_EQ(1u, driver->boxes.size());
    std::wstring line = LangString(IDS_DIRECT_NOT_RESOLVED);
    line.replace(line.find(L"%1"), 2, name);
    // The line is matched only up to %2, since the resolver's reason varies by system.
    line.erase(line.find(L"%2"));
    const std::wstring expectedStart = FailureBox({line});
    EXPECT_EQ(expectedStart, driver->boxes[0].text.substr(0, expectedStart.size()));
    EXPECT_GT(driver->boxes[0].text.size(), expectedStart.size()) << "the resolver's reason follows";
}

TEST_F(DirectDelivery, MailslotFailureEndsTheRunThenTheDirectFailuresAreTold)
{
    // Mailslots work here, except that the first recipient's open is refused
    // as Windows 11 refuses it: that text goes direct, and nobody answers.
    SetPolicy(NOT_SET, NOT_SET, SMB1_ON_DEMAND);
    // 3025 makes this recipient's text go direct, and the run goes on to PC2.
    g_unreachable[L"127.0.0.1"] = 3025;
    g_unreachable[L"PC2"] = ERROR_BAD_NETPATH;
    SendTo(L"127.0.0.1 PC2 PC3");
    // The mailslot failure is shown first, when the run ends. The direct failure follows in its
    // own box, naming 4491, the port used when none is set in the policy.
    ASSERT_EQ(2u, driver->boxes.size());
    EXPECT_EQ(SystemText(ERROR_BAD_NETPATH) + L"\nPC2", driver->boxes[0].text);
    EXPECT_EQ(FailureBox({Line(IDS_DIRECT_NO_ANSWER, L"127.0.0.1", L"4491")}), driver->boxes[1].text);
    const std::wstring paths[] = {PathOf(L"127.0.0.1"), PathOf(L"PC2")};
    EXPECT_EQ(std::vector<std::wstring>(paths, paths + 2), g_opened) << "PC3 is not tried";
}

TEST_F(DirectDelivery, SendToAllReachesEveryReceiverListening)
{
    SetPolicy(DELIVER_DIRECT_ONLY, NOT_SET, SMB1_ABSENT);
    TestRelay first;
    TestRelay second;
    // Two relays at once, both on any address and both speaking version 2.
    ASSERT_TRUE(first.Start(L"--address any --reuse --v2")) << first.Output();
    ASSERT_TRUE(second.Start(L"--address any --reuse --v2")) << second.Output();
    g_script.tickAll = true;
    Run();
    first.Stop();
    second.Stop();
    EXPECT_TRUE(g_opened.empty());
    EXPECT_TRUE(driver->boxes.empty());
    const std::vector<RelayedText> texts[] = {first.SignedTexts(), second.SignedTexts()};
    for (const std::vector<RelayedText>& got : texts) {
        ASSERT_FALSE(got.empty()) << first.Output() << second.Output();
        EXPECT_EQ("1", got[0].kind) << "signed, not sealed: every computer may read it";
        EXPECT_EQ(HexOf("hello"), got[0].text);
    }
    EXPECT_EQ(texts[0][0].id, texts[1][0].id) << "one datagram, one id";
}

// ---- version 2: signed, sealed to the recipient's key ---------------------------
// The stand-in receiver speaks version 2 (--v2) as an inbox of user "relay"
// on computer RELAY, with the key of the seed --key-seed gives it.

const char RELAY_COMPUTER[] = "RELAY";
const char RELAY_USER[] = "relay";
// What the selection set in SignedDelivery::SetUp becomes in UTF-8.
const char SIGNED_TEXT[] = "Lunch at 12? Gr\xC3\xBC\xC3\x9F" "e";

// The bytes of the relay's hex.
std::string BytesOfHex(const std::string& hex)
{
    // Two hex digits per byte; a trailing odd digit is ignored.
    std::string bytes;
    for (size_t at = 0; at + 1 < hex.size(); at += 2)
        bytes += static_cast<char>(std::stoul(hex.substr(at, 2), nullptr, 16));
    return bytes;
}

std::wstring FingerprintOfSeed(BYTE seedByte)
{
    // A seed of one repeated byte, which the relay's --key-seed is taken to give, so this
    // fingerprint matches the relay's key.
    BYTE seed[KEY_SEED_SIZE];
    FillMemory(seed, sizeof seed, seedByte);
    KeyPair keys;
    MakeKeyPairFromSeed(seed, &keys);
    wchar_t text[FINGERPRINT_TEXT_SIZE];
    FingerprintText(FingerprintOf(keys.publicKey), text);
    return text;
}

class SignedDelivery : public DirectDelivery {
protected:
    void SetUp() override
    {
        DirectDelivery::SetUp();
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), StartTrustCrypto());
        // Earlier pins are removed, so each test's first key for a recipient is met for the first
        // time.
        ForgetPins();
        SetPolicy(DELIVER_DIRECT_ONLY, NOT_SET, SMB1_ABSENT);
        host.selection = L"Lunch at 12? Gr\x00FC\x00DF" L"e";
    }

    void TearDown() override
    {
        ForgetPins();
        DirectDelivery::TearDown();
    }

    // This user's pins of others' keys, as the plug-in keeps them.
    static void ForgetPins()
    {
        wchar_t folder[MAX_TRUST_PATH];
        wchar_t path[MAX_TRUST_PATH];
        // Deleted only when both the user folder and the joined path can be formed; a missing file
        // is no error here.
        if (ScrivletUserFolder(folder) == ERROR_SUCCESS && JoinPath(folder, PINS_FILE, path) == ERROR_SUCCESS)
            DeleteFileW(path);
    }

    static void SetEncrypt(DWORD value)
    {
        if (value != NOT_SET)
            WriteRegistryDword(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, ENCRYPT_VALUE, value);
    }

    // Sends the selection to a relay started with `options`; what it saw.
    void SendToRelay(const std::wstring& options, TestRelay* relay)
    {
        ASSERT_TRUE(relay->Start(options)) << relay->Output();
        SendTo(RELAY_ADDRESS);
        relay->Stop();
    }
};

TEST_F(SignedDelivery, ASealedTextArrivesByteForByteAndItsBytesAreNotOnTheWire)
{
    TestRelay relay;
    SendToRelay(L"--v2", &relay);

    EXPECT_TRUE(driver->boxes.empty()) << "the signed receipt counted";
    EXPECT_TRUE(relay.Texts().empty()) << relay.Output();
    const std::vector<RelayedText> texts = relay.SignedTexts();
    ASSERT_EQ(1u, texts.size()) << relay.Output();
    EXPECT_EQ("5", texts[0].kind) << "sealed to the relay's key";
    EXPECT_EQ(HexOf(SIGNED_TEXT), texts[0].text) << "as opened by the receiving code";
    EXPECT_EQ(HexOf(ThisComputerUtf8()), texts[0].computer);
    EXPECT_EQ(HexOf(ThisUserUtf8()), texts[0].user);
    const std::string datagram = BytesOfHex(texts[0].datagram);
    EXPECT_EQ(std::string::npos, datagram.find("Lunch")) << texts[0].datagram;
    EXPECT_EQ(std::string::npos, datagram.find(ThisUserUtf8())) << "the user's name is sealed too";
    EXPECT_EQ(1u, relay.Count("receipt " + texts[0].id + " sent"));
    // One probe asks for the relay's key before the sealed text goes.
    EXPECT_EQ(1u, relay.Count("probe ")) << "one probe for the key, answered at once";
}

// A receipt counts only when it is signed by the key the text was sealed to
// and comes from where the text went: every try is answered, and the
// recipient is told as not answering.
struct ForgedCase {
    const char* name;
    const wchar_t* options;
};

const ForgedCase kForgedCases[] = {
    {"SignedByAnotherKey", L"--v2 --receipt-key-seed 9"},
    {"FromAnotherPort", L"--v2 --receipt-from-another-port"},
    {"FromAnotherAddress", L"--v2 --receipt-from-another-address"},
};

class ForgedReceipt : public SignedDelivery, public ::testing::WithParamInterface<ForgedCase> {
};

TEST_P(ForgedReceipt, DoesNotCount)
{
    TestRelay relay;
    SendToRelay(GetParam().options, &relay);
    const std::vector<RelayedText> texts = relay.SignedTexts();
    ASSERT_EQ(4u, texts.size()) << relay.Output();
    EXPECT_EQ(4u, relay.Count("receipt " + texts[0].id + " sent")) << relay.Output();
    ASSERT_EQ(1u, driver->boxes.size());
    EXPECT_EQ(FailureBox({Line(IDS_DIRECT_NO_ANSWER, RELAY_ADDRESS, std::to_wstring(DIRECT_PORT))}),
              driver->boxes[0].text);
}

// Each case appears in the test's full name under its `name` field.
INSTANTIATE_TEST_SUITE_P(Cases, ForgedReceipt, ::testing::ValuesIn(kForgedCases),
                         [](const ::testing::TestParamInfo<ForgedCase>& info) { return info.param.name; });

TEST_F(SignedDelivery, AChangedKeyIsAskedAboutAndNoSendsNothingWhileYesTrustsIt)
{
    TestRelay first;
    // This first send pins seed 1's key without any question.
    SendToRelay(L"--v2 --key-seed 1", &first);
    ASSERT_EQ(1u, first.SignedTexts().size()) << first.Output();
    ASSERT_TRUE(driver->boxes.empty());

    // Another key for the same computer and user: one question, naming the
    // computer and the new key's fingerprint; No sends nothing, and tells no failure.
    driver->boxAnswer = IDNO;
    TestRelay refused;
    SendToRelay(L"--v2 --key-seed 2", &refused);
    EXPECT_TRUE(refused.SignedTexts().empty()) << refused.Output();
    EXPECT_TRUE(refused.Texts().empty()) << "nothing went as version 1 either";
    ASSERT_EQ(1u, driver->boxes.size());
    // A Yes/No question with No as the default button.
    EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2), driver->boxes[0].type);
    EXPECT_NE(std::wstring::npos, driver->boxes[0].text.find(RELAY_ADDRESS)) << driver->boxes[0].text;
    EXPECT_NE(std::wstring::npos, driver->boxes[0].text.find(FingerprintOfSeed(2))) << driver->boxes[0].text;

    // Yes sends, and the new key is pinned: the next text asks nothing.
    driver->boxes.clear();
    driver->boxAnswer = IDYES;
    TestRelay accepted;
    SendToRelay(L"--v2 --key-seed 2", &accepted);
    ASSERT_EQ(1u, accepted.SignedTexts().size()) << accepted.Output();
    EXPECT_EQ(HexOf(SIGNED_TEXT), accepted.SignedTexts()[0].text);
    ASSERT_EQ(1u, driver->boxes.size()) << "the question, and no failure";
    driver->boxes.clear();
    TestRelay again;
    SendToRelay(L"--v2 --key-seed 2", &again);
    EXPECT_EQ(1u, again.SignedTexts().size()) << again.Output();
    EXPECT_TRUE(driver->boxes.empty());
}

// The Encrypt policy against an inbox of version 2 and one of version 1.
struct EncryptCase {
    const char* name;
    DWORD encrypt;          // or NOT_SET
    bool relaySpeaksV2;
    const char* sentAs;     // "5" sealed, "1" signed in the clear, "v1", or "" nothing
};

// Encrypt 0 signs in the clear to version 2 and still sends version 1 to version 1. Encrypt 1, 2
// and the default all seal to version 2. Encrypt 2 sends nothing to version 1 and says so.
const EncryptCase kEncryptCases[] = {
    {"DefaultSealsToAnInboxOfVersion2", NOT_SET, true, "5"},
    {"WhenKnownSealsToAnInboxOfVersion2", 1, true, "5"},
    {"AlwaysSealsToAnInboxOfVersion2", 2, true, "5"},
    {"NeverSignsInTheClear", 0, true, "1"},
    {"DefaultSendsVersion1ToAnInboxOfVersion1", NOT_SET, false, "v1"},
    {"NeverSendsVersion1ToAnInboxOfVersion1", 0, false, "v1"},
    {"AlwaysSendsNothingToAnInboxOfVersion1", 2, false, ""},
};

class EncryptPolicy : public SignedDelivery, public ::testing::WithParamInterface<EncryptCase> {
};

TEST_P(EncryptPolicy, DecidesHowTheTextGoes)
{
    const EncryptCase& c = GetParam();
    SetEncrypt(c.encrypt);
    TestRelay relay;
    SendToRelay(c.relaySpeaksV2 ? L"--v2" : L"", &relay);

    const std::vector<RelayedText> signedTexts = relay.SignedTexts();
    const std::vector<RelayedText> v1Texts = relay.Texts();
    const std::string sentAs = c.sentAs;
    if (sentAs == "v1") {
        EXPECT_TRUE(signedTexts.empty());
        ASSERT_EQ(1u, v1Texts.size()) << relay.Output();
        // substr(8) skips the eight hex digits of the tick count.
        EXPECT_EQ(HexLe(65001) + HexOf(SIGNED_TEXT), v1Texts[0].message.substr(8));
    } else if (sentAs.empty()) {
        EXPECT_TRUE(signedTexts.empty());
        EXPECT_TRUE(v1Texts.empty()) << relay.Output();
        EXPECT_EQ(relay.Count("other " + std::to_string(V2_PROBE_SIZE) + " "), relay.Count("other "))
            << "only probes went: " << relay.Output();
    } else {
        EXPECT_TRUE(v1Texts.empty());
        ASSERT_EQ(1u, signedTexts.size()) << relay.Output();
        EXPECT_EQ(sentAs, signedTexts[0].kind);
        EXPECT_EQ(HexOf(SIGNED_TEXT), signedTexts[0].text);
        const bool inTheClear = BytesOfHex(signedTexts[0].datagram).find(SIGNED_TEXT) != std::string::npos;
        // The text's bytes appear in the datagram only when it is signed in the clear.
        EXPECT_EQ(sentAs == "1", inTheClear);
    }
    if (sentAs.empty()) {
        ASSERT_EQ(1u, driver->boxes.size());
        // Sending nothing under Encrypt 2 is told with the no-key line naming the address.
        std::wstring line = LangString(IDS_DIRECT_NO_KEY);
        line.replace(line.find(L"%1"), 2, RELAY_ADDRESS);
        EXPECT_EQ(FailureBox({line}), driver->boxes[0].text);
    } else {
        EXPECT_TRUE(driver->boxes.empty());
    }
}

// Each case appears in the test's full name under its `name` field.
INSTANTIATE_TEST_SUITE_P(Cases, EncryptPolicy, ::testing::ValuesIn(kEncryptCases),
                         [](const ::testing::TestParamInfo<EncryptCase>& info) { return info.param.name; });

// ---- the selection as the host hands it over -------------------------------

typedef LPVOID(WINAPI* HeapAllocProc)(HANDLE, DWORD, SIZE_T);
HeapAllocProc g_realHeapAlloc = NULL;
// The fill byte of the plug-in's fresh heap blocks.
const BYTE LEFTOVER = 0x41;

// Every block the plug-in gets holds what an earlier user left in it.
LPVOID WINAPI UsedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    LPVOID block = g_realHeapAlloc(heap, flags, bytes);
    // Blocks asked for zeroed keep the system's zeros.
    if (block && !(flags & HEAP_ZERO_MEMORY))
        memset(block, LEFTOVER, bytes);
    return block;
}

TEST_F(SendCommand, HostThatFillsLessThanItAnnouncedPutsNoLeftoverBytesOnTheWire)
{
    ScopedImportPatch heap(host.plugin, "KERNEL32.dll", "HeapAlloc", reinterpret_cast<void*>(UsedHeapAlloc));
    ASSERT_TRUE(heap.Applied());
    g_realHeapAlloc = reinterpret_cast<HeapAllocProc>(heap.Original());
    host.selection = L"hello";
    // The host announces 100 units but writes only "hello", without terminator, so the rest of its
    // block holds the fill byte.
    host.selectionSizeOverride = 100;
    host.selectionUnterminated = true;
    g_script.setNames = true;
    g_script.names = L".";
    Run();
    const std::vector<Datagram> got = Received();
    ASSERT_EQ(1u, got.size());
    // Only the five units written reach the wire.
    EXPECT_EQ("hello", got[0].text);
}

} // namespace

namespace {

// The stand-in editor's scripted run, as a user would start it: the receiver
// serves this computer's mailslot, the editor sends its selected text to ".".
TEST(StandInEditor, ScriptedRunDeliversToTheReceiver)
{
    ChildProcess receiver(L"scrivlet-listen.exe");
    ASSERT_TRUE(receiver.Start(L"--count 1 --timeout 20"));
    // Waits until the receiver serves the local slot, so the editor's send cannot come before it.
    ASSERT_TRUE(receiver.WaitUntilMailslotServed(LOCAL_SLOT)) << receiver.Output();

    const std::string text = "Scripted run \xE2\x9C\x93";
    ChildProcess editor(L"scrivlet-host.exe");
    ASSERT_TRUE(editor.Start(L"--text \"Scripted run \x2713\" --send-to ."));
    // Exit code 0 and the line "The command finished." mark a run that completed.
    EXPECT_EQ(0u, editor.WaitForExit()) << editor.Output();
    EXPECT_NE(std::string::npos, editor.Output().find("The command finished.")) << editor.Output();

    EXPECT_EQ(0u, receiver.WaitForExit()) << receiver.Output();
    EXPECT_NE(std::string::npos, receiver.Output().find(text)) << receiver.Output();
}

// The same with the real receiver on this computer's loopback address: the
// administrator's policy sends every remote text direct.
TEST(StandInEditor, DirectRunDeliversToTheReceiverWithItsSender)
{
    // Clears the policies first; this test writes machine-wide values and clears them again at its
    // end.
    ClearDeliverySettings();
    WriteRegistryDword(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, DIRECT_DELIVERY_VALUE, DELIVER_DIRECT_ONLY);
    ChildProcess receiver(L"scrivlet-listen.exe");
    ASSERT_TRUE(receiver.Start(L"--count 1 --timeout 30"));
    ASSERT_TRUE(receiver.WaitUntilMailslotServed(LOCAL_SLOT)) << receiver.Output();

    ChildProcess editor(L"scrivlet-host.exe");
    ASSERT_TRUE(editor.Start(L"--text \"Direct run \x2713\" --send-to 127.0.0.1"));
    EXPECT_EQ(0u, editor.WaitForExit()) << editor.Output();
    EXPECT_NE(std::string::npos, editor.Output().find("The command finished.")) << editor.Output();

    EXPECT_EQ(0u, receiver.WaitForExit()) << receiver.Output();
    const std::string output = receiver.Output();
    EXPECT_NE(std::string::npos, output.find("Direct run \xE2\x9C\x93")) << output;
    const std::string sender = "from: direct " + ThisComputerUtf8() + "\\" + ThisUserUtf8() + " 127.0.0.1";
    EXPECT_NE(std::string::npos, output.find(sender)) << output;
    ClearDeliverySettings();
}

} // namespace
