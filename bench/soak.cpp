#include "soak.h"

#include <commctrl.h>

#include <functional>
#include <memory>
#include <vector>

#include "import_patch.h"
#include "message_window.h"
#include "plugin_session.h"
#include "resource.h"
#include "stand_in_network.h"

namespace {

// No held call waits longer than this: a run that goes wrong still ends.
const DWORD HOLD_BOUND_MS = 30000;
// How long the end of a worker (and of its hold on the DLL) is waited for.
const DWORD SETTLE_BOUND_MS = 10000;
const int QUIT_CODE = 7;
const UINT WM_APP_REENTER = WM_APP + 0x51;
const UINT WM_APP_UNLOAD = WM_APP + 0x52;

// ---- timing and bookkeeping -------------------------------------------------

class RunClock {
public:
    RunClock() { QueryPerformanceCounter(&start); }
    double Seconds() const
    {
        LARGE_INTEGER now, frequency;
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    }

private:
    LARGE_INTEGER start;
};

void Fail(SoakResult* result, const std::string& what)
{
    if (result->problem.empty())
        result->problem = what;
}

// The counts are taken after `warmup` runs: at least one run is measured.
SoakResult Begin(const char* name, int runs, int* warmup)
{
    if (*warmup >= runs)
        *warmup = runs > 0 ? runs - 1 : 0;
    if (*warmup < 0)
        *warmup = 0;
    SoakResult result = {};
    result.name = name;
    result.runs = runs;
    result.expected = runs;
    return result;
}

// Counts once the workers of earlier runs have ended.
ProcessCounts SettledCounts(DWORD threads)
{
    WaitForThreadCount(threads, SETTLE_BOUND_MS);
    return SampleProcessCounts();
}

// Takes the counts the run is compared with, once the warm-up runs are done.
void NoteWarmUp(SoakResult* result, int run, int warmup, DWORD threads)
{
    if (run != warmup)
        return;
    result->warmRuns = run;
    result->warm = SettledCounts(threads);
}

// The counts at the end and the time the run took.
SoakResult Finish(SoakResult result, DWORD threads, const RunClock& clock)
{
    result.end = SettledCounts(threads);
    result.seconds = clock.Seconds();
    return result;
}

// Waits until `counter` passes `value`, dispatching this thread's messages.
bool WaitForCounter(const volatile LONG* counter, LONG value, DWORD boundMs)
{
    const DWORD start = GetTickCount();
    while (*counter <= value) {
        if (GetTickCount() - start > boundMs)
            return false;
        MsgWaitForMultipleObjects(0, NULL, FALSE, 5, QS_ALLINPUT);
        DispatchPending();
    }
    return true;
}

// A different text for each run: ASCII, two-byte, three-byte and four-byte
// UTF-8 characters and a length that varies, always within the 414 bytes.
std::wstring SoakText(int run)
{
    std::wstring text = L"run " + std::to_wstring(run) + L" Gr\x00FC\x00DF" L"e \x263A \xD83D\xDE00 ";
    text.append(static_cast<size_t>(run * 37 % 300), static_cast<wchar_t>(L'a' + run % 26));
    return text;
}

// ---- the held send ------------------------------------------------------------

typedef HANDLE(WINAPI* CreateFileWProc)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
CreateFileWProc g_realCreateFileW = NULL;
volatile LONG g_holdNextOpen = 0;
HANDLE g_sendRelease = NULL;
HWND g_control = NULL;
UINT g_heldAction = WM_APP_REENTER; // what the host's thread is asked to do

// The first open after g_holdNextOpen is set asks the host's thread (through
// a posted message) to act, and waits until it has.
HANDLE WINAPI HeldCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile)
{
    if (InterlockedExchange(&g_holdNextOpen, 0)) {
        PostMessageW(g_control, g_heldAction, 0, 0);
        WaitForSingleObject(g_sendRelease, HOLD_BOUND_MS);
    }
    return g_realCreateFileW(path, access, share, security, disposition, flags, templateFile);
}

PluginSession* g_reentrySession = NULL;
std::wstring g_innerText;
int g_reentries = 0;

PluginSession* g_unloadSession = NULL;

