// A flood of datagrams into the real inbox (scrivlet-inbox.exe), set beside
// the same flood into a bare mailslot reader in this process: how fast each
// takes them all in (the inbox: received and recorded in its history, seen
// from the count of records in its database), and how long the inbox window, or a plain message
// loop beside the bare reader, takes to answer a message meanwhile. The
// inbox's run counts only when all of them are in its history and its list.
// Then a longer flood of the texts that make the history largest: the
// database (with its log) stays within a stated bound, the size the old
// history file took for COMPACT_AT of them, through the compactions, keeps the latest records
// each once and in order, and the window keeps answering meanwhile. And the
// same flood sent direct (UDP) from one sender on loopback, set beside a bare
// UDP reader.
#include "figures.h"

#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "direct_datagram.h"
#include "history_format.h"
#include "history_store.h"
#include "stored_history.h"
#include "inbox_ids.h"
#include "inbox_probe.h"
#include "mailslot_server.h"
#include "text_message.h"
#include "udp_peer.h"
#include "worst_case_text.h"

namespace {

const wchar_t TEXT_SLOT[] = L"\\\\.\\mailslot\\scrivlet_text";
const DWORD BOUND_MS = 120000;
const DWORD READ_SLICE_MS = 250;
// Floods behind each figure: each is as long as the send soak (10,000
// datagrams in a full run).
const int FLOOD_RUNS = 5;

// A worst-case flood, its compactions and its check take this long at most.
const DWORD WORST_CASE_BOUND_MS = 900000;
// The file is looked at this often during the worst-case flood.
const DWORD LOOK_MS = 100;

struct FloodRun {
    double perSecond;
    double maxDelayUs;
    double medianDelayUs;
};

// ---- the writer ---------------------------------------------------------------------

typedef std::string (*FloodTextProc)(int index);

std::string FloodText(int index)
{
    return "flood " + std::to_string(index);
}

struct Writer {
    int datagrams;
    FloodTextProc text;
    LONGLONG started;
    DWORD failures;
    // A direct sender's reader: how many datagrams it has taken so far.
    std::function<int()> taken;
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
        std::string datagram(TEXT_MESSAGE_HEADER, '\0');
        const DWORD header[2] = {GetTickCount(), TEXT_CODE_PAGE};
        memcpy(&datagram[0], header, sizeof header);
        datagram += writer->text(i);
        DWORD written = 0;
        if (!WriteFile(slot, datagram.data(), static_cast<DWORD>(datagram.size()), &written, NULL))
            ++writer->failures;
    }
    CloseHandle(slot);
    return 0;
}

// ---- the direct sender --------------------------------------------------------------

const char FLOOD_ADDRESS[] = "127.0.0.1";
const char FLOOD_COMPUTER[] = "BENCH";
const char FLOOD_USER[] = "flood";
// The sender keeps at most this many datagrams ahead of what its reader has
// taken, as one that waits for receipts would: UDP drops what a full socket
// has no room for. Both readers' sockets hold this many.
const int DIRECT_WINDOW = 200;
const int READER_BUFFER_BYTES = 256 * 1024;

DWORD WINAPI SendDirectFlood(LPVOID parameter)
{
    Writer* writer = static_cast<Writer*>(parameter);
    UdpPeer sender(FLOOD_ADDRESS);
    writer->started = Stopwatch::Now();
    const ULONGLONG end = GetTickCount64() + BOUND_MS;
    for (int i = 0; i < writer->datagrams; ++i) {
        while (i - writer->taken() >= DIRECT_WINDOW && GetTickCount64() < end)
            Sleep(1);
        const MessageId id = NumberedId(static_cast<DWORD>(i));
        if (!sender.Ready() || GetTickCount64() >= end
            || !sender.SendTo(FLOOD_ADDRESS, DIRECT_PORT, DirectTextDatagram(id, FLOOD_COMPUTER, FLOOD_USER, writer->text(i))))
            ++writer->failures;
    }
    return 0;
}

// Writes the flood on a thread of its own (`write`: to the mailslot, or
// direct with `taken` telling the reader's progress) and asks `target` for
// answers until `done` holds.
bool RunWriterWhileProbing(HWND target, const std::function<bool()>& done, int datagrams, FloodTextProc text,
                           DWORD boundMs, FloodRun* run, LPTHREAD_START_ROUTINE write = WriteFlood,
                           const std::function<int()>& taken = std::function<int()>())
{
    // Whatever the window had to do on its start is done before the flood.
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(target, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, PROBE_SEND_BOUND_MS, &result))
        return false;
    Writer writer = {datagrams, text, Stopwatch::Now(), 0, taken};
    HANDLE thread = CreateThread(NULL, 0, write, &writer, 0, NULL);
    if (!thread)
        return false;
    std::vector<double> delays;
    const bool all = ProbeUntilDone(target, done, boundMs, &delays);
    run->perSecond = datagrams / (Stopwatch::Between(writer.started, Stopwatch::Now()) / 1e6);
    run->maxDelayUs = Maximum(delays);
    run->medianDelayUs = Median(delays);
    WaitForSingleObject(thread, boundMs);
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

