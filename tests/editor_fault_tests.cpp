// What a real editor does to the plug-in while its command waits: it keeps
// dispatching messages, so the plug-in is ended and freed, frames close and
// open again, quit requests arrive and the command re-enters in the middle of
// a run. The real plug-in runs in the stand-in host; its network calls are
// held in its import table while the test does, on the host's thread and from
// inside the plug-in's own message loops, what an editor would do meanwhile.
#include <windows.h>
#include <commctrl.h>
#include <lm.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "delivery_setup.h"
#include "import_patch.h"
#include "message_window.h"
#include "modal_driver.h"
#include "plugin_fixture.h"
#include "resource.h"

namespace {

const wchar_t LOCAL_SLOT[] = L"\\\\.\\mailslot\\scrivlet_text";
const wchar_t SLOT_SUFFIX[] = L"\\mailslot\\scrivlet_text";
const wchar_t CONFIG[] = L"Scrivlet";
const DWORD HOLD_BOUND_MS = 30000;     // a held call goes on by itself after this
const DWORD STRETCHED_WAIT_MS = 40000; // what a short wait of the plug-in becomes when stretched
const DWORD DIALOG_BOUND_MS = 45000;   // a dialog still open after this is ended by the test
const UINT_PTR PRESS_TIMER = 0x5C3;
const UINT PRESS_PERIOD_MS = 20;
const UINT WM_RUN_ACTION = WM_APP + 0x120;

// ---- work done on the host's thread, from whatever loop dispatches it ------

HWND g_control = NULL;

LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_RUN_ACTION)
        return DefWindowProcW(window, message, wParam, lParam);
    std::unique_ptr<std::function<void()> > action(reinterpret_cast<std::function<void()>*>(lParam));
    (*action)();
    return 0;
}

// Posts `action` to the host's thread; it runs when a message loop there
// dispatches it. Callable from any thread.
void PostAction(const std::function<void()>& action)
{
    std::function<void()>* carried = new std::function<void()>(action);
    if (!PostMessageW(g_control, WM_RUN_ACTION, 0, reinterpret_cast<LPARAM>(carried)))
        delete carried;
}

// A message that counts its dispatches, for "was it dispatched, and when".
volatile LONG g_probes = 0;
HANDLE g_probeSeen = NULL;

void PostProbe()
{
    PostAction([] {
        InterlockedIncrement(&g_probes);
        SetEvent(g_probeSeen);
    });
}

// ---- the plug-in's system calls, stood in for in its import table ---------

typedef HANDLE(WINAPI* CreateFileWProc)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
typedef DWORD(WINAPI* WaitForSingleObjectProc)(HANDLE, DWORD);
typedef DWORD(WINAPI* MsgWaitProc)(DWORD, const HANDLE*, BOOL, DWORD, DWORD);

CreateFileWProc g_realCreateFileW = NULL;
WaitForSingleObjectProc g_realWaitForSingleObject = NULL;
MsgWaitProc g_realMsgWait = NULL;

// The open of a mailslot: on its worker, `g_onOpen` runs first, then the open
// waits for g_openRelease. Every path leads to the local mailslot, unless
// g_openFailure says that the computer cannot be reached.
std::function<void()> g_onOpen;
HANDLE g_openRelease = NULL;
DWORD g_openFailure = 0;
std::vector<std::wstring> g_opened;

HANDLE WINAPI HeldCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile)
{
    std::wstring name = path;
    g_opened.push_back(name);
    if (g_onOpen)
        g_onOpen();
    WaitForSingleObject(g_openRelease, HOLD_BOUND_MS);
    if (g_openFailure) {
        SetLastError(g_openFailure);
        return INVALID_HANDLE_VALUE;
    }
    const size_t suffix = wcslen(SLOT_SUFFIX);
    if (name.size() > suffix && name.compare(name.size() - suffix, suffix, SLOT_SUFFIX) == 0)
        path = LOCAL_SLOT;
    return g_realCreateFileW(path, access, share, security, disposition, flags, templateFile);
}