// The host closes the frame, ends the plug-in and frees its DLL, as an editor
// that shuts down does.
void EndAndFree(PluginSession* session)
{
    session->host.CloseFrameEvent(session->frame);
    session->host.End(session->frame);
    session->host.UnloadPlugin();
}

// Dispatched by the held send's pump: runs the command again, then asks the
// host's loop to quit, then lets the held send go on. Or ends the plug-in and
// frees its DLL, then lets the held send go on.
LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP_UNLOAD && g_unloadSession) {
        EndAndFree(g_unloadSession);
        SetEvent(g_sendRelease);
        return 0;
    }
    if (message != WM_APP_REENTER)
        return DefWindowProcW(window, message, wParam, lParam);
    ++g_reentries;
    g_reentrySession->host.selection = g_innerText;
    g_reentrySession->host.onCommand(g_reentrySession->frame.view);
    PostQuitMessage(QUIT_CODE);
    SetEvent(g_sendRelease);
    return 0;
}

// Takes every WM_QUIT waiting for this thread; returns how many, with the
// code of the last one.
int TakeQuits(WPARAM* code)
{
    int quits = 0;
    MSG message;
    while (PeekMessageW(&message, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        ++quits;
        *code = message.wParam;
    }
    return quits;
}

// ---- failing thread creation ----------------------------------------------------

HANDLE WINAPI FailingCreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
}

// The one error box of a run, shown for `code` and the recipient ".".
bool ReportedError(const RunOutcome& outcome, DWORD code)
{
    return outcome.dialogs.size() == 1 && outcome.boxes.size() == 1 && !outcome.abandoned
        && outcome.boxes[0].text == ErrorText(code) + L"\n.";
}

DialogScript SendToLocalComputer()
{
    DialogScript script;
    script.names = L".";
    script.button = IDOK;
    script.pressAtOnce = true;
    return script;
}

// ---- failing allocations ----------------------------------------------------

typedef LPVOID(WINAPI* HeapAllocProc)(HANDLE, DWORD, SIZE_T);
HeapAllocProc g_realHeapAlloc = NULL;
volatile LONG g_allocations = 0;      // made by the plug-in since the count was reset
volatile LONG g_failAllocation = 0;   // the one that fails (1 for the first); 0 for none
volatile LONG g_allocationFailed = 0;

// The plug-in's every allocation, from any of its threads.
LPVOID WINAPI CountingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    if (InterlockedIncrement(&g_allocations) == g_failAllocation) {
        InterlockedExchange(&g_allocationFailed, 1);
        return NULL;
    }
    return g_realHeapAlloc(heap, flags, bytes);
}

void CountAllocationsFailing(LONG which)
{
    g_allocations = 0;
    g_allocationFailed = 0;
    g_failAllocation = which;
}

// The two ways a run goes through the plug-in's allocations: a send, the
// dialog confirmed as it opens; and the dialog's list filled by the network,
// an item picked (its name copied into the box), and Cancel.
enum RunShape { SEND_RUN, LIST_RUN };

struct AllocationFailure {
    RunShape shape;
    LONG which;
};

DialogScript ListRunScript(bool failing)
{
    DialogScript script;
    script.button = IDCANCEL;
    script.selectFirstItem = true;
    if (!failing) {
        script.waitForItems = STAND_IN_COMPUTER_COUNT;
        return script;
    }
    // Cancel once the failure has come, or once the list has something to
    // pick (its pick may be the allocation that fails).
    script.onTick = [](HWND dialog) {
        return g_allocationFailed != 0
            || SendDlgItemMessageW(dialog, IDC_COMPUTER_LIST, LVM_GETITEMCOUNT, 0, 0) > 0;
    };
    return script;
}