// Runs `read` (a bare reader counting in g_bareCount) on a thread of its own
// while `write` floods it, beside a plain message loop.
bool RunBareReader(LPTHREAD_START_ROUTINE read, LPVOID source, int datagrams, FloodTextProc text, DWORD boundMs,
                   FloodRun* run, LPTHREAD_START_ROUTINE write)
{
    PlainLoop loop;
    InterlockedExchange(&g_bareCount, 0);
    InterlockedExchange(&g_bareStop, 0);
    HANDLE reader = CreateThread(NULL, 0, read, source, 0, NULL);
    auto taken = [] { return static_cast<int>(InterlockedCompareExchange(&g_bareCount, 0, 0)); };
    const bool ok = loop.Window() && reader
        && RunWriterWhileProbing(loop.Window(), [&] { return taken() >= datagrams; }, datagrams, text, boundMs, run,
                                 write, taken);
    InterlockedExchange(&g_bareStop, 1);
    if (reader) {
        WaitForSingleObject(reader, BOUND_MS);
        CloseHandle(reader);
    }
    return ok;
}

bool FloodBareReader(int datagrams, FloodTextProc text, DWORD boundMs, FloodRun* run)
{
    HANDLE slot = INVALID_HANDLE_VALUE;
    if (ServeTextMailslot(READ_SLICE_MS, &slot) != ERROR_SUCCESS)
        return false;
    const bool ok = RunBareReader(BareReader, slot, datagrams, text, boundMs, run, WriteFlood);
    CloseHandle(slot);
    return ok;
}

DWORD WINAPI BareUdpReader(LPVOID parameter)
{
    const SOCKET reader = *static_cast<SOCKET*>(parameter);
    char buffer[MAX_DIRECT_DATAGRAM + 1];
    while (InterlockedCompareExchange(&g_bareStop, 0, 0) == 0) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(reader, &ready);
        timeval wait = {0, static_cast<long>(READ_SLICE_MS * 1000)};
        if (select(0, &ready, NULL, NULL, &wait) == 1 && recv(reader, buffer, sizeof buffer, 0) > 0)
            InterlockedIncrement(&g_bareCount);
    }
    return 0;
}

SOCKET BindBareUdpReader()
{
    SOCKET reader = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    SOCKADDR_IN address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(DIRECT_PORT);
    int room = READER_BUFFER_BYTES;
    if (reader == INVALID_SOCKET || inet_pton(AF_INET, FLOOD_ADDRESS, &address.sin_addr) != 1
        || setsockopt(reader, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&room), sizeof room) != 0
        || bind(reader, reinterpret_cast<const SOCKADDR*>(&address), sizeof address) != 0) {
        if (reader != INVALID_SOCKET)
            closesocket(reader);
        return INVALID_SOCKET;
    }
    return reader;
}

bool FloodBareUdpReader(int datagrams, FloodRun* run)
{
    if (!StartWinsock())
        return false;
    SOCKET reader = BindBareUdpReader();
    if (reader == INVALID_SOCKET)
        return false;
    const bool ok = RunBareReader(BareUdpReader, &reader, datagrams, FloodText, BOUND_MS, run, SendDirectFlood);
    closesocket(reader);
    return ok;
}

// ---- the inbox -------------------------------------------------------------------------

// Starts the inbox on an empty history and waits for its window.
HWND StartOnEmptyHistory(ChildProcess* inbox, std::wstring* history)
{
    if (LocalHistoryPath(history) != ERROR_SUCCESS)
        return NULL;
    RemoveStoredHistory(*history);
    if (!inbox->Start(L"") || !inbox->WaitUntilMailslotServed(TEXT_SLOT))
        return NULL;
    return WaitForInboxWindow(BOUND_MS);
}

bool FloodInbox(int datagrams, FloodRun* run)
{
    ChildProcess inbox(L"scrivlet-inbox.exe");
    std::wstring history;
    HWND window = StartOnEmptyHistory(&inbox, &history);
    const std::function<bool()> complete = CheckedEvery(LOOK_MS, [&] {
        return GlanceAtHistory(history).count >= static_cast<size_t>(datagrams);
    });
    const bool recorded = window && RunWriterWhileProbing(window, complete, datagrams, FloodText, BOUND_MS, run);
    const bool listed = recorded && WaitForListCount(window, datagrams, BOUND_MS);
    if (window)
        PostMessageW(window, WM_COMMAND, ID_EXIT, 0);
    const bool ended = inbox.WaitForExit() == 0;
    return listed && ended && HistoryRecords(history).size() == static_cast<size_t>(datagrams);
}

