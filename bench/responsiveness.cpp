// How long a message posted to the host's thread waits for its dispatch while
// the thread waits for a held worker, against the same in a plain message
// loop (bench/host_prober.h).
#include "figures.h"

#include <string>

#include "host_prober.h"
#include "import_patch.h"
#include "mailslot_sender.h"
#include "plugin_session.h"
#include "stand_in_network.h"

namespace {

// The longest a held open waits for release, so a run whose prober never lets it go still ends.
const DWORD HOLD_BOUND_MS = 30000;

typedef HANDLE(WINAPI* CreateFileWProc)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
CreateFileWProc g_realCreateFileW = NULL;
// Both events are auto-reset: each SetEvent wakes a single wait and then clears.
HANDLE g_openEntered = NULL;
HANDLE g_openRelease = NULL;

// Every CreateFileW that the executable's imports route here while the patch is applied is held,
// not just the first. It announces itself, waits for release (30 s at most), and then opens for
// real.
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
    // The lambda setting g_openRelease is what lets the held open go on, apart from the 30 s
    // bound.
    ProberJob job = {sink, g_openEntered, probes, 1, NULL, [] { SetEvent(g_openRelease); }};
    HANDLE prober = StartProber(&job);
    // Blocks in the sender's pumped wait while its worker sits in the held open; that is the wait
    // whose dispatch delays are measured.
    const DWORD result = SendToMailslot(slot->path.c_str(), "probe");
    FinishProber(prober);
    std::string datagram;
    // A failed send or a missing datagram marks the series as not ok, but its delays are still
    // recorded.
    if (result != 0 || !slot->Next(&datagram))
        delays->ok = false;
    RecordDelays(delays);
}

// The recipient dialog's nested loop with its enumeration held.
void ProbeHeldEnumeration(PluginSession* session, HWND sink, int probes, DWORD spacingMs, Delays* delays)
{
    // Built with true, the network holds the dialog's enumeration until Release, which the
    // prober's lambda calls.
    StandInNetwork network(session->host.plugin, true);
    // Taken before the run so a tick can tell when this run's enumeration has started.
    const LONG entered = EnumerationsEntered();
    HANDLE prober = NULL;
    ProberJob job = {sink, NULL, probes, spacingMs, NULL, [&network] { network.Release(); }};
    DialogScript script;
    script.button = IDCANCEL;
    // Starts the prober on the first tick after the enumeration is entered, and lets Cancel be
    // pressed only once all probes have been dispatched.
    script.onTick = [&](HWND) {
        if (!prober && EnumerationsEntered() != entered)
            prober = StartProber(&job);
        return prober && ProbesDispatched() >= probes;
    };
    RunOutcome outcome = session->Run(script);
    // No prober means the enumeration was never seen to start.
    if (!prober || outcome.abandoned)
        delays->ok = false;
    if (prober)
        FinishProber(prober);
    RecordDelays(delays);
}

// Takes delays in microseconds and shows them in ms: a median of 1500 gives "1.500 ms" and meets
// the 2 ms goal, while 2000 misses it. The goal, verdict and worst-run note appear only on rows
// with `withGoal`.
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
    HWND sink = CreateProbeSink();
    // The process id in the slot's name keeps concurrent bench processes from sharing a mailslot.
    const std::wstring path = L"\\\\.\\mailslot\\scrivlet_probe_" + std::to_wstring(GetCurrentProcessId());
    LocalReceiver slot(path.c_str());
    g_openEntered = CreateEventW(NULL, FALSE, FALSE, NULL);
    g_openRelease = CreateEventW(NULL, FALSE, FALSE, NULL);

    Delays plain = {{}, {}, true};
    Delays held = {{}, {}, true};
    {
        ScopedImportPatch open(GetModuleHandleW(NULL), "KERNEL32.dll", "CreateFileW",
                               reinterpret_cast<void*>(HeldCreateFileW));
        // The held open needs the real function to make the actual open.
        g_realCreateFileW = reinterpret_cast<CreateFileWProc>(open.Original());
        // If the patch, the sink or the slot is missing, no run happens and the held rows are
        // marked MISSED below.
        held.ok = open.Applied() && sink && slot.Serving();
        // Plain-loop and held-send probes alternate in each repeat, so both are sampled under the
        // same conditions.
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
    // The held maxima are set against the plain loop's maxima, and the medians against its
    // medians.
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
