// scrivlet-listen: serves the Scrivlet mailslot and UDP port on this
// computer and prints every text that arrives; a text that came direct is
// answered with a receipt once printed, as the inbox answers once it keeps it.
#include <windows.h>

#include <string>
#include <vector>

#include "datagram.h"
#include "datagram_report.h"
#include "direct_server.h"
#include "listen_options.h"
#include "listen_strings.h"
#include "mailslot_server.h"
#include "output.h"
#include "ui_text.h"

namespace {

// Reads give up after this long, so that Ctrl+C and --timeout are noticed;
// the mailslot and the port take turns.
const DWORD READ_SLICE_MS = 100;

enum ExitCode {
    EXIT_NORMAL = 0,
    EXIT_MAILSLOT_ERROR = 1,
    EXIT_USAGE = 2,
    EXIT_TIMED_OUT = 3,
};

volatile LONG g_stopRequested = 0;

BOOL WINAPI OnConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    InterlockedExchange(&g_stopRequested, 1);
    return TRUE;
}

bool StopRequested()
{
    return InterlockedCompareExchange(&g_stopRequested, 0, 0) != 0;
}

class Listener {
public:
    Listener(HANDLE slot_, DirectServer* direct_, const ListenOptions& options_, Output& out_, Output& err_)
        : slot(slot_), direct(direct_), options(options_), out(out_), err(err_), buffer(MAX_READ_SIZE), received(0)
    {
    }

    int Run();

private:
    bool Enough() const { return options.count != 0 && received >= options.count; }
    bool TimedOut(ULONGLONG lastArrival) const;
    void Report(const BYTE* data, DWORD size, const std::wstring& origin);
    bool ReceiveDirect(DWORD waitMs);
    int EndAfterTimeout();

    HANDLE slot;
    DirectServer* direct;   // NULL when the port is not served
    const ListenOptions& options;
    Output& out;
    Output& err;
    std::vector<BYTE> buffer;
    DWORD received;
};

int Listener::Run()
{
    ULONGLONG lastArrival = GetTickCount64();
    while (!StopRequested()) {
        DWORD size = 0;
        const DWORD error = ReadDatagram(slot, &buffer, &size);
        if (error == ERROR_SUCCESS) {
            Report(buffer.data(), size, OriginMailslot());
            lastArrival = GetTickCount64();
        } else if (error != ERROR_SEM_TIMEOUT) {
            err.Write(UiText(IDS_LISTEN_CANNOT_READ, SystemMessage(error)));
            return EXIT_MAILSLOT_ERROR;
        }
        if (Enough())
            return EXIT_NORMAL;
        // While the mailslot is busy the port is only looked at.
        if (ReceiveDirect(error == ERROR_SUCCESS ? 0 : READ_SLICE_MS))
            lastArrival = GetTickCount64();
        if (Enough())
            return EXIT_NORMAL;
        if (TimedOut(lastArrival))
            return EndAfterTimeout();
    }
    out.Write(UiText(IDS_LISTEN_STOPPED, std::to_wstring(static_cast<unsigned long>(received))));
    return EXIT_NORMAL;
}

// A text that came direct is printed, then answered; a repeat is answered
// again but not printed again. True when one was printed.
bool Listener::ReceiveDirect(DWORD waitMs)
{
    if (!direct)
        return false;
    DirectArrival arrival;
    if (direct->Receive(waitMs, &arrival) != ERROR_SUCCESS)
        return false;
    if (!arrival.repeat)
        Report(arrival.message, arrival.messageSize, OriginDirect(arrival.computer, arrival.user, arrival.reply.address));
    const bool readable = DecodeDatagram(arrival.message, arrival.messageSize).kind == DATAGRAM_TEXT;
    direct->Answer(arrival.reply, readable ? RECEIPT_KEPT_TEXT : RECEIPT_KEPT_UNREADABLE);
    return !arrival.repeat;
}

bool Listener::TimedOut(ULONGLONG lastArrival) const
{
    return options.timeoutSeconds != 0
        && GetTickCount64() - lastArrival >= static_cast<ULONGLONG>(options.timeoutSeconds) * 1000;
}

void Listener::Report(const BYTE* data, DWORD size, const std::wstring& origin)
{
    SYSTEMTIME arrival;
    GetLocalTime(&arrival);
    ++received;
    out.Write(DescribeDatagram(data, size, arrival, options.hex, origin));
}

int Listener::EndAfterTimeout()
{
    out.Write(UiText(IDS_LISTEN_TIMED_OUT, std::to_wstring(static_cast<unsigned long>(options.timeoutSeconds)),
                     std::to_wstring(static_cast<unsigned long>(received))));
    bool enough = options.count == 0 ? received > 0 : received >= options.count;
    return enough ? EXIT_NORMAL : EXIT_TIMED_OUT;
}

// The UDP port beside the mailslot; when it cannot be served, the mailslot
// still is.
bool ServeDirect(DirectServer* direct, Output& err)
{
    DeliveryPolicy policy;
    const DWORD error = direct->OpenAsPolicySays(&policy);
    if (error != ERROR_SUCCESS) {
        err.Write(UiText(IDS_LISTEN_NO_DIRECT, std::to_wstring(static_cast<unsigned long>(policy.port)), SystemMessage(error)));
        return false;
    }
    return direct->IsOpen();
}

int Listen(const ListenOptions& options, Output& out, Output& err)
{
    const std::wstring name = LocalTextMailslot();
    HANDLE slot = INVALID_HANDLE_VALUE;
    const DWORD error = ServeTextMailslot(READ_SLICE_MS, &slot);
    if (error != ERROR_SUCCESS) {
        if (error == ERROR_ALREADY_EXISTS)
            err.Write(UiText(IDS_LISTEN_ALREADY_SERVED, name));
        else
            err.Write(UiText(IDS_LISTEN_CANNOT_SERVE, name, SystemMessage(error)));
        return EXIT_MAILSLOT_ERROR;
    }

    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    out.Write(UiText(IDS_LISTEN_LISTENING, name));
    DirectServer direct;
    const bool served = ServeDirect(&direct, err);
    int result = Listener(slot, served ? &direct : NULL, options, out, err).Run();
    CloseHandle(slot);
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    Output out(STD_OUTPUT_HANDLE);
    Output err(STD_ERROR_HANDLE);

    ListenOptions options;
    std::wstring error;
    if (!ParseListenOptions(argc, argv, &options, &error)) {
        err.Write(UiText(IDS_LISTEN_SEE_HELP, error));
        return EXIT_USAGE;
    }
    if (options.help) {
        out.Write(ListenUsage());
        return EXIT_NORMAL;
    }
    if (options.version) {
        out.Write(ListenVersion());
        return EXIT_NORMAL;
    }
    return Listen(options, out, err);
}
