// What one datagram costs through SendToMailslot (a worker thread per
// datagram, waited for with a message pump) against the same open and write
// done on the calling thread.
#include "figures.h"

#include <string.h>

#include <string>

#include "mailslot_sender.h"
#include "plugin_session.h"

namespace {

const int SENDS_PER_BATCH = 100;
const SIZE_T WRITER_STACK_SIZE = 2048; // as the sender starts its worker

DWORD WINAPI EmptyWorker(LPVOID)
{
    return 0;
}

// The sender's thread handling alone: start, pumped wait, exit code.
DWORD StartAndAwaitThread()
{
    HANDLE worker = CreateThread(NULL, WRITER_STACK_SIZE, EmptyWorker, NULL, 0, NULL);
    if (!worker)
        return GetLastError();
    WaitWithMessagePump(worker);
    DWORD code = ERROR_UNIDENTIFIED_ERROR;
    GetExitCodeThread(worker, &code);
    CloseHandle(worker);
    return code;
}

// Microseconds per datagram of one batch; false when any call failed or the
// slot did not get them all.
template <class Send>
bool TimeBatch(LocalReceiver* slot, Send send, double* perDatagram)
{
    bool ok = true;
    Stopwatch watch;
    for (int i = 0; i < SENDS_PER_BATCH; ++i)
        ok = send() == 0 && ok;
    *perDatagram = watch.Microseconds() / SENDS_PER_BATCH;
    int arrived = 0;
    std::string datagram;
    while (slot && slot->Next(&datagram))
        ++arrived;
    return ok && (!slot || arrived == SENDS_PER_BATCH);
}

} // namespace

std::vector<Figure> MeasureSendCost(const BenchOptions& options)
{
    const std::wstring path = L"\\\\.\\mailslot\\scrivlet_bench_" + std::to_wstring(GetCurrentProcessId());
    LocalReceiver slot(path.c_str());
    const std::string text(100, 'x');

    std::vector<double> viaSender, floor, threadAlone;
    bool ok = slot.Serving();
    for (int run = 0; ok && run < options.repeats; ++run) {
        double value = 0;
        ok = TimeBatch(&slot, [&] { return SendToMailslot(path.c_str(), text.c_str()); }, &value);
        viaSender.push_back(value);
        ok = ok && TimeBatch(&slot, [&] {
            return WriteTextMessage(path.c_str(), text.c_str(), static_cast<DWORD>(text.size()));
        }, &value);
        floor.push_back(value);
        ok = ok && TimeBatch(NULL, StartAndAwaitThread, &value);
        threadAlone.push_back(value);
    }

    std::vector<Figure> figures;
    Figure send;
    send.name = "send cost per datagram (100-byte text)";
    send.goal = "<= 1.5x";
    if (!ok) {
        send.value = "failed";
        send.verdict = "MISSED";
        send.note = "a send failed or a datagram did not arrive";
        figures.push_back(send);
        return figures;
    }
    const double sendMedian = Median(viaSender);
    const double floorMedian = Median(floor);
    const double threadMedian = Median(threadAlone);
    send.value = Fixed(sendMedian, 1) + " us";
    send.baseline = Fixed(floorMedian, 1) + " us open+write on the caller's thread";
    send.ratio = Ratio(sendMedian, floorMedian);
    send.verdict = sendMedian <= 1.5 * floorMedian ? "met" : "MISSED";
    if (send.verdict == "MISSED")
        send.note = "set by how sending works: one worker thread per datagram (next row)";
    figures.push_back(send);

    Figure thread;
    thread.name = "  of which: thread start + pumped wait";
    thread.value = Fixed(threadMedian, 1) + " us";
    thread.baseline = "same open+write";
    thread.ratio = Ratio(threadMedian, floorMedian);
    thread.note = "a 2048-byte-stack thread that does nothing";
    figures.push_back(thread);
    return figures;
}
