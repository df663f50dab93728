// A flood of datagrams into the real inbox (scrivlet-inbox.exe), set beside
// the same flood into a bare mailslot reader in this process: how fast each
// takes them all in (the inbox: received and recorded in its history, seen
// from the file's size), and how long the inbox window, or a plain message
// loop beside the bare reader, takes to answer a message meanwhile. The
// inbox's run counts only when all of them are in its history and its list.
#include "figures.h"

#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "history_file.h"
#include "history_format.h"
#include "history_parser.h"
#include "inbox_ids.h"
#include "mailslot_server.h"
#include "message_window.h"

namespace {

const wchar_t TEXT_SLOT[] = L"\\\\.\\mailslot\\scrivlet_text";
const DWORD BOUND_MS = 120000;
const DWORD SEND_BOUND_MS = 30000;
const DWORD READ_SLICE_MS = 250;
const DWORD POLL_MS = 20;
// Floods behind each figure: each is as long as the send soak (10,000
// datagrams in a full run).
const int FLOOD_RUNS = 5;

struct FloodRun {
    double perSecond;
    double maxDelayUs;
    double medianDelayUs;
};

// ---- the writer ---------------------------------------------------------------------

std::string FloodText(int index)
{
    return "flood " + std::to_string(index);
}

struct Writer {
    int datagrams;
    LONGLONG started;
    DWORD failures;
};

DWORD WINAPI WriteFlood(LPVOID parameter)
{
    Writer* writer = static_cast<Writer*>(parameter);
    HANDLE slot = CreateFileW(TEXT_SLOT, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    writer->started = Stopwatch::Now();
    if (slot == INVALID_HANDLE_VALUE) {
        writer->failures = static_cast<DWORD>(writer->datagrams);
        return 0;
    }
    for (int i = 0; i < writer->datagrams; ++i) {
        std::string datagram(8, '\0');
        const DWORD header[2] = {GetTickCount(), 65001};
        memcpy(&datagram[0], header, sizeof header);
        datagram += FloodText(i);
        DWORD written = 0;
        if (!WriteFile(slot, datagram.data(), static_cast<DWORD>(datagram.size()), &written, NULL))
            ++writer->failures;
    }
    CloseHandle(slot);
    return 0;
}

// Asks `target` for an answer, one message after the other, until `done`
// holds or the bound passes; each answer's round trip is a delay.
bool ProbeUntilDone(HWND target, const std::function<bool()>& done, const Writer& writer, FloodRun* run)
{
    std::vector<double> delays;
    const LONGLONG bound = Stopwatch::Now();
    for (;;) {
        const LONGLONG asked = Stopwatch::Now();
        DWORD_PTR result = 0;
        const bool answered = SendMessageTimeoutW(target, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, SEND_BOUND_MS, &result) != 0;
        const LONGLONG now = Stopwatch::Now();
        delays.push_back(Stopwatch::Between(asked, now));
        if (!answered || Stopwatch::Between(bound, now) > BOUND_MS * 1000.0)
            return false;
        if (done()) {
            run->perSecond = writer.datagrams / (Stopwatch::Between(writer.started, Stopwatch::Now()) / 1e6);
            run->maxDelayUs = Maximum(delays);
            run->medianDelayUs = Median(delays);
            return true;
        }
    }
}

bool RunWriterWhileProbing(HWND target, const std::function<bool()>& done, int datagrams, FloodRun* run)
{
    // Whatever the window had to do on its start is done before the flood.
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(target, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, SEND_BOUND_MS, &result))
        return false;
    Writer writer = {datagrams, Stopwatch::Now(), 0};
    HANDLE thread = CreateThread(NULL, 0, WriteFlood, &writer, 0, NULL);
    if (!thread)
        return false;
    const bool all = ProbeUntilDone(target, done, writer, run);
    WaitForSingleObject(thread, BOUND_MS);
    CloseHandle(thread);
    return all && writer.failures == 0;
}

// ---- the baseline: a bare reader and a plain message loop --------------------------

volatile LONG g_bareCount = 0;
volatile LONG g_bareStop = 0;

DWORD WINAPI BareReader(LPVOID parameter)
{
    HANDLE slot = static_cast<HANDLE>(parameter);
    std::vector<BYTE> buffer(MAX_READ_SIZE);
    while (InterlockedCompareExchange(&g_bareStop, 0, 0) == 0) {
        DWORD size = 0;
        if (ReadFile(slot, buffer.data(), MAX_READ_SIZE, &size, NULL))
            InterlockedIncrement(&g_bareCount);
    }
    return 0;
}

LRESULT CALLBACK PlainLoopProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

struct PlainLoop {
    HANDLE ready;
    HWND window;
};

DWORD WINAPI RunPlainLoop(LPVOID parameter)
{
    PlainLoop* loop = static_cast<PlainLoop*>(parameter);
    loop->window = CreateMessageWindow(L"ScrivletBenchPlainLoop", PlainLoopProc);
    SetEvent(loop->ready);
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

bool FloodBareReader(int datagrams, FloodRun* run)
{
    HANDLE slot = INVALID_HANDLE_VALUE;
    if (ServeTextMailslot(READ_SLICE_MS, &slot) != ERROR_SUCCESS)
        return false;
    PlainLoop loop = {CreateEventW(NULL, TRUE, FALSE, NULL), NULL};
    HANDLE loopThread = CreateThread(NULL, 0, RunPlainLoop, &loop, 0, NULL);
    WaitForSingleObject(loop.ready, BOUND_MS);
    InterlockedExchange(&g_bareCount, 0);
    InterlockedExchange(&g_bareStop, 0);
    HANDLE reader = CreateThread(NULL, 0, BareReader, slot, 0, NULL);
    const bool ok = loop.window && reader && RunWriterWhileProbing(loop.window, [datagrams] {
        return InterlockedCompareExchange(&g_bareCount, 0, 0) >= datagrams;
    }, datagrams, run);

    InterlockedExchange(&g_bareStop, 1);
    WaitForSingleObject(reader, BOUND_MS);
    CloseHandle(reader);
    PostMessageW(loop.window, WM_QUIT, 0, 0);
    WaitForSingleObject(loopThread, BOUND_MS);
    CloseHandle(loopThread);
    CloseHandle(loop.ready);
    CloseHandle(slot);
    return ok;
}

// ---- the inbox -------------------------------------------------------------------------

// The size of the history once it holds the whole flood: the records'
// time stamps all have the same width.
ULONGLONG HistorySizeOfFlood(int datagrams)
{
    ULONGLONG size = 0;
    for (int i = 0; i < datagrams; ++i) {
        InboxRecord record = {};
        record.readable = true;
        record.text = std::wstring(L"flood ") + std::to_wstring(i);
        record.size = static_cast<DWORD>(8 + FloodText(i).size());
        size += FormatHistoryRecord(record).size();
    }
    return size;
}

ULONGLONG FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return static_cast<ULONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

size_t RecordsInHistory(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    char chunk[65536];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof chunk, &read, NULL) && read > 0)
        bytes.append(chunk, read);
    CloseHandle(file);
    return ParseHistory(bytes, static_cast<size_t>(-1)).size();
}