// The network browser: on its worker, `g_onEnumerate` runs first, then the
// call waits for g_enumRelease and answers g_computers.
std::function<void()> g_onEnumerate;
HANDLE g_enumRelease = NULL;
std::vector<std::wstring> g_computers;
volatile LONG g_enumCalls = 0;
volatile LONG g_buffersFreed = 0;
HANDLE g_bufferFreed = NULL;

NET_API_STATUS WINAPI HeldNetServerEnum(LMCSTR, DWORD, LPBYTE* buffer, DWORD, LPDWORD read, LPDWORD total, DWORD,
                                        LMCSTR, LPDWORD)
{
    InterlockedIncrement(&g_enumCalls);
    if (g_onEnumerate)
        g_onEnumerate();
    WaitForSingleObject(g_enumRelease, HOLD_BOUND_MS);

    size_t bytes = g_computers.size() * sizeof(SERVER_INFO_100);
    for (const std::wstring& name : g_computers)
        bytes += (name.size() + 1) * sizeof(WCHAR);
    BYTE* block = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes ? bytes : 1));
    SERVER_INFO_100* entries = reinterpret_cast<SERVER_INFO_100*>(block);
    WCHAR* text = reinterpret_cast<WCHAR*>(block + g_computers.size() * sizeof(SERVER_INFO_100));
    for (size_t i = 0; i < g_computers.size(); ++i) {
        entries[i].sv100_platform_id = PLATFORM_ID_NT;
        entries[i].sv100_name = text;
        memcpy(text, g_computers[i].c_str(), (g_computers[i].size() + 1) * sizeof(WCHAR));
        text += g_computers[i].size() + 1;
    }
    *buffer = block;
    *read = static_cast<DWORD>(g_computers.size());
    *total = *read;
    return NERR_Success;
}

NET_API_STATUS WINAPI CountingBufferFree(LPVOID buffer)
{
    HeapFree(GetProcessHeap(), 0, buffer);
    InterlockedIncrement(&g_buffersFreed);
    SetEvent(g_bufferFreed);
    return NERR_Success;
}

// With g_stretch, every bounded wait of the plug-in lasts up to
// STRETCHED_WAIT_MS instead: only what wakes a wait moves the plug-in on.
bool g_stretch = false;

DWORD Stretched(DWORD milliseconds)
{
    return g_stretch && milliseconds != 0 && milliseconds != INFINITE ? STRETCHED_WAIT_MS : milliseconds;
}

DWORD WINAPI StretchedWaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return g_realWaitForSingleObject(handle, Stretched(milliseconds));
}

// The bounded MsgWaitForMultipleObjects calls of the plug-in: bound and wake
// mask; g_boundedWaitBegun is set as each begins.
std::vector<std::pair<DWORD, DWORD> > g_boundedMsgWaits;
HANDLE g_boundedWaitBegun = NULL;

DWORD WINAPI StretchedMsgWait(DWORD count, const HANDLE* handles, BOOL all, DWORD milliseconds, DWORD mask)
{
    if (milliseconds != INFINITE) {
        g_boundedMsgWaits.push_back(std::make_pair(milliseconds, mask));
        SetEvent(g_boundedWaitBegun);
    }
    return g_realMsgWait(count, handles, all, Stretched(milliseconds), mask);
}

// ---- the recipient dialog, answered by the test --------------------------

struct DialogScript {
    std::wstring names;              // typed in when the dialog opens; empty leaves what it shows
    int button;                      // pressed on every tick until the dialog is gone
    std::function<bool(HWND)> ready; // the press waits while this answers false
    std::function<void(HWND)> onOpen; // runs first when the dialog opens
};

DialogScript g_script;
std::vector<std::wstring> g_shownNames; // what each dialog showed when it opened
DWORD g_firstDialogAt = 0;

void CALLBACK PressButton(HWND dialog, UINT, UINT_PTR, DWORD)
{
    if (GetTickCount() - g_firstDialogAt > DIALOG_BOUND_MS) {
        KillTimer(dialog, PRESS_TIMER);
        EndDialog(dialog, IDABORT);
        return;
    }
    if (!g_script.ready || g_script.ready(dialog))
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(g_script.button, BN_CLICKED), 0);
}