// The same flood sent direct: the inbox's progress, which paces the sender,
// is the count of records its history holds, looked at by the probing thread.
bool FloodInboxDirect(int datagrams, FloodRun* run)
{
    ChildProcess inbox(L"scrivlet-inbox.exe");
    std::wstring history;
    HWND window = StartOnEmptyHistory(&inbox, &history);
    volatile LONG recorded = 0;
    const std::function<bool()> complete = CheckedEvery(LOOK_MS, [&] {
        const LONG count = static_cast<LONG>(GlanceAtHistory(history).count);
        InterlockedExchange(&recorded, count);
        return count >= datagrams;
    });
    auto taken = [&] { return static_cast<int>(InterlockedCompareExchange(&recorded, 0, 0)); };
    const bool kept = window && RunWriterWhileProbing(window, complete, datagrams, FloodText, BOUND_MS, run,
                                                      SendDirectFlood, taken);
    const bool listed = kept && WaitForListCount(window, datagrams, BOUND_MS);
    if (window)
        PostMessageW(window, WM_COMMAND, ID_EXIT, 0);
    const bool ended = inbox.WaitForExit() == 0;
    return listed && ended && HistoryRecords(history).size() == static_cast<size_t>(datagrams);
}

// ---- the worst case for the history's size -------------------------------------------

// The number a worst-case text starts with, or -1.
int CounterOf(const InboxRecord& record)
{
    if (!record.readable || record.text.size() < static_cast<size_t>(COUNTER_DIGITS))
        return -1;
    return static_cast<int>(wcstol(record.text.substr(0, COUNTER_DIGITS).c_str(), NULL, 10));
}

// Whether the history holds, oldest first, the flood's latest records up to
// the last one, each once and in order: at least the latest
// MAX_HISTORY_RECORDS of them.
bool KeepsTheLatestInOrder(const std::vector<InboxRecord>& records, int datagrams)
{
    const size_t wanted = std::min<size_t>(static_cast<size_t>(datagrams), MAX_HISTORY_RECORDS);
    if (records.size() < wanted || records.size() > static_cast<size_t>(datagrams))
        return false;
    const int first = datagrams - static_cast<int>(records.size());
    for (size_t k = 0; k < records.size(); ++k) {
        if (!records[k].readable || records[k].text != WorstCaseText(first + static_cast<int>(k)))
            return false;
    }
    return true;
}

struct WorstCaseRun {
    FloodRun flood;
    ULONGLONG endSize;
    ULONGLONG largestSize;   // the largest size seen during the flood
    size_t recordsAtEnd;
    bool latestInOrder;
};

