// The benchmark's figures: each a median over repeated runs, set beside a
// baseline measured in the same run.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct BenchOptions {
    int repeats;          // runs behind each median
    int sends;            // send soak
    int dialogRuns;       // dialog soak
    int faultRepeats;     // repeats of each fault run
    int worstCaseFlood;   // datagrams of the inbox's worst-case flood: past the history's compaction
    bool searchOnly;      // only the inbox's search and start rows
    bool floodOnly;       // only the inbox's flood rows, through the mailslot and direct
    bool directOnly;      // only the direct send's rows and the module's
    bool listOnly;        // only the recipient list's rows
    bool takeoverOnly;    // only the inbox's takeover rows
    bool historyOnly;     // only the inbox history's rows: the worst-case flood, Delete and Clear all
    bool durableOnly;     // only the rows of receipts after the flush and of two inboxes of one user
};

struct Figure {
    std::string name;
    std::string value;
    std::string baseline;   // what the value is set beside, with its own name
    std::string ratio;
    std::string goal;
    std::string verdict;    // "met", "MISSED" or empty where there is no goal
    std::string note;
};

std::vector<Figure> MeasureSendCost(const BenchOptions& options);
std::vector<Figure> MeasureDirectSendCost(const BenchOptions& options);
std::vector<Figure> MeasureReplyCost(const BenchOptions& options);
std::vector<Figure> MeasureResponsiveness(const BenchOptions& options);
std::vector<Figure> MeasureEnumeration(const BenchOptions& options);
std::vector<Figure> MeasureModuleLoad(const BenchOptions& options);
std::vector<Figure> MeasureFrameMemory(const BenchOptions& options);
std::vector<Figure> MeasureInboxFlood(const BenchOptions& options);
std::vector<Figure> MeasureInboxDirectFlood(const BenchOptions& options);
std::vector<Figure> MeasureInboxWorstCaseFlood(const BenchOptions& options);
std::vector<Figure> MeasureInboxHistoryEdits(const BenchOptions& options);
// A direct text's receipt with its commit flushed, and two inboxes of one user writing at once.
std::vector<Figure> MeasureInboxDurability(const BenchOptions& options);
std::vector<Figure> MeasureInboxSearch(const BenchOptions& options);
std::vector<Figure> MeasureInboxTakeover(const BenchOptions& options);
std::vector<Figure> MeasureInboxStart(const BenchOptions& options);

// ---- helpers shared by the figures ------------------------------------------

// One direct send as the plug-in's command makes it (a worker, the name
// resolved, the receipt awaited); its time in microseconds, or a negative
// number when no receipt came.
double TimeDirectSend(const wchar_t* address, WORD port, const std::string& text);

double Median(std::vector<double> values);
double Maximum(const std::vector<double>& values);

// Microseconds on the performance counter.
class Stopwatch {
public:
    Stopwatch();
    double Microseconds() const;
    static double Between(LONGLONG from, LONGLONG to);
    static LONGLONG Now();

private:
    LONGLONG start;
};

std::string Fixed(double value, int decimals);
std::string Ratio(double value, double baseline);
std::string MiB(ULONGLONG bytes);
// A figure whose run went wrong: no value, its goal missed, `why` in its note.
Figure FailedFigure(const std::string& name, const std::string& goal, const std::string& why);
