// What it costs that a direct text is answered only once it is on the disk:
// its receipt's delay through the inbox's own receiving code (the port's
// thread, the history and its keeper, in this process) with each commit
// flushed, set beside the same with the flushes left out, as the history
// committed before. And two inboxes of one user writing one history at once
// (scrivlet-test-history-writer, a process each), set beside one inbox
// writing as many texts alone.
#include "figures.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "direct_datagram.h"
#include "direct_reception.h"
#include "history_store.h"
#include "stored_history.h"
#include "udp_peer.h"

namespace {

// A port of the bench's own on loopback, so that an inbox running meanwhile keeps its own.
const WORD BENCH_PORT = 4497;
const char BENCH_ADDRESS[] = "127.0.0.1";
const DWORD RECEIPT_BOUND_MS = 30000;
// The receiver answers at most 10 receipts a second to one source.
const DWORD RECEIPT_SPACING_MS = 110;
// Texts behind each of the two receipt figures, at least.
const int MIN_RECEIPTS = 20;
// The texts of the one inbox's flood, shared by the two in theirs; written a few at a time.
const int FLOOD_TEXTS = 4000;
const int FLOOD_BATCH = 16;
const int FLOOD_RUNS = 3;

std::wstring BenchHistoryPath(const wchar_t* name)
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    return std::wstring(folder, length) + name;
}

// ---- flushes left out --------------------------------------------------------------

sqlite3_syscall_ptr g_flushFileBuffers = NULL;

BOOL WINAPI SkippedFlush(HANDLE)
{
    return TRUE;
}

// SQLite's flushes of its files skipped while it lives: commits as the
// history made them before (synchronous NORMAL flushes nothing at a commit).
class FlushesSkipped {
public:
    FlushesSkipped() : vfs(sqlite3_vfs_find(NULL))
    {
        g_flushFileBuffers = vfs ? vfs->xGetSystemCall(vfs, "FlushFileBuffers") : NULL;
        patched = g_flushFileBuffers
            && vfs->xSetSystemCall(vfs, "FlushFileBuffers", reinterpret_cast<sqlite3_syscall_ptr>(SkippedFlush))
                == SQLITE_OK;
    }
    ~FlushesSkipped()
    {
        if (patched)
            vfs->xSetSystemCall(vfs, "FlushFileBuffers", NULL);
    }
    bool Patched() const { return patched; }

private:
    sqlite3_vfs* vfs;
    bool patched;
};

// ---- the receipt's delay ---------------------------------------------------------------

// From the text's send to its receipt, in microseconds; negative when none came.
double TimeReceipt(const UdpPeer& peer, DWORD number)
{
    const MessageId id = NumberedId(number);
    const std::vector<BYTE> text = DirectTextDatagram(id, "BENCH", "bench", std::string(100, 'x'));
    Stopwatch watch;
    if (!peer.SendTo(BENCH_ADDRESS, BENCH_PORT, text))
        return -1;
    std::vector<BYTE> bytes;
    while (peer.Receive(RECEIPT_BOUND_MS, &bytes)) {
        DirectReceipt receipt;
        if (ParseDirectReceipt(bytes.data(), static_cast<DWORD>(bytes.size()), &receipt) == DIRECT_WELL_FORMED
            && SameMessageId(receipt.id, id))
            return watch.Microseconds();
    }
    return -1;
}