// The flood is over once its last record is in the history and no compaction
// is due any more.
bool FloodWorstCaseIntoInbox(int datagrams, WorstCaseRun* run)
{
    ChildProcess inbox(L"scrivlet-inbox.exe");
    std::wstring history;
    HWND window = StartOnEmptyHistory(&inbox, &history);
    const std::function<bool()> settled = CheckedEvery(LOOK_MS, [&] {
        const StoredGlance look = GlanceAtHistory(history);
        run->largestSize = std::max(run->largestSize, look.bytes);
        run->endSize = look.bytes;
        return look.any && CounterOf(look.newest) == datagrams - 1 && look.count < COMPACT_AT;
    });
    const bool recorded = window && RunWriterWhileProbing(window, settled, datagrams, WorstCaseUtf8,
                                                          WORST_CASE_BOUND_MS, &run->flood);
    if (recorded) {
        const std::vector<InboxRecord> records = HistoryRecords(history);
        run->recordsAtEnd = records.size();
        run->latestInOrder = KeepsTheLatestInOrder(records, datagrams);
    }
    if (window)
        PostMessageW(window, WM_COMMAND, ID_EXIT, 0);
    const bool ended = inbox.WaitForExit() == 0;
    RemoveStoredHistory(history);
    return recorded && ended;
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

namespace {

typedef bool (*FloodProc)(int datagrams, FloodRun* run);

bool FloodBareMailslotReader(int datagrams, FloodRun* run)
{
    return FloodBareReader(datagrams, FloodText, BOUND_MS, run);
}

// The inbox's rate and answers during floods through `inboxFlood`, beside
// the same floods into the bare reader of `bareFlood`.
std::vector<Figure> MeasureFloods(const BenchOptions& options, const std::string& what, const std::string& bareReader,
                                  FloodProc bareFlood, FloodProc inboxFlood)
{
    const int datagrams = options.sends;
    const int floods = options.repeats < FLOOD_RUNS ? options.repeats : FLOOD_RUNS;
    std::vector<double> inboxRates, bareRates, inboxMaxima, plainMaxima, inboxMedians, plainMedians;
    bool ok = true;
    for (int run = 0; ok && run < floods; ++run) {
        FloodRun bare = {};
        FloodRun inbox = {};
        ok = bareFlood(datagrams, &bare) && inboxFlood(datagrams, &inbox);
        bareRates.push_back(bare.perSecond);
        inboxRates.push_back(inbox.perSecond);
        plainMaxima.push_back(bare.maxDelayUs);
        inboxMaxima.push_back(inbox.maxDelayUs);
        plainMedians.push_back(bare.medianDelayUs);
        inboxMedians.push_back(inbox.medianDelayUs);
    }
    const std::string flood = "inbox, " + what + std::to_string(datagrams) + ": ";
    std::vector<Figure> figures;
    if (!ok) {
        figures.push_back(Failed(flood + "datagrams/s", ">= 0.9x"));
        return figures;
    }

    Figure rate;
    rate.name = flood + "datagrams/s";
    rate.value = Fixed(Median(inboxRates), 0) + "/s";
    rate.baseline = Fixed(Median(bareRates), 0) + "/s " + bareReader;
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

} // namespace

std::vector<Figure> MeasureInboxFlood(const BenchOptions& options)
{
    return MeasureFloods(options, "flood of ", "bare mailslot reader", FloodBareMailslotReader, FloodInbox);
}

std::vector<Figure> MeasureInboxDirectFlood(const BenchOptions& options)
{
    return MeasureFloods(options, "direct (UDP) flood of ", "bare UDP reader", FloodBareUdpReader, FloodInboxDirect);
}

std::vector<Figure> MeasureInboxWorstCaseFlood(const BenchOptions& options)
{
    const int datagrams = std::min(options.worstCaseFlood, MAX_WORST_CASE_TEXTS);
    const ULONGLONG recordBytes = FormatHistoryRecord(WorstCaseRecord(0)).size();
    const ULONGLONG bound = COMPACT_AT * recordBytes;
    const std::string flood = "inbox, flood of " + std::to_string(datagrams) + " worst-case datagrams";
    std::vector<Figure> figures;
    FloodRun bare = {};
    WorstCaseRun inbox = {};
    if (!FloodBareReader(datagrams, WorstCaseUtf8, WORST_CASE_BOUND_MS, &bare)
        || !FloodWorstCaseIntoInbox(datagrams, &inbox)) {
        figures.push_back(Failed(flood, "<= 1x"));
        return figures;
    }

    Figure size;
    size.name = flood;
    size.value = MiB(inbox.endSize);
    size.baseline = MiB(bound) + " = " + std::to_string(COMPACT_AT) + " records of " + std::to_string(recordBytes)
        + " bytes as text";
    size.ratio = Ratio(static_cast<double>(inbox.endSize), static_cast<double>(bound));
    size.goal = "<= 1x";
    size.verdict = inbox.endSize <= bound ? "met" : "MISSED";
    size.note = "the history database and its log at the end (" + std::to_string(inbox.recordsAtEnd)
        + " records); largest seen " + MiB(inbox.largestSize) + "; " + std::to_string(WorstCaseUtf8(0).size())
        + "-byte texts of C1 controls";
    figures.push_back(size);

    Figure kept;
    kept.name = "  latest " + std::to_string(std::min<size_t>(datagrams, MAX_HISTORY_RECORDS)) + " each once, in order";
    kept.value = inbox.latestInOrder ? "yes" : "no";
    kept.goal = "yes";
    kept.verdict = inbox.latestInOrder ? "met" : "MISSED";
    kept.note = "read back from the history database, every text compared";
    figures.push_back(kept);

    Figure delay;
    delay.name = "  longest delay answering a message";
    delay.value = Fixed(inbox.flood.maxDelayUs / 1000, 3) + " ms";
    delay.baseline = Fixed(bare.maxDelayUs / 1000, 3) + " ms plain message loop";
    delay.ratio = Ratio(inbox.flood.maxDelayUs, bare.maxDelayUs);
    delay.goal = "< 50 ms";
    delay.verdict = inbox.flood.maxDelayUs < 50000 ? "met" : "MISSED";
    delay.note = "one flood, its compactions included (median " + Fixed(inbox.flood.medianDelayUs / 1000, 3) + " ms)";
    figures.push_back(delay);

    Figure rate;
    rate.name = "  datagrams/s recorded";
    rate.value = Fixed(inbox.flood.perSecond, 0) + "/s";
    rate.baseline = Fixed(bare.perSecond, 0) + "/s bare mailslot reader";
    rate.ratio = Ratio(inbox.flood.perSecond, bare.perSecond);
    rate.note = "received and in the history database, its compactions included";
    figures.push_back(rate);
    return figures;
}