void AnswerDialog(HWND dialog)
{
    if (g_shownNames.empty())
        g_firstDialogAt = GetTickCount();
    g_shownNames.push_back(ItemText(dialog, IDC_NAMES));
    if (g_script.onOpen)
        g_script.onOpen(dialog);
    if (!g_script.names.empty())
        SetDlgItemTextW(dialog, IDC_NAMES, g_script.names.c_str());
    SetTimer(dialog, PRESS_TIMER, PRESS_PERIOD_MS, PressButton);
}

int ListCount(HWND dialog)
{
    return static_cast<int>(SendDlgItemMessageW(dialog, IDC_COMPUTER_LIST, LVM_GETITEMCOUNT, 0, 0));
}

// ---- fixture -----------------------------------------------------------------

class EditorFaults : public PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        UseMailslotsOnly();
        g_control = CreateMessageWindow(L"ScrivletEditorFaultControl", ControlProc);
        ASSERT_TRUE(g_control != NULL);
        g_probes = 0;
        g_probeSeen = CreateEventW(NULL, FALSE, FALSE, NULL);
        g_openRelease = CreateEventW(NULL, TRUE, TRUE, NULL);
        g_enumRelease = CreateEventW(NULL, TRUE, TRUE, NULL);
        g_bufferFreed = CreateEventW(NULL, FALSE, FALSE, NULL);
        g_boundedWaitBegun = CreateEventW(NULL, TRUE, FALSE, NULL);
        g_onOpen = nullptr;
        g_onEnumerate = nullptr;
        g_openFailure = 0;
        g_opened.clear();
        g_computers.assign(1, L"ALPHA");
        g_enumCalls = 0;
        g_buffersFreed = 0;
        g_stretch = false;
        g_boundedMsgWaits.clear();
        g_script = DialogScript{L"", IDOK, nullptr, nullptr};
        g_shownNames.clear();

        slot = CreateMailslotW(LOCAL_SLOT, 0, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, slot) << "another test serves the mailslot: " << GetLastError();
        Patch(&open, "KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(HeldCreateFileW));
        Patch(&wait, "KERNEL32.dll", "WaitForSingleObject", reinterpret_cast<void*>(StretchedWaitForSingleObject));
        Patch(&msgWait, "USER32.dll", "MsgWaitForMultipleObjects", reinterpret_cast<void*>(StretchedMsgWait));
        Patch(&serverEnum, "NETAPI32.dll", "NetServerEnum", reinterpret_cast<void*>(HeldNetServerEnum));
        Patch(&bufferFree, "NETAPI32.dll", "NetApiBufferFree", reinterpret_cast<void*>(CountingBufferFree));
        ASSERT_FALSE(HasFailure()) << "the plug-in's imports could not be stood in for";
        g_realCreateFileW = reinterpret_cast<CreateFileWProc>(open->Original());
        g_realWaitForSingleObject = reinterpret_cast<WaitForSingleObjectProc>(wait->Original());
        g_realMsgWait = reinterpret_cast<MsgWaitProc>(msgWait->Original());

        driver.reset(new ModalDriver);
        driver->WatchMessageBoxStyles(host.plugin);
        driver->onDialog = AnswerDialog;

        frame = StartWithFrame();
        host.selection = L"hello";
        host.StoreString(CONFIG, L"ComputerName", L"PC1");
    }

    void TearDown() override
    {
        g_stretch = false;
        SetEvent(g_openRelease);
        SetEvent(g_enumRelease);
        // Workers still in a held call end before the stand-ins go.
        for (int i = 0; i < 2 && g_buffersFreed < g_enumCalls; ++i)
            WaitForSingleObject(g_bufferFreed, HOLD_BOUND_MS);
        driver.reset();
        bufferFree.reset();
        serverEnum.reset();
        msgWait.reset();
        wait.reset();
        open.reset();
        if (slot != INVALID_HANDLE_VALUE)
            CloseHandle(slot);
        DispatchPending();
        DestroyWindow(g_control);
        CloseHandle(g_probeSeen);
        CloseHandle(g_openRelease);
        CloseHandle(g_enumRelease);
        CloseHandle(g_bufferFreed);
        CloseHandle(g_boundedWaitBegun);
    }

    void Patch(std::unique_ptr<ScopedImportPatch>* patch, const char* dll, const char* function, void* replacement)
    {
        patch->reset(new ScopedImportPatch(host.plugin, dll, function, replacement));
        EXPECT_TRUE((*patch)->Applied()) << function;
    }

    void Run() { host.onCommand(frame.view); }

    static void DispatchPending()
    {
        MSG message;
        while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }

    std::vector<std::string> Received()
    {
        std::vector<std::string> texts;
        char buffer[1024];
        DWORD read = 0;
        while (ReadFile(slot, buffer, sizeof buffer, &read, NULL))
            texts.push_back(read >= 8 ? std::string(buffer + 8, read - 8) : std::string());
        return texts;
    }

    // Waits until the enumeration workers started so far are past the free of
    // their answers.
    bool WorkersDone()
    {
        while (g_buffersFreed < g_enumCalls)
            if (WaitForSingleObject(g_bufferFreed, HOLD_BOUND_MS) != WAIT_OBJECT_0)
                return false;
        return true;
    }

    HostFrame frame;
    HANDLE slot;
    std::unique_ptr<ScopedImportPatch> open;
    std::unique_ptr<ScopedImportPatch> wait;
    std::unique_ptr<ScopedImportPatch> msgWait;
    std::unique_ptr<ScopedImportPatch> serverEnum;
    std::unique_ptr<ScopedImportPatch> bufferFree;
    std::unique_ptr<ModalDriver> driver;
};

