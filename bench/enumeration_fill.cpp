// How long the recipient list takes to fill with the computers the network
// reports: from the stand-in network's answer to the worker's free of it (it
// frees the answer once every item is in the list), against the same items
// sent from another thread to a list view whose thread does nothing else.
// And, where the network gives no computer, how long the list takes to fill
// with the computers whose inbox answers the dialog's probe.
#include "figures.h"

#include <commctrl.h>

#include <string>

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

// One run of the recipient dialog whose list fills with `items` computers.
bool TimeDialogFill(PluginSession* session, int items, double* microseconds)
{
    StandInNetwork network(session->host.plugin, false, items);
    if (!network.Applied())
        return false;
    const LONG freed = BuffersFreed();
    DialogScript script;
    script.button = IDCANCEL;
    script.waitForItems = items;
    RunOutcome outcome = session->Run(script);
    if (outcome.abandoned || outcome.dialogs.size() != 1 || BuffersFreed() != freed + 1)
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

struct ProbeFill {
    double microseconds;    // from the network's empty answer (the probe follows it) to the tick that saw the last item
    double longestTickGap;  // the host's longest wait between two of the dialog's 10 ms ticks, less the period
};

// One run of the dialog whose network lists nobody, while `inboxes` answer.
bool TimeProbeFill(PluginSession* session, int inboxes, ProbeFill* fill)
{
    StandInNetwork network(session->host.plugin, false, 0);
    if (!network.Applied())
        return false;
    LONGLONG lastTick = 0;
    LONGLONG filledAt = 0;
    double longestGap = 0;
    DialogScript script;
    script.button = IDCANCEL;
    script.waitForItems = inboxes;
    script.onTick = [&](HWND dialog) {
        const LONGLONG now = Stopwatch::Now();
        if (lastTick && !filledAt) {
            const double gap = Stopwatch::Between(lastTick, now) - DIALOG_TICK_MS * 1000.0;
            longestGap = gap > longestGap ? gap : longestGap;
        }
        lastTick = now;
        HWND list = GetDlgItem(dialog, IDC_COMPUTER_LIST);
        if (!filledAt && list && SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) >= inboxes)
            filledAt = now;
        return true;
    };
    RunOutcome outcome = session->Run(script);
    if (outcome.abandoned || outcome.dialogs.size() != 1 || !filledAt) {
        printf("probe fill: abandoned %d, dialogs %u, filled %d\n", outcome.abandoned ? 1 : 0,
               static_cast<unsigned>(outcome.dialogs.size()), filledAt ? 1 : 0);
        return false;
    }
    fill->microseconds = Stopwatch::Between(LastAnswerAt(), filledAt);
    fill->longestTickGap = longestGap;
    return true;
}

Figure MeasureProbeFill(const BenchOptions& options)
{
    std::vector<double> fills, gaps, baseline;
    TestRelay inboxes;
    bool ok = inboxes.Start(AnswererOptions(ANSWERING_INBOXES));
    if (!ok)
        printf("probe fill: the stand-in inboxes did not start: %s\n", inboxes.Output().c_str());
    {
        PluginSession session;
        ok = ok && session.Ready();
        for (int run = 0; ok && run < options.repeats; ++run) {
            ProbeFill fill = {};
            ok = TimeProbeFill(&session, ANSWERING_INBOXES, &fill);
            fills.push_back(fill.microseconds);
            gaps.push_back(fill.longestTickGap);
            double value = 0;
            ok = ok && TimeBaselineFill(ANSWERING_INBOXES, &value);
            baseline.push_back(value);
        }
    }
    inboxes.Stop();

    Figure figure;
    figure.name = "recipient list filled from " + std::to_string(ANSWERING_INBOXES) + " answering inboxes";
    figure.goal = "< 0.5 s";
    if (!ok) {
        figure.value = "failed";
        figure.verdict = "MISSED";
        figure.note = "the dialog, its probe, the stand-in inboxes or the baseline list went wrong";
        return figure;
    }
    const double value = Median(fills);
    const double base = Median(baseline);
    const double gap = Maximum(gaps);
    figure.value = Fixed(value / 1000, 1) + " ms";
    figure.baseline = Fixed(base / 1000, 1) + " ms same items sent to a list on an idle thread";
    figure.ratio = Ratio(value, base);
    figure.verdict = value < FILL_GOAL_US && gap < HOST_DELAY_GOAL_US ? "met" : "MISSED";
    figure.note = "from the probe to the tick (10 ms) that saw the last item; the host's longest delay, as the "
                  "dialog's ticks saw it: " + Fixed(gap / 1000, 2) + " ms (goal < 2 ms)";
    return figure;
}

} // namespace

std::vector<Figure> MeasureEnumeration(const BenchOptions& options)
{
    std::vector<double> fills, baseline;
    bool ok = true;
    {
        PluginSession session;
        ok = session.Ready();
        for (int run = 0; ok && run < options.repeats; ++run) {
            double value = 0;
            ok = TimeDialogFill(&session, FILL_COMPUTERS, &value);
            fills.push_back(value);
            ok = ok && TimeBaselineFill(FILL_COMPUTERS, &value);
            baseline.push_back(value);
        }
    }

    Figure fill;
    fill.name = "recipient list filled with " + std::to_string(FILL_COMPUTERS) + " computers";
    fill.goal = "< 0.5 s";
    if (!ok) {
        fill.value = "failed";
        fill.verdict = "MISSED";
        fill.note = "the dialog, its enumeration or the baseline list went wrong";
        return std::vector<Figure>(1, fill);
    }
    const double value = Median(fills);
    const double base = Median(baseline);
    fill.value = Fixed(value / 1000, 1) + " ms";
    fill.baseline = Fixed(base / 1000, 1) + " ms same items sent to a list on an idle thread";
    fill.ratio = Ratio(value, base);
    fill.verdict = value < FILL_GOAL_US ? "met" : "MISSED";
    fill.note = "from the network's answer to the last item; worst run " + Fixed(Maximum(fills) / 1000, 1) + " ms";
    return std::vector<Figure>{fill, MeasureProbeFill(options)};
}