HWND WaitForInboxWindow()
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < BOUND_MS) {
        HWND window = FindWindowW(INBOX_WINDOW_CLASS, NULL);
        if (window && IsWindowVisible(window))
            return window;
        Sleep(POLL_MS);
    }
    return NULL;
}

bool ListsAll(HWND window, int datagrams)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < BOUND_MS) {
        DWORD_PTR count = 0;
        if (!SendMessageTimeoutW(GetDlgItem(window, IDC_LIST), LVM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG,
                                 SEND_BOUND_MS, &count))
            return false;
        if (static_cast<int>(count) == datagrams)
            return true;
        Sleep(POLL_MS);
    }
    return false;
}

bool FloodInbox(int datagrams, FloodRun* run)
{
    std::wstring history;
    if (LocalHistoryPath(&history) != ERROR_SUCCESS)
        return false;
    DeleteFileW(history.c_str());
    const ULONGLONG complete = HistorySizeOfFlood(datagrams);
    ChildProcess inbox(L"scrivlet-inbox.exe");
    if (!inbox.Start(L"") || !inbox.WaitUntilMailslotServed(TEXT_SLOT))
        return false;
    HWND window = WaitForInboxWindow();
    const bool recorded = window && RunWriterWhileProbing(window, [&] { return FileSize(history) >= complete; },
                                                          datagrams, run);
    const bool listed = recorded && ListsAll(window, datagrams);
    if (window)
        PostMessageW(window, WM_COMMAND, ID_EXIT, 0);
    const bool ended = inbox.WaitForExit() == 0;
    return listed && ended && RecordsInHistory(history) == static_cast<size_t>(datagrams);
}