bool WorkerDone(HWND)
{
    return g_buffersFreed >= g_enumCalls && g_enumCalls > 0;
}

// ---- 1. the plug-in ended and its DLL freed while its code is on the stack ----

enum UnloadMoment { DURING_HELD_SEND, DURING_OPEN_DIALOG, DURING_HELD_ENUMERATION };

struct UnloadCase {
    const char* name;
    UnloadMoment moment;
};

TEST_F(EditorFaults, PluginEndedAndFreedFromInsideItsOwnLoopsLeavesTheEditorRunning)
{
    const UnloadCase cases[] = {
        {"during a held send", DURING_HELD_SEND},
        {"while the recipient dialog is open", DURING_OPEN_DIALOG},
        {"during a held enumeration", DURING_HELD_ENUMERATION},
    };
    StandInHost* editor = &host;
    HostFrame* window = &frame;
    auto endAndFree = [editor, window] {
        editor->End(*window);
        editor->UnloadPlugin();
    };

    for (const UnloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_script = DialogScript{L".", c.moment == DURING_HELD_SEND ? IDOK : IDCANCEL, nullptr, nullptr};
        switch (c.moment) {
        case DURING_HELD_SEND:
            ResetEvent(g_openRelease);
            g_onOpen = [endAndFree] {
                PostAction([endAndFree] {
                    endAndFree();
                    SetEvent(g_openRelease);
                });
            };
            break;
        case DURING_OPEN_DIALOG:
            g_script.onOpen = [endAndFree](HWND) { PostAction(endAndFree); };
            break;
        case DURING_HELD_ENUMERATION:
            ResetEvent(g_enumRelease);
            // Cancel pressed before the first refresh would close the dialog
            // without any enumeration to hold.
            {
                const LONG before = g_enumCalls;
                g_script.ready = [before](HWND) { return g_enumCalls > before; };
            }
            g_onEnumerate = [endAndFree] {
                PostAction([endAndFree] {
                    endAndFree();
                    SetEvent(g_enumRelease);
                });
            };
            break;
        }
        const size_t dialogs = driver->dialogs.size();

        Run();

        EXPECT_TRUE(host.plugin == NULL) << "the host freed the DLL";
        EXPECT_TRUE(GetModuleHandleW(L"Scrivlet.dll") != NULL) << "its code stays mapped for the threads inside it";
        EXPECT_EQ(dialogs + 1, driver->dialogs.size());
        EXPECT_TRUE(driver->boxes.empty());
        EXPECT_TRUE(WorkersDone());
        const std::vector<std::string> got = Received();
        EXPECT_EQ(c.moment == DURING_HELD_SEND ? 1u : 0u, got.size()) << "only a send already under way goes on";
        g_onOpen = nullptr;
        g_onEnumerate = nullptr;

        // The editor loads the plug-in again and it works as before.
        ASSERT_TRUE(host.LoadPlugin());
        host.Start(frame);
        host.OpenFrameEvent(frame);
        g_script = DialogScript{L".", IDOK, nullptr, nullptr};
        Run();
        EXPECT_EQ(std::vector<std::string>(1, "hello"), Received());
    }
}

