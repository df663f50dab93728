// How soon a waiting inbox takes this computer's mailslot and Scrivlet's UDP
// port over once the program that served them lets go: this process serves
// both while the real inbox starts beside it and waits; then it lets go and
// looks every little while until the inbox serves the mailslot and answers a
// probe on the port. Beside it, the inbox started while both are free, until
// it serves the mailslot: what starting it again by hand would take at best.
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "direct_datagram.h"
#include "figures.h"
#include "inbox_ids.h"
#include "inbox_probe.h"
#include "udp_peer.h"

namespace {

const wchar_t TEXT_SLOT[] = L"\\\\.\\mailslot\\scrivlet_text";
const char LOOPBACK[] = "127.0.0.1";
const DWORD START_BOUND_MS = 120000;
const DWORD TAKEOVER_BOUND_MS = 60000;
// The mailslot and the port are looked at this often.
const DWORD LOOK_MS = 20;
const int TAKEOVER_RUNS = 5;
// Taken over within this long, as the inbox promises.
const double GOAL_US = 5e6;
const char GOAL[] = "<= 5 s";

struct Takeovers {
    std::vector<double> slot;    // microseconds from letting go to the mailslot served
    std::vector<double> port;    // and to a probe answered on the port
    std::vector<double> start;   // from the start of a fresh inbox to the mailslot served
};

bool MailslotServed()
{
    HANDLE slot = CreateFileW(TEXT_SLOT, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (slot == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(slot);
    return true;
}

bool ProbeAnswered(const UdpPeer& peer, DWORD number)
{
    std::vector<BYTE> probe(DIRECT_PROBE_SIZE);
    probe.resize(BuildDirectProbe(NumberedId(number), "BENCH", probe.data(), DIRECT_PROBE_SIZE));
    std::vector<BYTE> answer;
    DirectAnswer parsed;
    return peer.SendTo(LOOPBACK, DIRECT_PORT, probe) && peer.Receive(LOOK_MS, &answer)
        && ParseDirectAnswer(answer.data(), static_cast<DWORD>(answer.size()), &parsed) == DIRECT_WELL_FORMED;
}

// Microseconds from `from` until `done` holds, looked at every LOOK_MS; -1 past the bound.
template <typename Done>
double Until(LONGLONG from, Done done)
{
    for (;;) {
        if (done())
            return Stopwatch::Between(from, Stopwatch::Now());
        if (Stopwatch::Between(from, Stopwatch::Now()) > TAKEOVER_BOUND_MS * 1000.0)
            return -1;
        Sleep(LOOK_MS);
    }
}

// The port as another program holds it, not handed down to the inbox.
SOCKET HoldPort()
{
    SOCKET holder = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    SOCKADDR_IN any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(DIRECT_PORT);
    if (holder != INVALID_SOCKET
        && (bind(holder, reinterpret_cast<const SOCKADDR*>(&any), sizeof any) != 0
            || !SetHandleInformation(reinterpret_cast<HANDLE>(holder), HANDLE_FLAG_INHERIT, 0))) {
        closesocket(holder);
        holder = INVALID_SOCKET;
    }
    return holder;
}

bool ExitInbox(HWND window, const ChildProcess& inbox)
{
    PostMessageW(window, WM_COMMAND, ID_EXIT, 0);
    return inbox.WaitForExit() == 0;
}

bool RunTakeover(DWORD run, Takeovers* figures)
{
    HANDLE slot = CreateMailslotW(TEXT_SLOT, 0, 0, NULL);
    SOCKET port = HoldPort();
    ChildProcess inbox(L"scrivlet-inbox.exe");
    UdpPeer peer;
    HWND window = slot != INVALID_HANDLE_VALUE && port != INVALID_SOCKET && peer.Ready() && inbox.Start(L"")
        ? WaitForInboxWindow(START_BOUND_MS)
        : NULL;
    // Once it answers, it waits with its tries running.
    DWORD_PTR answered = 0;
    const bool waiting = window
        && SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, PROBE_SEND_BOUND_MS, &answered) != 0;
    const LONGLONG released = Stopwatch::Now();
    if (slot != INVALID_HANDLE_VALUE)
        CloseHandle(slot);
    if (port != INVALID_SOCKET)
        closesocket(port);
    if (!waiting)
        return false;
    const double slotUs = Until(released, MailslotServed);
    DWORD probe = run * 100000;
    const double portUs = Until(released, [&] { return ProbeAnswered(peer, ++probe); });
    figures->slot.push_back(slotUs);
    figures->port.push_back(portUs);
    return ExitInbox(window, inbox) && slotUs >= 0 && portUs >= 0;
}

bool RunFreshStart(Takeovers* figures)
{
    ChildProcess inbox(L"scrivlet-inbox.exe");
    const LONGLONG started = Stopwatch::Now();
    if (!inbox.Start(L""))
        return false;
    const double startUs = Until(started, MailslotServed);
    figures->start.push_back(startUs);
    HWND window = WaitForInboxWindow(START_BOUND_MS);
    return window && ExitInbox(window, inbox) && startUs >= 0;
}

Figure TakeoverFigure(const std::string& name, bool ok, const std::vector<double>& values,
                      const std::vector<double>& starts, const std::string& what)
{
    if (!ok)
        return FailedFigure(name, GOAL, "the inbox did not start, wait, take over or end in time");
    Figure figure;
    figure.name = name;
    figure.goal = GOAL;
    figure.value = Fixed(Median(values) / 1e6, 2) + " s";
    figure.baseline = Fixed(Median(starts) / 1e6, 2) + " s a fresh inbox's start until it serves the mailslot";
    figure.ratio = Ratio(Median(values), Median(starts));
    figure.verdict = Maximum(values) <= GOAL_US ? "met" : "MISSED";
    figure.note = "from the other program letting go to " + what + "; median of " + std::to_string(values.size())
        + " runs, worst " + Fixed(Maximum(values) / 1e6, 2) + " s; the inbox tries every second";
    return figure;
}

} // namespace

std::vector<Figure> MeasureInboxTakeover(const BenchOptions& options)
{
    const int runs = options.repeats < TAKEOVER_RUNS ? options.repeats : TAKEOVER_RUNS;
    Takeovers figures;
    bool ok = StartWinsock();
    for (int run = 0; run < runs && ok; ++run)
        ok = RunTakeover(static_cast<DWORD>(run), &figures) && RunFreshStart(&figures);
    return {TakeoverFigure("Inbox takes over the mailslot", ok, figures.slot, figures.start, "the mailslot served"),
            TakeoverFigure("Inbox takes over the UDP port", ok, figures.port, figures.start,
                           "a probe answered on the port")};
}
