// How long the recipient list takes to fill with the computers the network
// reports: from the stand-in network's answer to the worker's free of it (it
// frees the answer once every item is in the list), against the same items
// sent from another thread to a list view whose thread does nothing else.
// And, where the network gives no computer, how long the list takes to fill
// with the computers whose inbox answers the dialog's probe. Both with the
// host's longest delay in answering a message while the list fills.
#include "figures.h"

#include <commctrl.h>

#include <string>

#include "delivery_setup.h"
#include "host_prober.h"
#include "plugin_session.h"
#include "resource.h"
#include "stand_in_network.h"
#include "test_relay.h"

namespace {

const int FILL_COMPUTERS = 200;
const double FILL_GOAL_US = 500000;
// Stand-in inboxes that answer the probe: one program on the port (two cannot
// share it on loopback under Wine), answering once for each name.
const int ANSWERING_INBOXES = 50;
const double HOST_DELAY_GOAL_US = 2000;
// Probes of the plain message loop that the host's delays are set beside.
const int PLAIN_LOOP_PROBES = 100;
// No run waits longer than this for the worker to free the network's answer.
const DWORD FREE_BOUND_MS = 10000;

struct InsertJob {
    HWND list;
    int items;
};

DWORD WINAPI InsertFromAnotherThread(LPVOID parameter)
{
    const InsertJob* job = static_cast<const InsertJob*>(parameter);
    for (int i = 0; i < job->items; ++i) {
        wchar_t name[16];
        wsprintfW(name, L"PC-%d", i);
        LVITEMW item = {};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = i;
        item.pszText = name;
        SendMessageW(job->list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    return 0;
}

// The same insertions into a list view of this thread, which only waits for
// them; false when the list or the thread cannot be made.
bool TimeBaselineFill(int items, double* microseconds)
{
    INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&classes);
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_POPUP | LVS_REPORT, 0, 0, 200, 300, NULL, NULL,
                                GetModuleHandleW(NULL), NULL);
    if (!list)
        return false;
    LVCOLUMNW column = {};
    column.mask = LVCF_WIDTH;
    column.cx = 150;
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));

    InsertJob job = {list, items};
    Stopwatch watch;
    HANDLE thread = CreateThread(NULL, 0, InsertFromAnotherThread, &job, 0, NULL);
    if (thread) {
        while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
            DispatchPending();
        *microseconds = watch.Microseconds();
        CloseHandle(thread);
    }
    const bool filled = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == items;
    DestroyWindow(list);
    return thread && filled;
}

// Runs the recipient dialog until its list holds `items` computers, while a
// prober takes the host's delays in answering messages from the start of the
// enumeration until then; when the list was full, or 0 when it never was.
// The network holds its answer until the prober runs: a list filled within
// one tick would otherwise be full before the first probe.
LONGLONG RunProbedDialog(PluginSession* session, StandInNetwork* network, HWND sink, int items, Delays* delays)
{
    const LONG entered = EnumerationsEntered();
    volatile LONG filled = 0;
    LONGLONG filledAt = 0;
    HANDLE prober = NULL;
    ProberJob job = {sink, NULL, MAX_PROBES, 1, &filled, [] {}};
    DialogScript script;
    script.button = IDCANCEL;
    script.onTick = [&](HWND dialog) {
        if (!prober && EnumerationsEntered() != entered) {
            prober = StartProber(&job);
            network->Release();
        }
        HWND list = GetDlgItem(dialog, IDC_COMPUTER_LIST);
        if (!filledAt && list && SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) >= items) {
            filledAt = Stopwatch::Now();
            InterlockedExchange(&filled, 1);
        }
        return filledAt && prober && AllProbesDispatched();
    };
    RunOutcome outcome = session->Run(script);
    if (prober)
        FinishProber(prober);
    if (outcome.abandoned || outcome.dialogs.size() != 1 || !filledAt || !prober) {
        printf("list fill: abandoned %d, dialogs %u, filled %d, probed %d\n", outcome.abandoned ? 1 : 0,
               static_cast<unsigned>(outcome.dialogs.size()), filledAt ? 1 : 0, prober ? 1 : 0);
        return 0;
    }
    RecordDelays(delays);
    return delays->ok ? filledAt : 0;
}

// The worker frees the network's answer after drawing the list, which the
// run may already have seen full and closed; true once it has, exactly once.
bool WaitForBuffersFreed(LONG count)
{
    return WaitDispatching([count] { return BuffersFreed() >= count; }, FREE_BOUND_MS) && BuffersFreed() == count;
}

// One run of the recipient dialog whose list fills with `items` computers:
// from the network's answer to the worker's free of it.
bool TimeDialogFill(PluginSession* session, HWND sink, int items, double* microseconds, Delays* delays)
{
    StandInNetwork network(session->host.plugin, true, items);
    if (!network.Applied())
        return false;
    const LONG freed = BuffersFreed();
    if (!RunProbedDialog(session, &network, sink, items, delays) || !WaitForBuffersFreed(freed + 1))
        return false;
    *microseconds = Stopwatch::Between(LastAnswerAt(), LastFreeAt());
    return true;
}

std::wstring AnswererOptions(int inboxes)
{
    std::wstring options = L"--address any";
    for (int i = 0; i < inboxes; ++i)
        options += L" --answer-as PC-" + std::to_wstring(i);
    return options;
}

