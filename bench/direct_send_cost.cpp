// What a direct send to one recipient costs with its receipt, through the
// plug-in's own sending code (a worker per text, the name resolved, the
// datagram sent and its receipt awaited) to the real inbox on this computer's
// loopback address; against the mailslot send of the same text in the same
// run.
#include "figures.h"

#include <string>
#include <vector>

#include "bounded_copy.h"
#include "child_process.h"
#include "delivery_setup.h"
#include "direct_sender.h"
#include "inbox_probe.h"
#include "mailslot_sender.h"
#include "plugin_session.h"
#include "worker_thread.h"

namespace {

const wchar_t RECEIVER_ADDRESS[] = L"127.0.0.1";
const DWORD INBOX_BOUND_MS = 60000;
// The inbox answers at most 10 receipts a second to one source (20 at once):
// one direct send a run stays within that.

Figure Failed(const std::string& why)
{
    Figure figure;
    figure.name = "direct send with its receipt";
    figure.goal = "<= 2x";
    figure.value = "failed";
    figure.verdict = "MISSED";
    figure.note = why;
    return figure;
}

} // namespace

double TimeDirectSend(const wchar_t* address, WORD port, const std::string& text)
{
    DirectSend send;
    CopyBounded(send.recipient, address);
    CopyBounded(send.text, text.c_str());
    send.port = port;
    send.result.outcome = DIRECT_NOT_SENT;
    Stopwatch watch;
    RunOnWorker(DirectSendThread, &send);
    const double elapsed = watch.Microseconds();
    return send.result.outcome == DIRECT_DELIVERED ? elapsed : -1;
}

std::vector<Figure> MeasureDirectSendCost(const BenchOptions& options)
{
    // The receiver serves the port under the default policy.
    ClearDeliverySettings();
    ChildProcess inbox(L"scrivlet-inbox.exe");
    if (!inbox.Start(L"") || !inbox.WaitUntilMailslotServed(LOCAL_TEXT_SLOT) || !WaitForInboxWindow(INBOX_BOUND_MS))
        return std::vector<Figure>(1, Failed("the inbox did not start"));
    const std::wstring path = L"\\\\.\\mailslot\\scrivlet_bench_direct_" + std::to_wstring(GetCurrentProcessId());
    LocalReceiver slot(path.c_str());
    const std::string text(100, 'x');

    // The first send loads Winsock and its providers for the first time, and
    // meets a receiver that may still be opening its port: not counted.
    TimeDirectSend(RECEIVER_ADDRESS, DIRECT_PORT, text);
    std::vector<double> direct, mailslot;
    for (int run = 0; run < options.repeats; ++run) {
        const double sent = TimeDirectSend(RECEIVER_ADDRESS, DIRECT_PORT, text);
        if (sent < 0)
            return std::vector<Figure>(1, Failed("no receipt in run " + std::to_string(run)));
        direct.push_back(sent);
        Stopwatch watch;
        if (SendToMailslot(path.c_str(), text.c_str()) != ERROR_SUCCESS)
            return std::vector<Figure>(1, Failed("the mailslot send failed"));
        mailslot.push_back(watch.Microseconds());
        slot.DrainAll();
    }

    const double directMedian = Median(direct);
    const double mailslotMedian = Median(mailslot);
    std::vector<Figure> figures;
    Figure median;
    median.name = "direct send with its receipt (100-byte text)";
    median.value = Fixed(directMedian / 1000, 3) + " ms";
    median.baseline = Fixed(mailslotMedian / 1000, 3) + " ms mailslot send of the same text";
    median.ratio = Ratio(directMedian, mailslotMedian);
    median.goal = "<= 2x";
    median.verdict = directMedian <= 2 * mailslotMedian ? "met" : "MISSED";
    median.note = "to scrivlet-inbox on 127.0.0.1, through the plug-in's worker";
    figures.push_back(median);

    Figure longest;
    longest.name = "  longest";
    longest.value = Fixed(Maximum(direct) / 1000, 3) + " ms";
    longest.baseline = Fixed(Maximum(mailslot) / 1000, 3) + " ms longest mailslot send";
    longest.ratio = Ratio(Maximum(direct), Maximum(mailslot));
    figures.push_back(longest);
    return figures;
}
