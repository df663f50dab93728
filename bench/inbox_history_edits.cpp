// The history at its bound, and Delete and Clear all in it: COMPACT_AT + 10
// records of the largest kind are written, their search forms made, and the
// oldest deleted down to MAX_HISTORY_RECORDS as the keeper does (its size is
// a row, beside what the same records took as text in the file of earlier
// versions). The inbox starts on that database, one record is deleted or all
// are cleared from its window, and the window is asked for answers until the
// database no longer holds them. Beside it, a plain message loop in this
// process is asked while the same database is copied here.
#include "figures.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "history_format.h"
#include "history_store.h"
#include "inbox_ids.h"
#include "inbox_probe.h"
#include "remote_window.h"
#include "stored_history.h"
#include "utf8.h"
#include "worst_case_text.h"

namespace {

const wchar_t TEXT_SLOT[] = L"\\\\.\\mailslot\\scrivlet_text";
const wchar_t FULL_HISTORY[] = L"scrivlet-bench-full-history.db";
const wchar_t COPY_SUFFIX[] = L".copy";
// Loading a full history, and rewriting it, take this long at most.
const DWORD START_BOUND_MS = 300000;
const DWORD EDIT_BOUND_MS = 300000;
// The database is looked at this often while the change is made.
const DWORD LOOK_MS = 20;
// Runs behind each figure: each starts the inbox on the whole history.
const int EDIT_RUNS = 3;
// In the middle of the list.
const int DELETED_ITEM = static_cast<int>(MAX_HISTORY_RECORDS / 2);

struct EditRun {
    double maxDelayUs;
    double medianDelayUs;
    double seconds;      // from the command to the change in the database
    double spaceSeconds; // Clear all: from the command until what it set aside is dropped and its space given back
};

// No table a Clear all set aside is left, and no page is free: the file is as small as what it holds.
bool SpaceGivenBack(const std::wstring& history)
{
    sqlite3* db = NULL;
    sqlite3_stmt* query = NULL;
    bool given = false;
    if (sqlite3_open_v2(EncodeUtf8(history).c_str(), &db, SQLITE_OPEN_READONLY, NULL) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT (SELECT count(*) FROM sqlite_master WHERE name GLOB 'cleared_*')"
                                  " + (SELECT freelist_count FROM pragma_freelist_count)",
                              -1, &query, NULL) == SQLITE_OK
        && sqlite3_step(query) == SQLITE_ROW)
        given = sqlite3_column_int(query, 0) == 0;
    sqlite3_finalize(query);
    sqlite3_close(db);
    return given;
}

// Past the bound, with every search form, then compacted to it.
DWORD WriteCompactedHistory(const std::wstring& path)
{
    RemoveStoredHistory(path);
    HistoryStore store;
    HistoryOpening opening = {};
    DWORD error = store.Open(path, &opening);
    if (error == ERROR_SUCCESS)
        error = AddWorstCaseRecords(&store, static_cast<int>(COMPACT_AT) + 10);
    DWORD forms = ERROR_MORE_DATA;
    while (error == ERROR_SUCCESS && forms == ERROR_MORE_DATA)
        forms = store.MakeSearchForms();
    if (error == ERROR_SUCCESS)
        error = forms;
    return error == ERROR_SUCCESS ? store.Compact() : error;
}

Figure SizeAtTheBound(const std::wstring& full)
{
    const ULONGLONG bytes = GlanceAtHistory(full).bytes;
    const ULONGLONG asText = MAX_HISTORY_RECORDS * FormatHistoryRecord(WorstCaseRecord(0)).size();
    Figure figure;
    figure.name = "history database at its bound (" + std::to_string(MAX_HISTORY_RECORDS) + ")";
    figure.value = MiB(bytes);
    figure.baseline = MiB(asText) + " the same records as text (the file of earlier versions)";
    figure.ratio = Ratio(static_cast<double>(bytes), static_cast<double>(asText));
    figure.note = "worst-case records with their search forms and index, after a compaction from "
        + std::to_string(COMPACT_AT + 10) + "; the database and its log";
    return figure;
}

void Press(HWND window, int id)
{
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
}

// The inbox, started on the full history, once it lists all of it.
HWND StartOnFullHistory(ChildProcess* inbox, const std::wstring& full, const std::wstring& history)
{
    RemoveStoredHistory(history);
    if (!CopyFileW(full.c_str(), history.c_str(), FALSE))
        return NULL;
    if (!inbox->Start(L"") || !inbox->WaitUntilMailslotServed(TEXT_SLOT))
        return NULL;
    HWND window = WaitForInboxWindow(START_BOUND_MS);
    if (!window || !WaitForListCount(window, static_cast<int>(MAX_HISTORY_RECORDS), START_BOUND_MS))
        return NULL;
    // Whatever the window had to do on its start is done before the command.
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, PROBE_SEND_BOUND_MS, &result) ? window : NULL;
}