// One run of the dialog whose network lists nobody, while `inboxes` answer:
// from the network's empty answer (the probe follows it) to the tick that saw
// the last item.
bool TimeProbeFill(PluginSession* session, HWND sink, int inboxes, double* microseconds, Delays* delays)
{
    StandInNetwork network(session->host.plugin, true, 0);
    if (!network.Applied())
        return false;
    const LONGLONG filledAt = RunProbedDialog(session, &network, sink, inboxes, delays);
    if (!filledAt)
        return false;
    *microseconds = Stopwatch::Between(LastAnswerAt(), filledAt);
    return true;
}

// How long a list took to fill against the same items sent to a list on an idle thread.
Figure FillFigure(const std::string& name, const std::vector<double>& fills, const std::vector<double>& baseline,
                  const std::string& measured)
{
    Figure figure;
    const double value = Median(fills);
    const double base = Median(baseline);
    figure.name = name;
    figure.goal = "< 0.5 s";
    figure.value = Fixed(value / 1000, 1) + " ms";
    figure.baseline = Fixed(base / 1000, 1) + " ms same items sent to a list on an idle thread";
    figure.ratio = Ratio(value, base);
    figure.verdict = value < FILL_GOAL_US ? "met" : "MISSED";
    figure.note = measured + "; worst run " + Fixed(Maximum(fills) / 1000, 1) + " ms";
    return figure;
}

// The host's longest delay while a list fills: the median of the runs' longest.
Figure HostDelayFigure(const Delays& during, const Delays& plain)
{
    Figure figure;
    const double delay = Median(during.maxima);
    figure.name = "  host's longest delay while it fills";
    figure.value = Fixed(delay / 1000, 3) + " ms";
    figure.baseline = Fixed(Median(plain.maxima) / 1000, 3) + " ms plain message loop";
    figure.ratio = Ratio(delay, Median(plain.maxima));
    figure.note = "worst run " + Fixed(Maximum(during.maxima) / 1000, 3) + " ms (plain loop: "
        + Fixed(Maximum(plain.maxima) / 1000, 3) + " ms)";
    return figure;
}

std::vector<Figure> MeasureProbeFill(const BenchOptions& options, const Delays& networkFill)
{
    std::vector<double> fills, baseline;
    Delays during = {{}, {}, true};
    Delays plain = {{}, {}, true};
    // The probe goes out only where direct delivery is not turned off, as a
    // test run before may have left it.
    ClearDeliverySettings();
    HWND sink = CreateProbeSink();
    TestRelay inboxes;
    bool ok = sink && inboxes.Start(AnswererOptions(ANSWERING_INBOXES));
    if (!ok)
        printf("probe fill: the stand-in inboxes did not start: %s\n", inboxes.Output().c_str());
    {
        PluginSession session;
        ok = ok && session.Ready();
        for (int run = 0; ok && run < options.repeats; ++run) {
            double value = 0;
            ok = TimeProbeFill(&session, sink, ANSWERING_INBOXES, &value, &during);
            fills.push_back(value);
            ok = ok && TimeBaselineFill(ANSWERING_INBOXES, &value);
            baseline.push_back(value);
            ProbePlainLoop(sink, PLAIN_LOOP_PROBES, &plain);
        }
    }
    inboxes.Stop();
    if (sink)
        DestroyWindow(sink);

    const std::string name = "recipient list filled from " + std::to_string(ANSWERING_INBOXES) + " answering inboxes";
    if (!ok || !plain.ok)
        return std::vector<Figure>(1, FailedFigure(name, "< 0.5 s", "the dialog, its probe, the stand-in inboxes, "
                                                                    "the baseline list or the prober went wrong"));
    const Figure figure = FillFigure(name, fills, baseline, "from the probe to the tick (10 ms) that saw the last item");

    Figure delay = HostDelayFigure(during, plain);
    const double longest = Median(during.maxima);
    delay.goal = "< 2 ms";
    delay.verdict = longest < HOST_DELAY_GOAL_US ? "met" : "MISSED";
    delay.note += "; while the network's list of " + std::to_string(FILL_COMPUTERS) + " fills: "
        + Fixed(Median(networkFill.maxima) / 1000, 3) + " ms";
    return std::vector<Figure>{figure, delay};
}

} // namespace

std::vector<Figure> MeasureEnumeration(const BenchOptions& options)
{
    std::vector<double> fills, baseline;
    Delays during = {{}, {}, true};
    Delays plain = {{}, {}, true};
    HWND sink = CreateProbeSink();
    bool ok = sink != NULL;
    {
        PluginSession session;
        ok = ok && session.Ready();
        for (int run = 0; ok && run < options.repeats; ++run) {
            double value = 0;
            ok = TimeDialogFill(&session, sink, FILL_COMPUTERS, &value, &during);
            fills.push_back(value);
            ok = ok && TimeBaselineFill(FILL_COMPUTERS, &value);
            baseline.push_back(value);
            ProbePlainLoop(sink, PLAIN_LOOP_PROBES, &plain);
        }
    }
    if (sink)
        DestroyWindow(sink);

    const std::string name = "recipient list filled with " + std::to_string(FILL_COMPUTERS) + " computers";
    if (!ok || !plain.ok)
        return std::vector<Figure>(1, FailedFigure(name, "< 0.5 s", "the dialog, its enumeration, the baseline "
                                                                    "list or the prober went wrong"));
    const Figure fill = FillFigure(name, fills, baseline, "from the network's answer to the last item");

    std::vector<Figure> figures{fill, HostDelayFigure(during, plain)};
    const std::vector<Figure> probe = MeasureProbeFill(options, during);
    figures.insert(figures.end(), probe.begin(), probe.end());
    return figures;
}
