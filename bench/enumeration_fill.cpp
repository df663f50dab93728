// How long the recipient list takes to fill with the computers the network
// reports: from the stand-in network's answer to the worker's free of it (it
// frees the answer once every item is in the list), against the same items
// sent from another thread to a list view whose thread does nothing else.
#include "figures.h"

#include <commctrl.h>

#include <string>

#include "plugin_session.h"
#include "stand_in_network.h"

namespace {

const int FILL_COMPUTERS = 200;
const double FILL_GOAL_US = 500000;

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
    return std::vector<Figure>(1, fill);
}
