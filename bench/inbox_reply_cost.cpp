// What a reply from the inbox costs, from Enter in its box to the receipt
// shown in the list ("to PC-12, received"), against the plug-in's direct
// send of the same text to the same receiver in the same run. The receiver
// is the tests' stand-in (scrivlet-test-relay) on 127.0.0.1; one Wine binds
// a port once, so it listens on a port of its own, which the policy names
// once the inbox listens on 4491 (a reply reads the policy when it is sent).
#include "figures.h"

#include <string>
#include <vector>

#include "child_process.h"
#include "delivery_policy.h"
#include "delivery_setup.h"
#include "inbox_ids.h"
#include "inbox_probe.h"
#include "plugin_session.h"
#include "registry_value.h"
#include "remote_window.h"
#include "stored_history.h"
#include "test_relay.h"
#include "udp_peer.h"

namespace {

const wchar_t RELAY_ADDRESS[] = L"127.0.0.1";
const WORD RELAY_PORT = 14491;
const DWORD INBOX_BOUND_MS = 60000;
const DWORD REPLY_BOUND_MS = 30000;
const wchar_t RECEIVED[] = L"to PC-12, received";

Figure Failed(const std::string& why)
{
    Figure figure;
    figure.name = "reply from Enter to its receipt";
    figure.value = "failed";
    figure.verdict = "MISSED";
    figure.note = why;
    return figure;
}

// The inbox started afresh, with one direct text from PC-12 listed.
bool StartWithADirectText(ChildProcess* inbox, HWND* window)
{
    if (!inbox->Start(L"") || !inbox->WaitUntilMailslotServed(LOCAL_TEXT_SLOT))
        return false;
    *window = WaitForInboxWindow(INBOX_BOUND_MS);
    UdpPeer peer;
    const MessageId id = NumberedId(1);
    std::vector<BYTE> receipt;
    return *window && peer.Ready()
        && SendUntilReceipt(peer, "127.0.0.1", DIRECT_PORT, DirectTextDatagram(id, "PC-12", "anna", "ping"), id,
                            INBOX_BOUND_MS, &receipt)
        && WaitForListCount(*window, 1, INBOX_BOUND_MS);
}

// Reply to the oldest text (the one from PC-12) with `text`, and the time
// from Enter until the list shows its receipt; negative when it does not.
double TimeReply(HWND window, int listed, const std::wstring& text)
{
    HWND list = GetDlgItem(window, IDC_LIST);
    HWND box = GetDlgItem(window, IDC_REPLY_TEXT);
    if (!RemoteSelectItem(list, listed - 1)
        || !WaitUntil([&] { return IsWindowEnabled(GetDlgItem(window, IDC_REPLY)) != FALSE; }, REPLY_BOUND_MS))
        return -1;
    PostMessageW(window, WM_COMMAND, IDC_REPLY, 0);
    DWORD_PTR result = 0;
    if (!WaitUntil([&] { return IsWindowVisible(box) != FALSE; }, REPLY_BOUND_MS)
        || !SendMessageTimeoutW(box, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG,
                                PROBE_SEND_BOUND_MS, &result))
        return -1;
    Stopwatch watch;
    PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
    const ULONGLONG start = GetTickCount64();
    while (RemoteItemCount(list) != listed + 1 || RemoteItemText(list, 0, 2) != RECEIVED) {
        if (GetTickCount64() - start > REPLY_BOUND_MS)
            return -1;
    }
    return watch.Microseconds();
}

std::vector<Figure> CompareReplies(HWND window, const BenchOptions& options)
{
    const std::string text(100, 'x');
    const std::wstring wide(text.begin(), text.end());
    // The first of each loads Winsock and starts the reply's thread: not counted.
    if (TimeDirectSend(RELAY_ADDRESS, RELAY_PORT, text) < 0 || TimeReply(window, 1, wide) < 0)
        return std::vector<Figure>(1, Failed("the first reply or send got no receipt"));
    std::vector<double> replies, sends;
    for (int run = 0; run < options.repeats; ++run) {
        const double replied = TimeReply(window, run + 2, wide);
        const double sent = TimeDirectSend(RELAY_ADDRESS, RELAY_PORT, text);
        if (replied < 0 || sent < 0)
            return std::vector<Figure>(1, Failed("no receipt in run " + std::to_string(run)));
        replies.push_back(replied);
        sends.push_back(sent);
    }
    Figure median;
    median.name = "reply from Enter to its receipt shown (100 bytes)";
    median.value = Fixed(Median(replies) / 1000, 3) + " ms";
    median.baseline = Fixed(Median(sends) / 1000, 3) + " ms the plug-in's direct send of the same text";
    median.ratio = Ratio(Median(replies), Median(sends));
    // No goal: the reply adds the window's round trips, the history's write and the list read back from here.
    median.note = "scrivlet-inbox's reply thread to the stand-in receiver on 127.0.0.1; the list polled from here";
    Figure longest;
    longest.name = "  longest";
    longest.value = Fixed(Maximum(replies) / 1000, 3) + " ms";
    longest.baseline = Fixed(Maximum(sends) / 1000, 3) + " ms longest direct send";
    longest.ratio = Ratio(Maximum(replies), Maximum(sends));
    return std::vector<Figure>{median, longest};
}

} // namespace

std::vector<Figure> MeasureReplyCost(const BenchOptions& options)
{
    ClearDeliverySettings();
    RemoveStoredHistory(StoredHistoryPath());
    ChildProcess inbox(L"scrivlet-inbox.exe");
    HWND window = NULL;
    if (!StartWithADirectText(&inbox, &window))
        return std::vector<Figure>(1, Failed("the inbox did not start or take the text"));
    TestRelay relay;
    std::vector<Figure> figures;
    if (!relay.Start(L"--port " + std::to_wstring(RELAY_PORT))
        || WriteRegistryDword(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, DIRECT_PORT_VALUE, RELAY_PORT) != ERROR_SUCCESS)
        figures.push_back(Failed("the stand-in receiver did not start"));
    else
        figures = CompareReplies(window, options);
    PostMessageW(window, WM_COMMAND, ID_EXIT, 0);
    inbox.WaitForExit();
    relay.Stop();
    ClearDeliverySettings();
    return figures;
}