bool Probe(HWND window, const std::function<bool()>& done, EditRun* run)
{
    std::vector<double> delays;
    const LONGLONG started = Stopwatch::Now();
    const bool ok = ProbeUntilDone(window, CheckedEvery(LOOK_MS, done), EDIT_BOUND_MS, &delays);
    run->seconds = Stopwatch::Between(started, Stopwatch::Now()) / 1e6;
    run->maxDelayUs = Maximum(delays);
    run->medianDelayUs = Median(delays);
    return ok;
}

// Deletes the selected record in the middle: the database holds one record fewer.
bool DeleteOne(HWND window, const std::wstring& history, EditRun* run)
{
    if (!RemoteSelectItem(GetDlgItem(window, IDC_LIST), DELETED_ITEM))
        return false;
    const size_t after = MAX_HISTORY_RECORDS - 1;
    Press(window, IDC_DELETE);
    const bool deleted = Probe(window, [&] { return GlanceAtHistory(history).count <= after; }, run);
    return deleted && GlanceAtHistory(history).count == after
        && WaitForListCount(window, static_cast<int>(MAX_HISTORY_RECORDS) - 1, EDIT_BOUND_MS);
}

// Clear all, its question answered Yes: the database holds no record; then
// what it set aside is dropped and its space given back, the window asked
// all the while.
bool ClearAll(HWND window, const std::wstring& history, EditRun* run)
{
    Press(window, IDC_CLEAR);
    bool answered = false;
    const bool emptied = Probe(window, [&] {
        if (answered)
            return GlanceAtHistory(history).count == 0;
        HWND question = FindMessageBox(INBOX_TITLE);
        answered = question && PostMessageW(question, WM_COMMAND, IDYES, 0);
        return false;
    }, run);
    if (!emptied || !WaitForListCount(window, 0, EDIT_BOUND_MS))
        return false;
    EditRun giving = {};
    const bool given = Probe(window, [&] { return SpaceGivenBack(history); }, &giving);
    run->spaceSeconds = run->seconds + giving.seconds;
    run->maxDelayUs = std::max(run->maxDelayUs, giving.maxDelayUs);
    return given;
}

typedef bool (*EditProc)(HWND window, const std::wstring& history, EditRun* run);

bool RunEdit(EditProc edit, const std::wstring& full, EditRun* run)
{
    std::wstring history;
    if (LocalHistoryPath(&history) != ERROR_SUCCESS)
        return false;
    ChildProcess inbox(L"scrivlet-inbox.exe");
    HWND window = StartOnFullHistory(&inbox, full, history);
    const bool done = window && edit(window, history, run);
    if (window)
        PostMessageW(window, WM_COMMAND, ID_EXIT, 0);
    const bool ended = inbox.WaitForExit() == 0;
    RemoveStoredHistory(history);
    return done && ended;
}

struct Copy {
    std::wstring from;
    std::wstring to;
    BOOL copied;
};

DWORD WINAPI CopyTheFile(LPVOID parameter)
{
    Copy* copy = static_cast<Copy*>(parameter);
    copy->copied = CopyFileW(copy->from.c_str(), copy->to.c_str(), FALSE);
    return 0;
}

// The baseline: a plain message loop asked while this process copies the full history.
bool ProbePlainLoopDuringCopy(const std::wstring& full, EditRun* run)
{
    PlainLoop loop;
    Copy copy = {full, full + COPY_SUFFIX, FALSE};
    HANDLE thread = loop.Window() ? CreateThread(NULL, 0, CopyTheFile, &copy, 0, NULL) : NULL;
    if (!thread)
        return false;
    const bool probed = Probe(loop.Window(), [thread] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; },
                              run);
    WaitForSingleObject(thread, EDIT_BOUND_MS);
    CloseHandle(thread);
    DeleteFileW(copy.to.c_str());
    return probed && copy.copied;
}

struct EditFigures {
    std::vector<double> maxima, medians, seconds, spaceSeconds;
};

void Keep(const EditRun& run, EditFigures* figures)
{
    figures->maxima.push_back(run.maxDelayUs);
    figures->medians.push_back(run.medianDelayUs);
    figures->seconds.push_back(run.seconds);
    figures->spaceSeconds.push_back(run.spaceSeconds);
}

