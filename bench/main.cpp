// scrivlet-bench: the plug-in's cost and endurance figures, each a median over
// repeated runs set beside a baseline measured in the same run, then the soak
// and the fault runs with the counts of what the process holds.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "figures.h"
#include "soak.h"
#include "worst_case_text.h"

namespace {

// Written to stderr, with exit code 2, whenever ParseOptions rejects the command line.
const char USAGE[] =
    "Usage: scrivlet-bench [--quick] [--search-only] [--flood-only] [--direct-only] [--list-only] [--takeover-only]\n"
    "                      [--history-only] [--durable-only] [--repeats N] [--sends N]\n"
    "                      [--dialog-runs N] [--fault-repeats N] [--worst-case-flood N]\n"
    "  --quick             fewer runs of everything (a check that it all works)\n"
    "  --search-only       only the inbox's search and start rows\n"
    "  --flood-only        only the inbox's flood rows, through the mailslot and direct (UDP)\n"
    "  --direct-only       only the direct send's rows and the plug-in's load and size\n"
    "  --takeover-only     only the rows of the inbox taking the mailslot and the port over\n"
    "  --history-only      only the inbox history's rows: the worst-case flood, Delete and Clear all\n"
    "  --durable-only      only the rows of a direct text's receipt after its flush and of two inboxes of one user\n"
    "  --worst-case-flood  datagrams of the inbox's worst-case flood (at most 100000)\n";

// Accepts only a whole decimal number with nothing after its digits, from 1 to 1000000. Empty text
// fails on the first test, "12x" fails because end stops at 'x', and "0" falls below the range. On
// failure *value is left as it was.
bool ParseCount(const char* text, int* value)
{
    char* end = NULL;
    const long parsed = strtol(text, &end, 10);
    if (!*text || *end || parsed < 1 || parsed > 1000000)
        return false;
    *value = static_cast<int>(parsed);
    return true;
}

// Every option is read in order over defaults set first. An unknown word, or a valued option given
// as the last argument, falls to the final else and fails the whole parse.
bool ParseOptions(int argc, char** argv, BenchOptions* options)
{
    *options = BenchOptions{15, 10000, 1000, 20, 100000, false, false, false, false, false, false, false};
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // A valued option only matches when another argument follows it. Otherwise "--repeats" at
        // the end drops to the final else and is refused.
        const bool hasValue = i + 1 < argc;
        // Resets every count to the quick set but carries over the only-flags already seen. Counts
        // given before it are lost, so "--repeats 9 --quick" ends with 5 repeats while "--quick
        // --repeats 9" keeps 9.
        if (option == "--quick") {
            *options = BenchOptions{5, 300, 50, 3, 60000, options->searchOnly, options->floodOnly, options->directOnly,
                                    options->listOnly, options->takeoverOnly, options->historyOnly, options->durableOnly};
        } else if (option == "--list-only") {
            options->listOnly = true;
        } else if (option == "--takeover-only") {
            options->takeoverOnly = true;
        } else if (option == "--history-only") {
            options->historyOnly = true;
        } else if (option == "--durable-only") {
            options->durableOnly = true;
        } else if (option == "--search-only") {
            options->searchOnly = true;
        } else if (option == "--flood-only") {
            options->floodOnly = true;
        } else if (option == "--direct-only") {
            options->directOnly = true;
        } else if (option == "--repeats" && hasValue) {
            // The pre-increment consumes the value, so the loop resumes at the argument after it.
            if (!ParseCount(argv[++i], &options->repeats))
                return false;
        } else if (option == "--sends" && hasValue) {
            if (!ParseCount(argv[++i], &options->sends))
                return false;
        } else if (option == "--dialog-runs" && hasValue) {
            if (!ParseCount(argv[++i], &options->dialogRuns))
                return false;
        } else if (option == "--worst-case-flood" && hasValue) {
            // Besides ParseCount's range, the flood is capped at MAX_WORST_CASE_TEXTS.
            if (!ParseCount(argv[++i], &options->worstCaseFlood) || options->worstCaseFlood > MAX_WORST_CASE_TEXTS)
                return false;
        } else if (option == "--fault-repeats" && hasValue) {
            // A value of 1 passes ParseCount but is refused here, so fault runs always repeat at
            // least twice.
            if (!ParseCount(argv[++i], &options->faultRepeats) || options->faultRepeats < 2)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Builds the machine part of the heading: the processor count, the pointer width of this build, a
// Wine note when ntdll exports wine_get_version, and for 32-bit builds whether SCRIVLET_EMULATOR
// names an emulator.
std::string MachineLine()
{
    SYSTEM_INFO system = {};
    GetNativeSystemInfo(&system);
    std::string line = std::to_string(system.dwNumberOfProcessors) + " processors, "
        + (sizeof(void*) == 8 ? "64-bit" : "32-bit") + " build";
    // The export is looked up by name in the ntdll already loaded. Where it is absent the lookup
    // yields null and nothing is added.
    typedef const char*(CDECL * WineVersionProc)();
    WineVersionProc wineVersion = reinterpret_cast<WineVersionProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
    if (wineVersion)
        line += std::string(", under Wine ") + wineVersion();
    // Set by the scripts when 32-bit programs run through a user-mode emulator.
    const char* emulator = getenv("SCRIVLET_EMULATOR");
    // Only 32-bit builds get a suffix. An unset or empty variable gives ", native".
    if (sizeof(void*) == 4)
        line += emulator && *emulator ? std::string(", emulated by ") + emulator : std::string(", native");
    return line;
}

// Prints one row per figure, in the widths of the header printed in main. The baseline follows "
// vs ", and the note follows "; " after a baseline or a single space without one.
void PrintFigures(const std::vector<Figure>& figures)
{
    for (const Figure& f : figures) {
        printf("%-50s %14s %7s %8s %-7s", f.name.c_str(), f.value.c_str(), f.ratio.c_str(), f.goal.c_str(),
               f.verdict.c_str());
        if (!f.baseline.empty())
            printf(" vs %s", f.baseline.c_str());
        if (!f.note.empty())
            printf(f.baseline.empty() ? " %s" : "; %s", f.note.c_str());
        printf("\n");
        // Flushed per row, so output redirected to a file shows each row before the next, possibly
        // long, measurement starts.
        fflush(stdout);
    }
}

// Formats a before and after pair, e.g. Change(120, 124) gives "120->124".
std::string Change(long long from, long long to)
{
    return std::to_string(from) + "->" + std::to_string(to);
}

// Both byte counts are divided by 1024 and truncated before formatting, so 1536 bytes shows as 1.
std::string KiB(SIZE_T from, SIZE_T to)
{
    return Change(static_cast<long long>(from / 1024), static_cast<long long>(to / 1024));
}

// A run is ok only when it reported no problem, every expected iteration came out good, and its
// counts stayed flat under ShortRunBounds. The reasons for a failure get lines of their own.
void PrintSoak(const SoakResult& r)
{
    std::string why;
    // IsFlat fills why with the reason it judged the counts not flat.
    const bool flat = IsFlat(r, ShortRunBounds(), &why);
    const bool allGood = r.problem.empty() && r.good == r.expected;
    printf("%-66s %6d/%-6d %9s %13s %13s %7s %9s %9s %7.1fs  %s\n", r.name.c_str(), r.good, r.expected,
           Change(r.warm.handles, r.end.handles).c_str(), KiB(r.warm.privateBytes, r.end.privateBytes).c_str(),
           KiB(r.warm.heapBytes, r.end.heapBytes).c_str(),
           Change(r.warm.threads, r.end.threads).c_str(), Change(r.warm.gdiObjects, r.end.gdiObjects).c_str(),
           Change(r.warm.userObjects, r.end.userObjects).c_str(), r.seconds,
           allGood && flat ? "ok" : "FAILED");
    if (!r.problem.empty())
        printf("    first problem: %s\n", r.problem.c_str());
    if (!flat)
        printf("    not flat: %s\n", why.c_str());
    fflush(stdout);
}

} // namespace

// Exits with 2 on bad options. Any of the only-modes exits with 0 whatever its verdicts. A full
// run exits with 1 only when a soak or fault run failed, since figure verdicts never change the
// exit code.
int main(int argc, char** argv)
{
    BenchOptions options;
    if (!ParseOptions(argc, argv, &options)) {
        fputs(USAGE, stderr);
        return 2;
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    printf("Scrivlet benchmark, %04u-%02u-%02u %02u:%02u, %s\n", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, MachineLine().c_str());
    printf("Medians over %d runs; ratios to the baseline measured in the same run.\n\n", options.repeats);
    printf("%-50s %14s %7s %8s %-7s %s\n", "figure", "value", "ratio", "goal", "verdict", "baseline; note");
    // The only-flags are tested in this fixed order, so when several are given just the first in
    // this order runs; "--flood-only --search-only" prints only the search and start rows.
    if (options.searchOnly) {
        PrintFigures(MeasureInboxSearch(options));
        PrintFigures(MeasureInboxStart(options));
        return 0;
    }
    if (options.listOnly) {
        PrintFigures(MeasureEnumeration(options));
        return 0;
    }
    if (options.takeoverOnly) {
        PrintFigures(MeasureInboxTakeover(options));
        return 0;
    }
    if (options.historyOnly) {
        PrintFigures(MeasureInboxWorstCaseFlood(options));
        PrintFigures(MeasureInboxHistoryEdits(options));
        return 0;
    }
    if (options.durableOnly) {
        PrintFigures(MeasureInboxDurability(options));
        return 0;
    }
    if (options.floodOnly) {
        PrintFigures(MeasureInboxFlood(options));
        PrintFigures(MeasureInboxDirectFlood(options));
        return 0;
    }
    // First: once a command has run, the plug-in stays loaded for the rest of
    // the process, and its load could no longer be measured.
    const std::vector<Figure> load = MeasureModuleLoad(options);
    // Here the load rows, measured first, are printed after the direct send and reply rows.
    if (options.directOnly) {
        PrintFigures(MeasureDirectSendCost(options));
        PrintFigures(MeasureReplyCost(options));
        PrintFigures(load);
        return 0;
    }
    PrintFigures(MeasureSendCost(options));
    PrintFigures(MeasureDirectSendCost(options));
    PrintFigures(MeasureReplyCost(options));
    PrintFigures(MeasureResponsiveness(options));
    PrintFigures(MeasureEnumeration(options));
    PrintFigures(load);
    PrintFigures(MeasureInboxFlood(options));
    PrintFigures(MeasureInboxDirectFlood(options));
    PrintFigures(MeasureInboxWorstCaseFlood(options));
    PrintFigures(MeasureInboxHistoryEdits(options));
    PrintFigures(MeasureInboxDurability(options));
    PrintFigures(MeasureInboxSearch(options));
    PrintFigures(MeasureInboxTakeover(options));
    PrintFigures(MeasureInboxStart(options));

    // These same bounds are printed in the legend and used by the exit check below. PrintSoak
    // fetches ShortRunBounds on its own.
    const FlatBounds bounds = ShortRunBounds();
    // When the private-bytes bound is NOT_JUDGED, the legend says so instead of printing a size.
    const std::string privateBound = bounds.privateBytes == NOT_JUDGED
        ? std::string("private bytes not judged (they hold the emulator's translated code)")
        : std::to_string(bounds.privateBytes / 1024) + " KiB private";
    printf("\nSoak and fault runs: counts after the warm-up -> at the end; flat means growth within %lld handles, "
           "%s, %lld KiB heap, %lld threads, %lld GDI and %lld USER objects.\n",
           bounds.handles, privateBound.c_str(), bounds.heapBytes / 1024, bounds.threads, bounds.gdiObjects,
           bounds.userObjects);
    printf("%-66s %13s %9s %13s %13s %7s %9s %9s %8s  %s\n", "run", "N of N", "handles", "private KiB", "heap KiB",
           "threads", "GDI", "USER", "time", "verdict");
    std::vector<SoakResult> results;
    // Warm-ups take a tenth of the sends and dialog runs with integer division, so fewer than 10
    // gives none. The fault warm-up is a fifth, but at least 1: 20 fault repeats give 4, and 3
    // give 1.
    const int sendWarmup = options.sends / 10;
    const int dialogWarmup = options.dialogRuns / 10;
    const int faultWarmup = options.faultRepeats / 5 > 0 ? options.faultRepeats / 5 : 1;
    // Each run is printed as soon as it ends, so rows already finished stay on screen if a later
    // run stalls.
    results.push_back(RunSendSoak(options.sends, sendWarmup));
    PrintSoak(results.back());
    results.push_back(RunDialogSoak(options.dialogRuns, dialogWarmup));
    PrintSoak(results.back());
    results.push_back(RunUnloadDuringEnumeration(options.faultRepeats, faultWarmup));
    PrintSoak(results.back());
    results.push_back(RunUnloadDuringDialog(options.faultRepeats, faultWarmup));
    PrintSoak(results.back());
    results.push_back(RunUnloadDuringSend(options.faultRepeats, faultWarmup));
    PrintSoak(results.back());
    results.push_back(RunQuitAndReentryDuringSend(options.faultRepeats, faultWarmup));
    PrintSoak(results.back());
    results.push_back(RunThreadCreationFailure(options.faultRepeats, faultWarmup));
    PrintSoak(results.back());
    results.push_back(RunOpenFailure(options.faultRepeats, faultWarmup));
    PrintSoak(results.back());
    results.push_back(RunAllocationFailures(options.faultRepeats, faultWarmup));
    PrintSoak(results.back());
    // Names the sources the counts in the table came from.
    printf("Counted with %s.\n\n", CountSources().c_str());

    // Last: its thousands of frames leave freed heap blocks behind, untouched
    // memory that later runs would page in and show as private bytes.
    PrintFigures(MeasureFrameMemory(options));

    // Repeats PrintSoak's verdict with the same tests, so any row printed as FAILED makes the exit
    // code 1.
    for (const SoakResult& r : results) {
        std::string why;
        if (!r.problem.empty() || r.good != r.expected || !IsFlat(r, bounds, &why))
            return 1;
    }
    return 0;
}
