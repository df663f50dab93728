// How long a message posted to the host's thread waits for its dispatch while
// the thread waits for a held worker, against the same in a plain message
// loop. A prober thread posts numbered messages to a window of the host's
// thread; the window procedure takes the time between post and dispatch.
#include "figures.h"

#include <functional>
#include <string>

#include "import_patch.h"
#include "mailslot_sender.h"
#include "message_window.h"
#include "plugin_session.h"
#include "stand_in_network.h"

namespace {

const UINT WM_APP_PROBE = WM_APP + 0x61;
const UINT WM_APP_DONE = WM_APP + 0x62;
const int MAX_PROBES = 200;
const DWORD HOLD_BOUND_MS = 30000;

// ---- the probe window and the prober ----------------------------------------

LONGLONG g_postedAt[MAX_PROBES];
std::vector<double> g_delays;
volatile LONG g_dispatched = 0;
bool g_done = false;

LRESULT CALLBACK ProbeSinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP_PROBE && wParam < MAX_PROBES) {
        g_delays.push_back(Stopwatch::Between(g_postedAt[wParam], Stopwatch::Now()));
        InterlockedIncrement(&g_dispatched);
        return 0;
    }
    if (message == WM_APP_DONE) {
        g_done = true;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

struct ProberJob {
    HWND sink;
    HANDLE startWhen;   // begin once this is set (NULL: at once)
    int probes;
    DWORD spacingMs;
    std::function<void()> finish; // after every probe was dispatched (or the bound passed)
};

DWORD WINAPI Prober(LPVOID parameter)
{
    const ProberJob* job = static_cast<const ProberJob*>(parameter);
    if (job->startWhen)
        WaitForSingleObject(job->startWhen, HOLD_BOUND_MS);
    for (int i = 0; i < job->probes; ++i) {
        g_postedAt[i] = Stopwatch::Now();
        PostMessageW(job->sink, WM_APP_PROBE, static_cast<WPARAM>(i), 0);
        Sleep(job->spacingMs); // pacing of the probes, not a synchronisation
    }
    // Hold the worker until the host's thread has taken every probe.
    const DWORD start = GetTickCount();
    while (g_dispatched < job->probes && GetTickCount() - start < HOLD_BOUND_MS)
        Sleep(1);
    job->finish();
    return 0;
}

HANDLE StartProber(ProberJob* job)
{
    g_delays.clear();
    g_dispatched = 0;
    g_done = false;
    return CreateThread(NULL, 0, Prober, job, 0, NULL);
}

void Finish(HANDLE prober)
{
    WaitForSingleObject(prober, HOLD_BOUND_MS);
    CloseHandle(prober);
    DispatchPending();
}

struct Delays {
    std::vector<double> medians;
    std::vector<double> maxima;
    bool ok;
};

void Record(Delays* delays, int probes)
{
    if (static_cast<int>(g_delays.size()) != probes)
        delays->ok = false;
    delays->medians.push_back(Median(g_delays));
    delays->maxima.push_back(Maximum(g_delays));
}

// ---- the three situations ---------------------------------------------------

// A plain GetMessage loop: what the host's thread does when the plug-in is idle.
void ProbePlainLoop(HWND sink, int probes, Delays* delays)
{
    ProberJob job = {sink, NULL, probes, 1, [sink] { PostMessageW(sink, WM_APP_DONE, 0, 0); }};
    HANDLE prober = StartProber(&job);
    MSG message;
    while (!g_done && GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    Finish(prober);
    Record(delays, probes);
}

typedef HANDLE(WINAPI* CreateFileWProc)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
CreateFileWProc g_realCreateFileW = NULL;
HANDLE g_openEntered = NULL;
HANDLE g_openRelease = NULL;

HANDLE WINAPI HeldCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile)
{
    SetEvent(g_openEntered);
    WaitForSingleObject(g_openRelease, HOLD_BOUND_MS);
    return g_realCreateFileW(path, access, share, security, disposition, flags, templateFile);
}

// SendToMailslot with its worker held in the open.
void ProbeHeldSend(HWND sink, int probes, LocalReceiver* slot, Delays* delays)
{
    ProberJob job = {sink, g_openEntered, probes, 1, [] { SetEvent(g_openRelease); }};
    HANDLE prober = StartProber(&job);
    const DWORD result = SendToMailslot(slot->path.c_str(), "probe");
    Finish(prober);
    std::string datagram;
    if (result != 0 || !slot->Next(&datagram))
        delays->ok = false;
    Record(delays, probes);
}

// The recipient dialog's nested loop with its enumeration held.
void ProbeHeldEnumeration(PluginSession* session, HWND sink, int probes, DWORD spacingMs, Delays* delays)
{
    StandInNetwork network(session->host.plugin, true);
    const LONG entered = EnumerationsEntered();
    HANDLE prober = NULL;
    ProberJob job = {sink, NULL, probes, spacingMs, [&network] { network.Release(); }};
    DialogScript script;
    script.button = IDCANCEL;
    script.onTick = [&](HWND) {
        if (!prober && EnumerationsEntered() != entered)
            prober = StartProber(&job);
        return prober && g_dispatched >= probes;
    };
    RunOutcome outcome = session->Run(script);
    if (!prober || outcome.abandoned)
        delays->ok = false;
    if (prober)
        Finish(prober);
    Record(delays, probes);
}

Figure DelayFigure(const std::string& name, const std::vector<double>& values, const std::vector<double>& baseline,
                   bool withGoal)
{
    Figure figure;
    const double value = Median(values);
    const double base = Median(baseline);
    figure.name = name;
    figure.value = Fixed(value / 1000, 3) + " ms";
    figure.baseline = Fixed(base / 1000, 3) + " ms plain message loop";
    figure.ratio = Ratio(value, base);
    if (withGoal) {
        figure.goal = "< 2 ms";
        figure.verdict = value < 2000 ? "met" : "MISSED";
        figure.note = "worst run " + Fixed(Maximum(values) / 1000, 3) + " ms (plain loop: "
            + Fixed(Maximum(baseline) / 1000, 3) + " ms)";
    }
    return figure;
}

} // namespace