// A run of `shape` that fails allocation `which` (0: none); returns the
// problem, empty when the run went as it should. A failed allocation ends
// its part of the run silently, or, for the datagram, with the send's error
// report: nothing else shows, and nothing is sent.
std::string RunWithAllocations(PluginSession* session, LocalReceiver* receiver, RunShape shape, LONG which, int run)
{
    const std::wstring text = SoakText(run);
    session->host.selection = text;
    session->host.log.clear();
    CountAllocationsFailing(which);
    const DWORD before = GetTickCount();
    RunOutcome outcome = session->Run(shape == SEND_RUN ? SendToLocalComputer() : ListRunScript(which != 0));
    const DWORD after = GetTickCount();
    g_failAllocation = 0;

    std::string datagram;
    const bool sent = receiver->Next(&datagram);
    receiver->DrainAll();
    if (outcome.abandoned || outcome.dialogs.size() > 1)
        return "the dialog did not close";
    if (which == 0) {
        const bool delivered = shape == LIST_RUN ? !sent : sent && IsTextMessage(datagram, ToUtf8(text), before, after);
        return delivered && outcome.dialogs.size() == 1 && outcome.boxes.empty() ? "" : "the run without failures";
    }
    if (sent)
        return "sent although an allocation failed";
    const bool reportedOnly = outcome.boxes.empty()
        || (shape == SEND_RUN && outcome.boxes.size() == 1
            && outcome.boxes[0].text == ErrorText(ERROR_OUTOFMEMORY) + L"\n.");
    return reportedOnly ? "" : "a message box the product does not show";
}

// Whether a soak that sends has its receiver and its plug-in; notes which is missing.
bool ReadyToSend(SoakResult* result, const LocalReceiver& receiver, const PluginSession& session)
{
    if (!receiver.Serving())
        Fail(result, "another program serves the mailslot");
    else if (!session.Ready())
        Fail(result, "the plug-in did not load");
    return receiver.Serving() && session.Ready();
}

} // namespace

SoakResult RunSendSoak(int sends, int warmup)
{
    SoakResult result = Begin("command path: sends to the local mailslot", sends, &warmup);
    RunClock clock;
    LocalReceiver receiver;
    PluginSession session;
    if (!ReadyToSend(&result, receiver, session))
        return result;
    const DialogScript script = SendToLocalComputer();
    const DWORD threads = CountProcessThreads();

    for (int run = 0; run < sends; ++run) {
        NoteWarmUp(&result, run, warmup, threads);
        const std::wstring text = SoakText(run);
        const std::string utf8 = ToUtf8(text);
        session.host.selection = text;
        session.host.log.clear();

        const DWORD before = GetTickCount();
        RunOutcome outcome = session.Run(script);
        const DWORD after = GetTickCount();
        if (outcome.dialogs.size() != 1 || !outcome.boxes.empty() || outcome.abandoned)
            Fail(&result, "run " + std::to_string(run) + ": the dialog or a message box went wrong");

        int arrived = 0;
        std::string datagram;
        while (receiver.Next(&datagram)) {
            ++arrived;
            if (IsTextMessage(datagram, utf8, before, after))
                ++result.good;
            else
                Fail(&result, "run " + std::to_string(run) + ": a datagram differs from the text sent");
        }
        if (arrived != 1)
            Fail(&result, "run " + std::to_string(run) + ": " + std::to_string(arrived) + " datagrams arrived");
    }
    return Finish(result, threads, clock);
}

SoakResult RunDialogSoak(int runs, int warmup)
{
    SoakResult result = Begin("recipient dialog with a filled list, then Cancel", runs, &warmup);
    RunClock clock;
    PluginSession session;
    if (!session.Ready()) {
        Fail(&result, "the plug-in did not load");
        return result;
    }
    StandInNetwork network(session.host.plugin, false);
    if (!network.Applied()) {
        Fail(&result, "the network calls could not be stood in for");
        return result;
    }
    DialogScript script;
    script.button = IDCANCEL;
    script.waitForItems = STAND_IN_COMPUTER_COUNT;
    script.selectFirstItem = true;
    session.host.selection = L"dialog soak";
    const DWORD threads = CountProcessThreads();

    for (int run = 0; run < runs; ++run) {
        NoteWarmUp(&result, run, warmup, threads);
        session.host.log.clear();
        const LONG entered = EnumerationsEntered();
        const LONG freed = BuffersFreed();
        RunOutcome outcome = session.Run(script);
        // The dialog closes only once its worker is past the free of its buffer.
        if (outcome.dialogs.size() == 1 && outcome.boxes.empty() && !outcome.abandoned
            && EnumerationsEntered() == entered + 1 && BuffersFreed() == freed + 1)
            ++result.good;
        else
            Fail(&result, "run " + std::to_string(run) + ": the dialog, its enumeration or its buffer went wrong");
    }
    return Finish(result, threads, clock);
}

