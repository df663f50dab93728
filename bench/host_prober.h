// How long a message posted to the host's thread waits for its dispatch: a
// prober thread posts numbered messages to a window of that thread, whose
// procedure takes the time between each post and its dispatch.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

// Messages one prober may post.
const int MAX_PROBES = 2000;

struct ProberJob {
    HWND sink;                    // the window of the host's thread
    HANDLE startWhen;             // begin once this is set (NULL: at once)
    int probes;                   // at most MAX_PROBES
    DWORD spacingMs;
    const volatile LONG* stop;    // post no more once this is nonzero (NULL: post all)
    std::function<void()> finish; // after every probe posted was dispatched (or the bound passed)
};

// The window the probes go to, on the calling thread.
HWND CreateProbeSink();
HANDLE StartProber(ProberJob* job);
// Waits for the prober and dispatches what is left.
void FinishProber(HANDLE prober);
LONG ProbesDispatched();
// Whether the sink has taken every probe the prober posted.
bool AllProbesDispatched();

// The median and longest wait of each run.
struct Delays {
    std::vector<double> medians;
    std::vector<double> maxima;
    bool ok;
};

// Adds the run just probed; a probe that was posted but never dispatched
// makes the run count as gone wrong.
void RecordDelays(Delays* delays);

// The same probes taken by a plain GetMessage loop: what the host's thread
// does when the plug-in is idle.
void ProbePlainLoop(HWND sink, int probes, Delays* delays);
