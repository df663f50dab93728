// The inbox's start on a full history (MAX_HISTORY_RECORDS records of the
// largest kind): the time from starting it until its list shows the newest
// screen, and the private memory it then holds, each set beside the same
// inbox started on an empty history in the same run. And the start on a
// history of one such record, which shows the same first screen: what the
// history's size adds to the start, apart from what showing a text costs.
#include "figures.h"

#include <psapi.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "history_store.h"
#include "inbox_ids.h"
#include "inbox_probe.h"
#include "process_counts.h"
#include "remote_window.h"
#include "stored_history.h"
#include "worst_case_text.h"

namespace {

const wchar_t FULL_HISTORY[] = L"scrivlet-bench-start-history.db";
const wchar_t ONE_RECORD_HISTORY[] = L"scrivlet-bench-start-one.db";
const DWORD START_BOUND_MS = 300000;
// Runs behind each figure, of each kind.
const int START_RUNS = 3;

struct StartRun {
    double seconds;
    SIZE_T privateBytes;
};

SIZE_T PrivateBytesOfWindow(HWND window)
{
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (!process)
        return 0;
    const SIZE_T bytes = PrivateBytesOf(process);
    CloseHandle(process);
    return bytes;
}

// The list shows `count` items, the newest (`newest`, empty for none) on top.
bool NewestScreenListed(HWND window, int count, const std::wstring& newest)
{
    HWND list = GetDlgItem(window, IDC_LIST);
    return WaitForListCount(window, count, START_BOUND_MS)
        && (count == 0 || RemoteItemText(list, 0, 1).compare(0, newest.size(), newest) == 0);
}

// Starts the inbox on a copy of `source` (none: an empty history) until it
// lists `count` records, and ends it.
bool RunStart(const std::wstring& source, int count, const std::wstring& newest, StartRun* run)
{
    std::wstring history;
    if (LocalHistoryPath(&history) != ERROR_SUCCESS)
        return false;
    RemoveStoredHistory(history);
    if (!source.empty() && !CopyFileW(source.c_str(), history.c_str(), FALSE))
        return false;
    ChildProcess inbox(L"scrivlet-inbox.exe");
    const LONGLONG started = Stopwatch::Now();
    HWND window = inbox.Start(L"") ? WaitForInboxWindow(START_BOUND_MS) : NULL;
    const bool listed = window && NewestScreenListed(window, count, newest);
    run->seconds = Stopwatch::Between(started, Stopwatch::Now()) / 1e6;
    DWORD_PTR answer = 0;
    const bool settled = listed && SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, PROBE_SEND_BOUND_MS, &answer);
    run->privateBytes = settled ? PrivateBytesOfWindow(window) : 0;
    if (window)
        PostMessageW(window, WM_COMMAND, ID_EXIT, 0);
    const bool ended = inbox.WaitForExit() == 0;
    RemoveStoredHistory(history);
    return settled && ended && run->privateBytes > 0;
}

Figure StartFigure(const std::string& name, const std::vector<double>& full, const std::vector<double>& empty,
                   const std::string& unit, double scale, const std::string& note)
{
    Figure figure;
    figure.name = name;
    figure.value = Fixed(Median(full) / scale, 1) + " " + unit;
    figure.baseline = Fixed(Median(empty) / scale, 1) + " " + unit + " on an empty history";
    figure.ratio = Ratio(Median(full), Median(empty));
    figure.goal = "<= 1.5x";
    figure.verdict = Median(full) <= 1.5 * Median(empty) ? "met" : "MISSED";
    figure.note = note;
    return figure;
}

Figure Failed(const std::string& name)
{
    return FailedFigure(name, "<= 1.5x", "the inbox did not list the history, did not answer, or did not end in time");
}

} // namespace

std::vector<Figure> MeasureInboxStart(const BenchOptions& options)
{
    const std::string records = std::to_string(MAX_HISTORY_RECORDS);
    const std::string startName = "inbox start, " + records + " worst-case records";
    const std::string memoryName = "  private memory holding them";
    const std::wstring full = TempFolder() + FULL_HISTORY;
    const std::wstring one = TempFolder() + ONE_RECORD_HISTORY;
    const int count = static_cast<int>(MAX_HISTORY_RECORDS);
    // The newest text's counter, as the list's first line shows it.
    const std::wstring newest = WorstCaseText(count - 1).substr(0, COUNTER_DIGITS);
    const std::wstring onlyOne = WorstCaseText(0).substr(0, COUNTER_DIGITS);
    std::vector<double> fullSeconds, emptySeconds, oneSeconds, fullBytes, emptyBytes;
    bool ok = WriteWorstCaseHistory(full, count) == ERROR_SUCCESS && WriteWorstCaseHistory(one, 1) == ERROR_SUCCESS;
    const std::string size = ok ? MiB(GlanceAtHistory(full).bytes) : std::string();
    const int runs = options.repeats < START_RUNS ? options.repeats : START_RUNS;
    for (int run = 0; ok && run < runs; ++run) {
        StartRun empty = {};
        StartRun loaded = {};
        StartRun single = {};
        ok = RunStart(std::wstring(), 0, std::wstring(), &empty) && RunStart(full, count, newest, &loaded)
            && RunStart(one, 1, onlyOne, &single);
        emptySeconds.push_back(empty.seconds);
        oneSeconds.push_back(single.seconds);
        emptyBytes.push_back(static_cast<double>(empty.privateBytes));
        fullSeconds.push_back(loaded.seconds);
        fullBytes.push_back(static_cast<double>(loaded.privateBytes));
    }
    RemoveStoredHistory(full);
    RemoveStoredHistory(one);
    std::vector<Figure> figures;
    if (!ok) {
        figures.push_back(Failed(startName));
        figures.push_back(Failed(memoryName));
        return figures;
    }
    const std::string runsNote = "median of " + std::to_string(fullSeconds.size()) + " runs";
    figures.push_back(StartFigure(startName, fullSeconds, emptySeconds, "s", 1,
                                  "from starting the program until its list shows the newest screen of the " + size
                                      + " database; " + runsNote));
    Figure oneRecord = StartFigure("  start on one such record", oneSeconds, emptySeconds, "s", 1,
                                   "the same first screen, its one text shown as the newest is; " + runsNote);
    oneRecord.goal.clear();
    oneRecord.verdict.clear();
    figures.push_back(oneRecord);
    figures.push_back(StartFigure(memoryName, fullBytes, emptyBytes, "MiB", 1024.0 * 1024.0,
                                  "once the newest screen is listed (PrivateUsage, or PagefileUsage where Wine leaves it 0)"));
    return figures;
}