SoakResult RunUnloadDuringEnumeration(int repeats, int warmup)
{
    SoakResult result = Begin("frame closed, plug-in ended, DLL freed during a held enumeration", repeats, &warmup);
    RunClock clock;
    const DWORD threads = CountProcessThreads();

    for (int run = 0; run < repeats; ++run) {
        NoteWarmUp(&result, run, warmup, threads);
        std::unique_ptr<PluginSession> session(new PluginSession);
        if (!session->Ready()) {
            Fail(&result, "the plug-in did not load");
            break;
        }
        std::unique_ptr<StandInNetwork> network(new StandInNetwork(session->host.plugin, true));
        const LONG entered = EnumerationsEntered();
        const LONG freed = BuffersFreed();

        // Once the worker is held, the host ends the plug-in and frees the
        // DLL (from a message that the enumeration's loop dispatches); Escape
        // breaks off the wait, and Cancel (pressed on the following ticks)
        // closes the dialog of a plug-in that is gone.
        bool freedWhileHeld = false;
        DialogScript script;
        script.button = IDCANCEL;
        PluginSession* host = session.get();
        script.onTick = [&freedWhileHeld, host, entered](HWND dialog) {
            if (freedWhileHeld)
                return true;
            if (EnumerationsEntered() == entered)
                return false;
            EndAndFree(host);
            freedWhileHeld = true;
            PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
            return false;
        };
        RunOutcome outcome = session->Run(script);
        network->Release();

        const bool bufferFreed = WaitForCounter(BuffersFreedCounter(), freed, SETTLE_BOUND_MS);
        const bool workerEnded = WaitForThreadCount(threads, SETTLE_BOUND_MS);
        // The code stays mapped for the threads that were inside it.
        const bool kept = GetModuleHandleW(L"Scrivlet.dll") != NULL;
        session->host.DestroyFrame(session->frame);
        network.reset();
        session.reset();

        if (freedWhileHeld && outcome.dialogs.size() == 1 && !outcome.abandoned && bufferFreed && workerEnded && kept)
            ++result.good;
        else
            Fail(&result, "repeat " + std::to_string(run) + ": freed while held " + std::to_string(freedWhileHeld)
                              + ", dialog closed " + std::to_string(!outcome.abandoned) + ", buffer freed "
                              + std::to_string(bufferFreed) + ", worker ended " + std::to_string(workerEnded)
                              + ", code kept " + std::to_string(kept));
    }
    return Finish(result, threads, clock);
}

SoakResult RunUnloadDuringDialog(int repeats, int warmup)
{
    SoakResult result = Begin("frame closed, plug-in ended, DLL freed with its dialog open", repeats, &warmup);
    RunClock clock;
    const DWORD threads = CountProcessThreads();

    for (int run = 0; run < repeats; ++run) {
        NoteWarmUp(&result, run, warmup, threads);
        std::unique_ptr<PluginSession> session(new PluginSession);
        if (!session->Ready()) {
            Fail(&result, "the plug-in did not load");
            break;
        }
        StandInNetwork network(session->host.plugin, false);
        bool freed = false;
        DialogScript script;
        script.button = IDCANCEL;
        PluginSession* host = session.get();
        script.onTick = [&freed, host](HWND) {
            if (!freed) {
                EndAndFree(host);
                freed = true;
            }
            return true;
        };
        RunOutcome outcome = session->Run(script);
        const bool workerEnded = WaitForThreadCount(threads, SETTLE_BOUND_MS);
        const bool kept = GetModuleHandleW(L"Scrivlet.dll") != NULL;
        session->host.DestroyFrame(session->frame);

        if (freed && outcome.dialogs.size() == 1 && outcome.boxes.empty() && !outcome.abandoned && workerEnded && kept)
            ++result.good;
        else
            Fail(&result, "repeat " + std::to_string(run) + ": freed " + std::to_string(freed) + ", dialog closed "
                              + std::to_string(!outcome.abandoned) + ", worker ended " + std::to_string(workerEnded)
                              + ", code kept " + std::to_string(kept));
    }
    return Finish(result, threads, clock);
}