std::vector<Figure> MeasureDurableReceipts(const BenchOptions& options)
{
    const std::string name = "direct text's receipt, flushed first";
    const std::wstring path = BenchHistoryPath(L"scrivlet-bench-durable.db");
    RemoveStoredHistory(path);
    std::vector<double> flushed, unflushed;
    {
        DirectReception reception(path, BENCH_PORT);
        UdpPeer peer;
        if (!StartWinsock() || !reception.Started() || !peer.Ready())
            return std::vector<Figure>(1, FailedFigure(name, "<= 1.5x", "the port or the history did not open"));
        // The first text meets every cache cold: not counted.
        TimeReceipt(peer, 0);
        const int texts = std::max(MIN_RECEIPTS, 4 * options.repeats);
        for (int k = 1; k <= 2 * texts; ++k) {
            Sleep(RECEIPT_SPACING_MS);
            // In turns, so that both see the same machine.
            const bool skipFlushes = k % 2 == 0;
            double delay = -1;
            if (skipFlushes) {
                FlushesSkipped skipped;
                delay = skipped.Patched() ? TimeReceipt(peer, static_cast<DWORD>(k)) : -1;
            } else {
                delay = TimeReceipt(peer, static_cast<DWORD>(k));
            }
            if (delay < 0)
                return std::vector<Figure>(1, FailedFigure(name, "<= 1.5x", "no receipt for text " + std::to_string(k)));
            (skipFlushes ? unflushed : flushed).push_back(delay);
        }
    }
    RemoveStoredHistory(path);

    std::vector<Figure> figures;
    Figure median;
    median.name = name;
    median.value = Fixed(Median(flushed) / 1000, 3) + " ms";
    median.baseline = Fixed(Median(unflushed) / 1000, 3) + " ms without the flush, as before";
    median.ratio = Ratio(Median(flushed), Median(unflushed));
    median.goal = "<= 1.5x";
    median.verdict = Median(flushed) <= 1.5 * Median(unflushed) ? "met" : "MISSED";
    median.note = std::to_string(flushed.size()) + " texts each, 100 bytes, on 127.0.0.1";
    figures.push_back(median);
    Figure longest;
    longest.name = "  longest";
    longest.value = Fixed(Maximum(flushed) / 1000, 3) + " ms";
    longest.baseline = Fixed(Maximum(unflushed) / 1000, 3) + " ms without the flush";
    longest.ratio = Ratio(Maximum(flushed), Maximum(unflushed));
    figures.push_back(longest);
    return figures;
}

// ---- two inboxes of one user -------------------------------------------------------------

// Seconds from the start of `writers` writers, FLOOD_TEXTS between them, until
// every one has ended with its texts written; negative when one failed.
double TimeWriters(const std::wstring& path, int writers)
{
    RemoveStoredHistory(path);
    {
        HistoryStore prepared;
        HistoryOpening opening = {};
        if (prepared.Open(path, &opening) != ERROR_SUCCESS)
            return -1;
    }
    double seconds = 0;
    std::string output;
    const bool written = RunHistoryWriters(path, writers, FLOOD_TEXTS / writers, FLOOD_BATCH, &seconds, &output)
        && StoredRecords(path).size() == static_cast<size_t>(FLOOD_TEXTS);
    RemoveStoredHistory(path);
    return written ? seconds : -1;
}

std::vector<Figure> MeasureTwoInboxesFlood(const BenchOptions& options)
{
    const std::string name = "two inboxes of one user, texts/s together";
    const std::wstring path = BenchHistoryPath(L"scrivlet-bench-writers.db");
    std::vector<double> alone, together;
    const int runs = std::min(options.repeats, FLOOD_RUNS);
    for (int run = 0; run < runs; ++run) {
        const double one = TimeWriters(path, 1);
        const double two = TimeWriters(path, 2);
        if (one <= 0 || two <= 0)
            return std::vector<Figure>(1, FailedFigure(name, ">= 0.8x", "a writer failed or lost texts in run "
                                                                         + std::to_string(run)));
        alone.push_back(FLOOD_TEXTS / one);
        together.push_back(FLOOD_TEXTS / two);
    }
    Figure figure;
    figure.name = name;
    figure.value = Fixed(Median(together), 0);
    figure.baseline = Fixed(Median(alone), 0) + " texts/s of one inbox alone";
    figure.ratio = Ratio(Median(together), Median(alone));
    figure.goal = ">= 0.8x";
    figure.verdict = Median(together) >= 0.8 * Median(alone) ? "met" : "MISSED";
    figure.note = std::to_string(FLOOD_TEXTS) + " texts, " + std::to_string(FLOOD_BATCH)
        + " a transaction, each commit flushed";
    return std::vector<Figure>(1, figure);
}

} // namespace

std::vector<Figure> MeasureInboxDurability(const BenchOptions& options)
{
    std::vector<Figure> figures = MeasureDurableReceipts(options);
    const std::vector<Figure> flood = MeasureTwoInboxesFlood(options);
    figures.insert(figures.end(), flood.begin(), flood.end());
    return figures;
}