std::vector<Figure> MeasureResponsiveness(const BenchOptions& options)
{
    const int probes = 100;
    HWND sink = CreateMessageWindow(L"ScrivletBenchProbeSink", ProbeSinkProc);
    const std::wstring path = L"\\\\.\\mailslot\\scrivlet_probe_" + std::to_wstring(GetCurrentProcessId());
    LocalReceiver slot(path.c_str());
    g_openEntered = CreateEventW(NULL, FALSE, FALSE, NULL);
    g_openRelease = CreateEventW(NULL, FALSE, FALSE, NULL);

    Delays plain = {{}, {}, true};
    Delays held = {{}, {}, true};
    {
        ScopedImportPatch open(GetModuleHandleW(NULL), "KERNEL32.dll", "CreateFileW",
                               reinterpret_cast<void*>(HeldCreateFileW));
        g_realCreateFileW = reinterpret_cast<CreateFileWProc>(open.Original());
        held.ok = open.Applied() && sink && slot.Serving();
        for (int run = 0; held.ok && run < options.repeats; ++run) {
            ProbePlainLoop(sink, probes, &plain);
            ProbeHeldSend(sink, probes, &slot, &held);
        }
    }

    Delays enumeration = {{}, {}, true};
    {
        PluginSession session;
        enumeration.ok = session.Ready();
        for (int run = 0; enumeration.ok && run < options.repeats; ++run)
            ProbeHeldEnumeration(&session, sink, probes, 1, &enumeration);
    }
    DestroyWindow(sink);
    CloseHandle(g_openEntered);
    CloseHandle(g_openRelease);

    std::vector<Figure> figures;
    Figure maxFigure = DelayFigure("host responsiveness during a send: max delay", held.maxima, plain.maxima, true);
    Figure medianFigure = DelayFigure("  median delay", held.medians, plain.medians, false);
    if (!held.ok) {
        maxFigure.verdict = "MISSED";
        maxFigure.note = "the held send or its probes went wrong";
    }
    figures.push_back(maxFigure);
    figures.push_back(medianFigure);

    Figure enumMax = DelayFigure("  during an enumeration: max delay", enumeration.maxima, plain.maxima, true);
    Figure enumMedian = DelayFigure("  during an enumeration: median delay", enumeration.medians, plain.medians, false);
    if (!enumeration.ok) {
        enumMax.verdict = "MISSED";
        enumMax.note = "the held enumeration or its probes went wrong";
    }
    figures.push_back(enumMax);
    figures.push_back(enumMedian);
    return figures;
}