SoakResult RunUnloadDuringSend(int repeats, int warmup)
{
    SoakResult result = Begin("frame closed, plug-in ended, DLL freed during a held send", repeats, &warmup);
    RunClock clock;
    LocalReceiver receiver;
    if (!receiver.Serving()) {
        Fail(&result, "another program serves the mailslot");
        return result;
    }
    if (!g_sendRelease)
        g_sendRelease = CreateEventW(NULL, FALSE, FALSE, NULL);
    g_control = CreateMessageWindow(L"ScrivletSoakControl", ControlProc);
    g_heldAction = WM_APP_UNLOAD;
    const DialogScript script = SendToLocalComputer();
    const DWORD threads = CountProcessThreads();

    for (int run = 0; run < repeats; ++run) {
        NoteWarmUp(&result, run, warmup, threads);
        std::unique_ptr<PluginSession> session(new PluginSession);
        if (!session->Ready() || !g_control) {
            Fail(&result, "the plug-in did not load");
            break;
        }
        bool applied = false;
        {
            ScopedImportPatch open(session->host.plugin, "KERNEL32.dll", "CreateFileW",
                                   reinterpret_cast<void*>(HeldCreateFileW));
            applied = open.Applied();
            g_realCreateFileW = reinterpret_cast<CreateFileWProc>(open.Original());
            const std::wstring text = SoakText(run);
            session->host.selection = text;
            g_unloadSession = session.get();
            g_holdNextOpen = applied ? 1 : 0;

            const DWORD before = GetTickCount();
            RunOutcome outcome = session->Run(script);
            const DWORD after = GetTickCount();
            g_unloadSession = NULL;

            std::string datagram, extra;
            const bool delivered = receiver.Next(&datagram) && IsTextMessage(datagram, ToUtf8(text), before, after)
                && !receiver.Next(&extra);
            const bool freed = session->host.plugin == NULL;
            const bool kept = GetModuleHandleW(L"Scrivlet.dll") != NULL;
            if (applied && freed && kept && delivered && outcome.dialogs.size() == 1 && outcome.boxes.empty()
                && !outcome.abandoned)
                ++result.good;
            else
                Fail(&result, "repeat " + std::to_string(run) + ": freed " + std::to_string(freed) + ", code kept "
                                  + std::to_string(kept) + ", text delivered " + std::to_string(delivered));
        }
        receiver.DrainAll();
        session->host.DestroyFrame(session->frame);
    }
    g_heldAction = WM_APP_REENTER;
    result.end = SettledCounts(threads);
    DestroyWindow(g_control);
    g_control = NULL;
    result.seconds = clock.Seconds();
    return result;
}

