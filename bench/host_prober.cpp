/*
 * A prober thread posts numbered probe messages, storing each post's time by index; the sink's
 * procedure on the host's thread turns each dispatch into a delay. StartProber resets the shared
 * counters before the thread starts. After posting, the prober waits until every posted probe has
 * been dispatched, or the bound passes, then calls the job's finish. FinishProber joins it, and
 * RecordDelays adds the run's median and longest delay.
 */
#include "host_prober.h"

#include "figures.h"
#include "message_window.h"
#include "plugin_session.h"

namespace {

const UINT WM_APP_PROBE = WM_APP + 0x61;
const UINT WM_APP_DONE = WM_APP + 0x62;
const DWORD HOLD_BOUND_MS = 30000;

LONGLONG g_postedAt[MAX_PROBES];
std::vector<double> g_delays;
volatile LONG g_posted = 0;
volatile LONG g_dispatched = 0;
bool g_done = false;

LRESULT CALLBACK ProbeSinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The index check keeps reads within g_postedAt; each time is written before its post, so it
    // is there at dispatch.
    if (message == WM_APP_PROBE && wParam < MAX_PROBES) {
        g_delays.push_back(Stopwatch::Between(g_postedAt[wParam], Stopwatch::Now()));
        InterlockedIncrement(&g_dispatched);
        return 0;
    }
    if (message == WM_APP_DONE) {
        // Ends the GetMessage loop in ProbePlainLoop.
        g_done = true;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

DWORD WINAPI Prober(LPVOID parameter)
{
    const ProberJob* job = static_cast<const ProberJob*>(parameter);
    if (job->startWhen)
        WaitForSingleObject(job->startWhen, HOLD_BOUND_MS);
    // The stop flag is checked before each post, and MAX_PROBES caps the indices to fit
    // g_postedAt.
    for (int i = 0; i < job->probes && i < MAX_PROBES && !(job->stop && *job->stop); ++i) {
        g_postedAt[i] = Stopwatch::Now();
        InterlockedIncrement(&g_posted);
        PostMessageW(job->sink, WM_APP_PROBE, static_cast<WPARAM>(i), 0);
        Sleep(job->spacingMs); // pacing of the probes, not a synchronisation
    }
    // Hold whatever is measured until the host's thread has taken every probe.
    const DWORD start = GetTickCount();
    // Unsigned tick subtraction keeps this bound right across the counter's wraparound.
    while (!AllProbesDispatched() && GetTickCount() - start < HOLD_BOUND_MS)
        Sleep(1);
    job->finish();
    return 0;
}

} // namespace

HWND CreateProbeSink()
{
    return CreateMessageWindow(L"ScrivletBenchProbeSink", ProbeSinkProc);
}

HANDLE StartProber(ProberJob* job)
{
    g_delays.clear();
    g_posted = 0;
    g_dispatched = 0;
    g_done = false;
    return CreateThread(NULL, 0, Prober, job, 0, NULL);
}

void FinishProber(HANDLE prober)
{
    WaitForSingleObject(prober, HOLD_BOUND_MS);
    CloseHandle(prober);
    DispatchPending();
}

LONG ProbesDispatched()
{
    return InterlockedCompareExchange(&g_dispatched, 0, 0);
}

bool AllProbesDispatched()
{
    return ProbesDispatched() == InterlockedCompareExchange(&g_posted, 0, 0);
}

void RecordDelays(Delays* delays)
{
    // The run still adds its figures when marked wrong; an empty run adds 0 for both.
    if (g_delays.empty() || static_cast<LONG>(g_delays.size()) != g_posted)
        delays->ok = false;
    delays->medians.push_back(Median(g_delays));
    delays->maxima.push_back(Maximum(g_delays));
}

void ProbePlainLoop(HWND sink, int probes, Delays* delays)
{
    // The finish posts WM_APP_DONE, so the loop ends only once every probe was dispatched or the
    // bound passed.
    ProberJob job = {sink, NULL, probes, 1, NULL, [sink] { PostMessageW(sink, WM_APP_DONE, 0, 0); }};
    HANDLE prober = StartProber(&job);
    MSG message;
    while (!g_done && GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    FinishProber(prober);
    RecordDelays(delays);
}