Figure Failed(const std::string& name, const std::string& goal)
{
    Figure figure;
    figure.name = name;
    figure.value = "failed";
    figure.goal = goal;
    figure.verdict = "MISSED";
    figure.note = "a flood run lost datagrams, failed a write or did not end in time";
    return figure;
}

} // namespace

std::vector<Figure> MeasureInboxFlood(const BenchOptions& options)
{
    const int datagrams = options.sends;
    const int floods = options.repeats < FLOOD_RUNS ? options.repeats : FLOOD_RUNS;
    std::vector<double> inboxRates, bareRates, inboxMaxima, plainMaxima, inboxMedians, plainMedians;
    bool ok = true;
    for (int run = 0; ok && run < floods; ++run) {
        FloodRun bare = {};
        FloodRun inbox = {};
        ok = FloodBareReader(datagrams, &bare) && FloodInbox(datagrams, &inbox);
        bareRates.push_back(bare.perSecond);
        inboxRates.push_back(inbox.perSecond);
        plainMaxima.push_back(bare.maxDelayUs);
        inboxMaxima.push_back(inbox.maxDelayUs);
        plainMedians.push_back(bare.medianDelayUs);
        inboxMedians.push_back(inbox.medianDelayUs);
    }
    const std::string flood = "inbox, flood of " + std::to_string(datagrams) + ": ";
    std::vector<Figure> figures;
    if (!ok) {
        figures.push_back(Failed(flood + "datagrams/s", ">= 0.9x"));
        return figures;
    }

    Figure rate;
    rate.name = flood + "datagrams/s";
    rate.value = Fixed(Median(inboxRates), 0) + "/s";
    rate.baseline = Fixed(Median(bareRates), 0) + "/s bare mailslot reader";
    rate.ratio = Ratio(Median(inboxRates), Median(bareRates));
    rate.goal = ">= 0.9x";
    rate.verdict = Median(inboxRates) >= 0.9 * Median(bareRates) ? "met" : "MISSED";
    rate.note = "received and recorded in the history; median of " + std::to_string(floods)
        + " floods, every one whole in the history and the list";
    figures.push_back(rate);

    Figure delay;
    delay.name = "  longest delay answering a message";
    delay.value = Fixed(Median(inboxMaxima) / 1000, 3) + " ms";
    delay.baseline = Fixed(Median(plainMaxima) / 1000, 3) + " ms plain message loop";
    delay.ratio = Ratio(Median(inboxMaxima), Median(plainMaxima));
    delay.goal = "< 50 ms";
    delay.verdict = Median(inboxMaxima) < 50000 ? "met" : "MISSED";
    delay.note = "round trip of a sent message during the flood; worst flood " + Fixed(Maximum(inboxMaxima) / 1000, 3)
        + " ms (plain loop: " + Fixed(Maximum(plainMaxima) / 1000, 3) + " ms)";
    figures.push_back(delay);

    Figure median;
    median.name = "  median delay answering a message";
    median.value = Fixed(Median(inboxMedians) / 1000, 3) + " ms";
    median.baseline = Fixed(Median(plainMedians) / 1000, 3) + " ms plain message loop";
    median.ratio = Ratio(Median(inboxMedians), Median(plainMedians));
    figures.push_back(median);
    return figures;
}