SoakResult RunQuitAndReentryDuringSend(int repeats, int warmup)
{
    SoakResult result = Begin("WM_QUIT and a re-entrant command during a held send", repeats, &warmup);
    RunClock clock;
    LocalReceiver receiver;
    PluginSession session;
    if (!ReadyToSend(&result, receiver, session))
        return result;
    if (!g_sendRelease)
        g_sendRelease = CreateEventW(NULL, FALSE, FALSE, NULL);
    g_control = CreateMessageWindow(L"ScrivletSoakControl", ControlProc);
    g_reentrySession = &session;
    ScopedImportPatch open(session.host.plugin, "KERNEL32.dll", "CreateFileW",
                           reinterpret_cast<void*>(HeldCreateFileW));
    if (!open.Applied() || !g_control) {
        Fail(&result, "the open could not be held");
        return result;
    }
    g_realCreateFileW = reinterpret_cast<CreateFileWProc>(open.Original());
    const DialogScript script = SendToLocalComputer();
    const DWORD threads = CountProcessThreads();

    for (int run = 0; run < repeats; ++run) {
        NoteWarmUp(&result, run, warmup, threads);
        const std::wstring outer = L"outer " + SoakText(run);
        g_innerText = L"inner " + SoakText(run + 1);
        session.host.selection = outer;
        session.host.log.clear();
        const int reentries = g_reentries;
        g_holdNextOpen = 1;

        const DWORD before = GetTickCount();
        RunOutcome outcome = session.Run(script);
        const DWORD after = GetTickCount();

        WPARAM code = 0;
        const int quits = TakeQuits(&code);
        std::string first, second, extra;
        const bool both = receiver.Next(&first) && receiver.Next(&second) && !receiver.Next(&extra);
        const bool inOrder = both && IsTextMessage(first, ToUtf8(g_innerText), before, after)
            && IsTextMessage(second, ToUtf8(outer), before, after);
        if (g_reentries == reentries + 1 && outcome.dialogs.size() == 2 && outcome.boxes.empty()
            && !outcome.abandoned && quits == 1 && code == QUIT_CODE && inOrder)
            ++result.good;
        else
            Fail(&result, "repeat " + std::to_string(run) + ": re-entered " + std::to_string(g_reentries - reentries)
                              + ", dialogs " + std::to_string(outcome.dialogs.size()) + ", boxes "
                              + std::to_string(outcome.boxes.size()) + ", quits " + std::to_string(quits)
                              + " (code " + std::to_string(code) + "), both texts in order " + std::to_string(inOrder));
        receiver.DrainAll();
    }
    result.end = SettledCounts(threads);
    DestroyWindow(g_control);
    g_control = NULL;
    g_reentrySession = NULL;
    result.seconds = clock.Seconds();
    return result;
}

SoakResult RunThreadCreationFailure(int repeats, int warmup)
{
    SoakResult result = Begin("no thread can be created: error 1287 reported", repeats, &warmup);
    RunClock clock;
    LocalReceiver receiver;
    PluginSession session;
    if (!ReadyToSend(&result, receiver, session))
        return result;
    ScopedImportPatch thread(session.host.plugin, "KERNEL32.dll", "CreateThread",
                             reinterpret_cast<void*>(FailingCreateThread));
    if (!thread.Applied()) {
        Fail(&result, "thread creation could not be made to fail");
        return result;
    }
    const DialogScript script = SendToLocalComputer();
    const DWORD threads = CountProcessThreads();

    for (int run = 0; run < repeats; ++run) {
        NoteWarmUp(&result, run, warmup, threads);
        session.host.selection = SoakText(run);
        session.host.log.clear();
        RunOutcome outcome = session.Run(script);
        std::string datagram;
        const bool nothingSent = !receiver.Next(&datagram);
        if (ReportedError(outcome, ERROR_UNIDENTIFIED_ERROR) && nothingSent)
            ++result.good;
        else
            Fail(&result, "repeat " + std::to_string(run) + ": no single box with error 1287 and the name");
    }
    return Finish(result, threads, clock);
}

SoakResult RunOpenFailure(int repeats, int warmup)
{
    SoakResult result = Begin("recipient's mailslot not served: the open's error reported", repeats, &warmup);
    RunClock clock;
    PluginSession session;
    if (!session.Ready()) {
        Fail(&result, "the plug-in did not load");
        return result;
    }
    HANDLE probe = CreateFileW(LOCAL_TEXT_SLOT, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    const DWORD openError = GetLastError();
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        Fail(&result, "another program serves the mailslot");
        return result;
    }
    const DialogScript script = SendToLocalComputer();
    const DWORD threads = CountProcessThreads();

    for (int run = 0; run < repeats; ++run) {
        NoteWarmUp(&result, run, warmup, threads);
        session.host.selection = SoakText(run);
        session.host.log.clear();
        RunOutcome outcome = session.Run(script);
        if (ReportedError(outcome, openError))
            ++result.good;
        else
            Fail(&result, "repeat " + std::to_string(run) + ": no single box with error " + std::to_string(openError)
                              + " and the name");
    }
    return Finish(result, threads, clock);
}