Figure DelayFigure(const std::string& name, const EditFigures& inbox, const EditFigures& plain, const std::string& what)
{
    Figure figure;
    figure.name = name;
    figure.value = Fixed(Median(inbox.maxima) / 1000, 3) + " ms";
    figure.baseline = Fixed(Median(plain.maxima) / 1000, 3) + " ms plain message loop during a copy of the database";
    figure.ratio = Ratio(Median(inbox.maxima), Median(plain.maxima));
    figure.goal = "< 50 ms";
    figure.verdict = Median(inbox.maxima) < 50000 ? "met" : "MISSED";
    figure.note = "longest delay answering a message until " + what + " (" + Fixed(Median(inbox.seconds), 2)
        + " s); median of " + std::to_string(inbox.maxima.size()) + " runs, worst " + Fixed(Maximum(inbox.maxima) / 1000, 3)
        + " ms; median delay " + Fixed(Median(inbox.medians) / 1000, 3) + " ms";
    return figure;
}

// The time from the command until the change is in the database; with a
// goal, seconds that it should stay under.
Figure OnDiskFigure(const EditFigures& inbox, const EditFigures& plain, double goalSeconds = 0)
{
    Figure figure;
    figure.name = "  until it is in the database";
    figure.value = Fixed(Median(inbox.seconds) * 1000, 1) + " ms";
    figure.baseline = Fixed(Median(plain.seconds) * 1000, 1) + " ms copy of the database";
    figure.ratio = Ratio(Median(inbox.seconds), Median(plain.seconds));
    if (goalSeconds > 0) {
        figure.goal = "< " + Fixed(goalSeconds, 0) + " s";
        figure.verdict = Median(inbox.seconds) < goalSeconds ? "met" : "MISSED";
    }
    figure.note = "from the command (Clear all: its question) to the database seen changed by another connection; worst "
        + Fixed(Maximum(inbox.seconds) * 1000, 1) + " ms";
    return figure;
}

// Clear all: the time until what it set aside is dropped and the file's free pages given back.
Figure SpaceFigure(const EditFigures& inbox, const EditFigures& plain)
{
    Figure figure;
    figure.name = "  until its space is given back";
    figure.value = Fixed(Median(inbox.spaceSeconds) * 1000, 1) + " ms";
    figure.baseline = Fixed(Median(plain.seconds) * 1000, 1) + " ms copy of the database";
    figure.ratio = Ratio(Median(inbox.spaceSeconds), Median(plain.seconds));
    figure.note = "the tables set aside emptied and dropped and the pages given back, a step at a time on the keeper's"
        " thread; the window's longest delay above includes it; worst " + Fixed(Maximum(inbox.spaceSeconds) * 1000, 1)
        + " ms";
    return figure;
}

Figure Failed(const std::string& name)
{
    return FailedFigure(name, "< 50 ms",
                        "the history was not loaded, not changed as asked, or the inbox did not end in time");
}

} // namespace

std::vector<Figure> MeasureInboxHistoryEdits(const BenchOptions& options)
{
    const std::string records = std::to_string(MAX_HISTORY_RECORDS);
    const std::string deleteName = "Delete in a full history (" + records + ")";
    const std::string clearName = "Clear all in a full history (" + records + ")";
    const std::wstring full = TempFolder() + FULL_HISTORY;
    std::vector<Figure> figures;
    if (WriteCompactedHistory(full) != ERROR_SUCCESS) {
        figures.push_back(Failed(deleteName));
        figures.push_back(Failed(clearName));
        RemoveStoredHistory(full);
        return figures;
    }
    figures.push_back(SizeAtTheBound(full));
    const std::string size = MiB(GlanceAtHistory(full).bytes);
    const int runs = options.repeats < EDIT_RUNS ? options.repeats : EDIT_RUNS;
    EditFigures plain, deleted, cleared;
    bool deleteOk = true;
    bool clearOk = true;
    for (int run = 0; run < runs && (deleteOk || clearOk); ++run) {
        EditRun baseline = {};
        EditRun deleting = {};
        EditRun clearing = {};
        if (!ProbePlainLoopDuringCopy(full, &baseline)) {
            deleteOk = clearOk = false;
            break;
        }
        Keep(baseline, &plain);
        deleteOk = deleteOk && RunEdit(DeleteOne, full, &deleting);
        clearOk = clearOk && RunEdit(ClearAll, full, &clearing);
        Keep(deleting, &deleted);
        Keep(clearing, &cleared);
    }
    RemoveStoredHistory(full);
    figures.push_back(deleteOk ? DelayFigure(deleteName, deleted, plain, "the record is gone from the " + size + " database")
                               : Failed(deleteName));
    if (deleteOk)
        figures.push_back(OnDiskFigure(deleted, plain));
    figures.push_back(clearOk ? DelayFigure(clearName, cleared, plain,
                                            "the question is answered, the database emptied and its space given back")
                              : Failed(clearName));
    if (clearOk) {
        figures.push_back(OnDiskFigure(cleared, plain, 1));
        figures.push_back(SpaceFigure(cleared, plain));
    }
    return figures;
}