TEST_F(EditorFaults, PluginEndedAndFreedWhileItsPromptIsShownLeavesTheEditorRunning)
{
    StandInHost* editor = &host;
    HostFrame* window = &frame;
    // Dispatched by the prompt's message box, before the box is answered.
    PostAction([editor, window] {
        editor->End(*window);
        editor->UnloadPlugin();
    });
    driver->boxAnswer = IDYES;
    const LRESULT answer = host.plugInProc(frame.view, PQ_PROMPT, 0, 0);

    EXPECT_EQ(1, answer);
    ASSERT_EQ(1u, driver->boxes.size());
    EXPECT_TRUE(host.plugin == NULL) << "the host freed the DLL";
    EXPECT_TRUE(GetModuleHandleW(L"Scrivlet.dll") != NULL) << "its code stays mapped for the thread inside it";
}

// ---- 2. the nested loop of an enumeration wakes for what arrives ----------

TEST_F(EditorFaults, EnumerationLoopHandlesListInsertionsAndInputAsTheyArrive)
{
    // Every bounded wait of the plug-in is stretched far beyond the test's
    // bounds: the list fills and the probe is dispatched only if the loop
    // wakes for sent messages and for input.
    g_stretch = true;
    g_computers.clear();
    for (int i = 0; i < 200; ++i)
        g_computers.push_back(L"PC-" + std::to_wstring(i));
    // The probe is posted once the dialog's thread waits.
    bool waitBegun = false;
    bool probeWhileHeld = false;
    g_onEnumerate = [&waitBegun, &probeWhileHeld] {
        waitBegun = WaitForSingleObject(g_boundedWaitBegun, HOLD_BOUND_MS) == WAIT_OBJECT_0;
        PostProbe();
        probeWhileHeld = WaitForSingleObject(g_probeSeen, HOLD_BOUND_MS) == WAIT_OBJECT_0;
    };
    int listed = -1;
    g_script = DialogScript{L"", IDCANCEL, [&listed](HWND dialog) {
                                if (!WorkerDone(dialog))
                                    return false;
                                listed = ListCount(dialog);
                                return true;
                            },
                            nullptr};

    Run();

    EXPECT_TRUE(probeWhileHeld) << "a message posted to the editor waited for the enumeration";
    EXPECT_EQ(200, listed) << "the list did not fill while the dialog waited";
    // Still bounded: the queue is looked at at least every 500 ms.
    EXPECT_TRUE(waitBegun) << "the dialog's thread never waited for input";
    for (const auto& wait : g_boundedMsgWaits) {
        EXPECT_EQ(500u, wait.first);
        EXPECT_EQ(static_cast<DWORD>(QS_ALLINPUT), wait.second);
    }
    EXPECT_EQ(1, g_enumCalls);
    EXPECT_EQ(1u, driver->dialogs.size());
}

// ---- 3. nothing the editor queues is lost to the enumeration's loop -------