SoakResult RunAllocationFailures(int runs, int warmup)
{
    SoakResult result = Begin("each allocation of the command failed in turn", runs, &warmup);
    RunClock clock;
    LocalReceiver receiver;
    PluginSession session;
    if (!ReadyToSend(&result, receiver, session))
        return result;
    StandInNetwork network(session.host.plugin, false);
    ScopedImportPatch heap(session.host.plugin, "KERNEL32.dll", "HeapAlloc",
                           reinterpret_cast<void*>(CountingHeapAlloc));
    if (!network.Applied() || !heap.Applied()) {
        Fail(&result, "the network calls or the heap could not be stood in for");
        return result;
    }
    g_realHeapAlloc = reinterpret_cast<HeapAllocProc>(heap.Original());

    // What a run without failures allocates; then each of those fails in turn.
    std::vector<AllocationFailure> failures;
    const RunShape shapes[] = {SEND_RUN, LIST_RUN};
    for (RunShape shape : shapes) {
        const std::string problem = RunWithAllocations(&session, &receiver, shape, 0, 0);
        const LONG made = g_allocations;
        if (!problem.empty() || made == 0) {
            Fail(&result, problem.empty() ? "a run without failures allocated nothing" : problem);
            return result;
        }
        for (LONG which = 1; which <= made; ++which)
            failures.push_back(AllocationFailure{shape, which});
    }
    const DWORD threads = CountProcessThreads();

    for (int run = 0; run < runs; ++run) {
        NoteWarmUp(&result, run, warmup, threads);
        const AllocationFailure& failure = failures[run % failures.size()];
        const std::string problem = RunWithAllocations(&session, &receiver, failure.shape, failure.which, run);
        if (problem.empty() && g_allocationFailed)
            ++result.good;
        else
            Fail(&result, "run " + std::to_string(run) + (failure.shape == SEND_RUN ? " (send" : " (list")
                              + ", allocation " + std::to_string(failure.which) + " failed): "
                              + (problem.empty() ? "the allocation was not made" : problem));
    }
    // The plug-in goes on working afterwards.
    const std::string after = RunWithAllocations(&session, &receiver, SEND_RUN, 0, runs);
    if (!after.empty())
        Fail(&result, "after the failures: " + after);
    return Finish(result, threads, clock);
}

bool RunningEmulated()
{
    char emulator[80] = "";
    return GetEnvironmentVariableA("SCRIVLET_EMULATOR", emulator, sizeof emulator) != 0;
}

FlatBounds ShortRunBounds()
{
    FlatBounds bounds = {};
    bounds.handles = 10;
    bounds.threads = 0;
    bounds.gdiObjects = 5;
    bounds.userObjects = 5;
    // Under a user-mode emulator the private bytes also hold the emulator's
    // translations of the code that runs, made anew for every load of a DLL:
    // about 360 KiB for each load of the plug-in and 7 KiB for an empty DLL,
    // where a native run keeps none. They cannot tell a leak there; the heap
    // count, exact either way, still does.
    bounds.privateBytes = RunningEmulated() ? NOT_JUDGED : 256 * 1024;
    bounds.heapBytes = 16 * 1024;
    return bounds;
}

bool IsFlat(const SoakResult& result, const FlatBounds& bounds, std::string* why)
{
    const struct {
        const char* name;
        long long growth;
        long long bound;
    } counts[] = {
        {"handles", static_cast<long long>(result.end.handles) - result.warm.handles, bounds.handles},
        {"threads", static_cast<long long>(result.end.threads) - result.warm.threads, bounds.threads},
        {"GDI objects", static_cast<long long>(result.end.gdiObjects) - result.warm.gdiObjects, bounds.gdiObjects},
        {"USER objects", static_cast<long long>(result.end.userObjects) - result.warm.userObjects, bounds.userObjects},
        {"private bytes", static_cast<long long>(result.end.privateBytes) - static_cast<long long>(result.warm.privateBytes),
         bounds.privateBytes},
        {"heap bytes", static_cast<long long>(result.end.heapBytes) - static_cast<long long>(result.warm.heapBytes),
         bounds.heapBytes},
    };
    for (const auto& count : counts) {
        if (count.bound != NOT_JUDGED && count.growth > count.bound) {
            *why = std::string(count.name) + " grew by " + std::to_string(count.growth) + " (bound "
                + std::to_string(count.bound) + ")";
            return false;
        }
    }
    return true;
}