TEST_F(EditorFaults, QuitRequestDuringAnEnumerationReachesTheEditor)
{
    const int quitCode = 9;
    ResetEvent(g_enumRelease);
    g_onEnumerate = [quitCode] {
        PostAction([quitCode] {
            PostQuitMessage(quitCode);
            SetEvent(g_enumRelease);
        });
    };
    g_script = DialogScript{L"", IDCANCEL, WorkerDone, nullptr};

    Run();

    MSG quit = {};
    ASSERT_TRUE(PeekMessageW(&quit, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit request was lost";
    EXPECT_EQ(static_cast<WPARAM>(quitCode), quit.wParam);
    EXPECT_FALSE(PeekMessageW(&quit, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) << "handed back once";
    EXPECT_TRUE(g_opened.empty()) << "an editor that quits sends nothing";
    EXPECT_EQ(1u, driver->dialogs.size());
}

// Lets the held enumeration go once the probe has been dispatched (or its
// bound has passed); `parameter` receives the probes counted by then.
DWORD WINAPI ReleaseEnumerationOnceProbed(LPVOID parameter)
{
    LONG* seen = static_cast<LONG*>(parameter);
    *seen = WaitForSingleObject(g_probeSeen, HOLD_BOUND_MS) == WAIT_OBJECT_0 ? g_probes : 0;
    SetEvent(g_enumRelease);
    return 0;
}

TEST_F(EditorFaults, QuitRequestWhileTheDialogIsOpenSendsNothing)
{
    // Nobody presses a button: the quit request ends the dialog.
    const int quitCode = 3;
    g_script = DialogScript{L"PC2", IDOK, [](HWND) { return false; },
                            [quitCode](HWND) { PostAction([quitCode] { PostQuitMessage(quitCode); }); }};
    host.log.clear();

    Run();

    MSG quit = {};
    ASSERT_TRUE(PeekMessageW(&quit, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit request was lost";
    EXPECT_EQ(static_cast<WPARAM>(quitCode), quit.wParam);
    EXPECT_TRUE(g_opened.empty()) << "the dialog ended by the quit was taken for OK";
    EXPECT_EQ(0u, host.Count(HM_WRITE_SETTING));
    EXPECT_EQ(1u, driver->dialogs.size());
}

TEST_F(EditorFaults, MessageTakenWhileTheDialogClosesIsHandedBack)
{
    // During the held enumeration the user presses Cancel (refused while the
    // worker runs) and the editor posts itself a message right after.
    ResetEvent(g_enumRelease);
    HWND dialog = NULL;
    g_script = DialogScript{L"", IDCANCEL, WorkerDone, [&dialog](HWND opened) { dialog = opened; }};
    g_onEnumerate = [&dialog] {
        PostAction([&dialog] {
            SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
            PostProbe();
        });
    };
    LONG probesWhileHeld = -1;
    HANDLE releaser = CreateThread(NULL, 0, ReleaseEnumerationOnceProbed, &probesWhileHeld, 0, NULL);
    ASSERT_TRUE(releaser != NULL);

    Run();

    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(releaser, HOLD_BOUND_MS));
    CloseHandle(releaser);
    EXPECT_EQ(1, probesWhileHeld) << "the message was taken and dropped";
    EXPECT_EQ(1, g_probes);
    EXPECT_EQ(1u, driver->dialogs.size());
}

// ---- 4. the answer belongs to the object that asked ------------------------

struct ReplacedCase {
    const char* name;
    bool restartPlugin;
};

TEST_F(EditorFaults, DialogWhoseFrameObjectWasReplacedSendsNothing)
{
    const ReplacedCase cases[] = {
        {"frame closed and opened again", false},
        {"plug-in ended and started again", true},
    };
    StandInHost* editor = &host;
    HostFrame* window = &frame;
    for (const ReplacedCase& c : cases) {
        SCOPED_TRACE(c.name);
        host.StoreString(CONFIG, L"ComputerName", L"PC1");
        const bool restart = c.restartPlugin;
        g_script = DialogScript{L"PC9", IDOK, nullptr, [editor, window, restart](HWND) {
                                    if (restart) {
                                        editor->End(*window);
                                        editor->Start(*window);
                                    } else {
                                        editor->CloseFrameEvent(*window);
                                    }
                                    editor->OpenFrameEvent(*window);
                                }};
        host.log.clear();

        Run();

        EXPECT_TRUE(g_opened.empty()) << "text went to names the user never confirmed";
        EXPECT_EQ(0u, host.Count(HM_WRITE_SETTING));
        EXPECT_TRUE(driver->boxes.empty());
    }
    EXPECT_EQ(2u, driver->dialogs.size());
}

// ---- 5. one enumeration per dialog, one dialog per frame --------------------

TEST_F(EditorFaults, RefreshWhileAnEnumerationRunsIsIgnored)
{
    // While the first enumeration is held, a refresh is posted to the dialog
    // (as a click on the check box posts one); the held call goes on once
    // that refresh has been dispatched.
    ResetEvent(g_enumRelease);
    HWND dialog = NULL;
    g_script = DialogScript{L"", IDCANCEL, WorkerDone, [&dialog](HWND opened) { dialog = opened; }};
    g_onEnumerate = [&dialog] {
        if (g_enumCalls > 1)
            return;
        PostAction([&dialog] {
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_REFRESH, BN_CLICKED), 0);
            PostAction([] { SetEvent(g_enumRelease); });
        });
    };

    Run();

    EXPECT_EQ(1, g_enumCalls) << "a second enumeration ran beside the first";
    EXPECT_TRUE(WorkersDone());
    EXPECT_EQ(1u, driver->dialogs.size());
}

TEST_F(EditorFaults, CommandReenteredWhileItsDialogIsOpenOpensNoOther)
{
    StandInHost* editor = &host;
    HostFrame* window = &frame;
    size_t askedByInnerRun = 99;
    g_script = DialogScript{L"PC2", IDOK, nullptr, [&](HWND) {
                                PostAction([&, editor, window] {
                                    const size_t before = editor->log.size();
                                    editor->onCommand(window->view);
                                    askedByInnerRun = editor->log.size() - before;
                                });
                            }};

    Run();

    EXPECT_EQ(1u, driver->dialogs.size()) << "a second dialog opened on the same frame";
    EXPECT_EQ(0u, askedByInnerRun) << "the re-entrant run asked the host";
    EXPECT_EQ(std::vector<std::wstring>(1, L"\\\\PC2\\mailslot\\scrivlet_text"), g_opened);
    EXPECT_EQ(std::vector<std::string>(1, "hello"), Received());
}

// ---- 6. smaller ones -------------------------------------------------------

TEST_F(EditorFaults, ShorterNamesWithoutTerminatorLeaveNoEarlierNamesBehind)
{
    host.StoreString(CONFIG, L"ComputerName", L"PC1 PC2");
    g_script.button = IDCANCEL;
    Run();
    // The host hands back two characters and no terminator.
    StoredSetting unterminated;
    unterminated.type = REG_SZ;
    const wchar_t shorter[] = L"XY";
    unterminated.bytes.assign(reinterpret_cast<const BYTE*>(shorter), reinterpret_cast<const BYTE*>(shorter) + 4);
    host.settings[SettingKey(CONFIG, L"ComputerName")] = unterminated;
    Run();

    ASSERT_EQ(2u, g_shownNames.size());
    EXPECT_EQ(L"PC1 PC2", g_shownNames[0]);
    EXPECT_EQ(L"XY", g_shownNames[1]) << "the earlier run's names showed through";
    EXPECT_TRUE(g_opened.empty());
}

TEST_F(EditorFaults, ErrorBoxIsShownWhenTheViewDiedDuringTheSend)
{
    ResetEvent(g_openRelease);
    g_openFailure = ERROR_BAD_NETPATH;
    const HWND view = frame.view;
    g_onOpen = [view] {
        PostAction([view] {
            DestroyWindow(view);
            SetEvent(g_openRelease);
        });
    };

    Run();

    EXPECT_FALSE(IsWindow(view));
    ASSERT_EQ(1u, driver->boxes.size()) << "the error was not shown";
    EXPECT_EQ(frame.frame, driver->boxes[0].owner) << "owned by the frame window once the view is gone";
    EXPECT_NE(std::wstring::npos, driver->boxes[0].text.find(L"\nPC1"));
}

TEST_F(EditorFaults, MessagesQueuedBehindAQuitAreDispatchedDuringTheSend)
{
    // Dispatched by the send's wait: a quit request with a message behind it.
    // The held open goes on only once that message has been dispatched (or
    // its bound has passed).
    const int quitCode = 4;
    bool dispatchedWhileHeld = false;
    g_onOpen = [quitCode, &dispatchedWhileHeld] {
        PostAction([quitCode] {
            PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, quitCode, 0);
            PostProbe();
        });
        dispatchedWhileHeld = WaitForSingleObject(g_probeSeen, HOLD_BOUND_MS) == WAIT_OBJECT_0;
    };

    Run();

    EXPECT_TRUE(dispatchedWhileHeld) << "the message behind the quit waited for the send to end";
    MSG quit = {};
    ASSERT_TRUE(PeekMessageW(&quit, NULL, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(static_cast<WPARAM>(quitCode), quit.wParam);
    EXPECT_EQ(std::vector<std::string>(1, "hello"), Received());
}

} // namespace
