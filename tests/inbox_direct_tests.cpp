// scrivlet-inbox and scrivlet-listen on Scrivlet's UDP port, as a sender on
// another computer reaches them: this process sends from loopback addresses
// and reads the receipts, and reads the inbox's list and history back.
#include <winsock2.h>
#include <windows.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "computer_name.h"
#include "answer_queue.h"
#include "datagrams.h"
#include "delivery_policy.h"
#include "direct_datagram.h"
#include "inbox_process.h"
#include "list_icons.h"
#include "live_region.h"
#include "message_window.h"
#include "rate_limiter.h"
#include "registry_value.h"
#include "stored_history.h"
#include "test_relay.h"
#include "udp_peer.h"
#include "utf8.h"
#include "window_placement.h"

namespace {

const char LOOPBACK[] = "127.0.0.1";
// A second "computer" on this one.
const char OTHER_LOOPBACK[] = "127.0.0.2";
// The broadcast address of loopback's network, 127.0.0.0/8.
const char LOOPBACK_BROADCAST[] = "127.255.255.255";
const char LOOPBACK_IPV6[] = "::1";
const DWORD RECEIPT_BOUND_MS = 60000;

std::vector<InboxRecord> HistoryRecords()
{
    return StoredHistory();
}

std::string ThisComputer()
{
    std::wstring name;
    EXPECT_EQ(0u, ThisComputerName(&name));
    return EncodeUtf8(name);
}

bool IsReceiptFor(const std::vector<BYTE>& bytes, const MessageId& id, DirectReceipt* receipt)
{
    return ParseDirectReceipt(bytes.data(), static_cast<DWORD>(bytes.size()), receipt) == DIRECT_WELL_FORMED
        && SameMessageId(receipt->id, id);
}

class DirectProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        RemoveStoredHistory(StoredHistoryPath());
        RegDeleteKeyW(HKEY_CURRENT_USER, INBOX_SETTINGS_KEY);
        // The policy's defaults: direct delivery when needed, port 4491, every address.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY);
        ASSERT_TRUE(StartWinsock());
        // The inbox of an earlier test has let go of its claim: a new one would
        // otherwise only look for it and end.
        ASSERT_TRUE(WaitUntil([] {
            HANDLE claim = OpenMutexW(SYNCHRONIZE, FALSE, INBOX_MUTEX);
            if (claim)
                CloseHandle(claim);
            return claim == NULL;
        }));
    }
    void TearDown() override { RegDeleteKeyW(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY); }
};

TEST_F(DirectProgram, ATextArrivesByteExactWithItsSenderAndIsAnsweredOnceKept)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    UdpPeer sender;
    ASSERT_TRUE(sender.Ready());

    const std::wstring text = L"Gr\x00FC\x00DF" L"e\r\naus K\x00F6ln \xD83D\xDE00\tund\nmehr";
    const MessageId id = NumberedId(1);
    const std::vector<BYTE> datagram = DirectTextDatagram(id, "PC-12", "anna", EncodeUtf8(text));
    std::vector<BYTE> bytes;
    ASSERT_TRUE(SendUntilReceipt(sender, LOOPBACK, DIRECT_PORT, datagram, id, RECEIPT_BOUND_MS, &bytes));
    DirectReceipt receipt;
    ASSERT_TRUE(IsReceiptFor(bytes, id, &receipt));
    EXPECT_EQ(RECEIPT_KEPT_TEXT, receipt.status);
    EXPECT_EQ(ThisComputer(), std::string(receipt.computer.bytes, receipt.computer.length));
    EXPECT_LE(bytes.size(), datagram.size());

    // Answered once kept: the history holds it when the receipt comes.
    std::vector<InboxRecord> kept = HistoryRecords();
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(text, kept[0].text);
    EXPECT_EQ(ORIGIN_DIRECT, kept[0].origin);
    EXPECT_EQ(L"PC-12", kept[0].senderComputer);
    EXPECT_EQ(L"anna", kept[0].senderUser);
    EXPECT_EQ(L"127.0.0.1", kept[0].senderAddress);
    EXPECT_EQ(static_cast<DWORD>(8 + EncodeUtf8(text).size()), kept[0].size);

    ASSERT_TRUE(inbox.WaitForCount(1));
    EXPECT_EQ(L"Gr\x00FC\x00DF" L"e", inbox.Item(0));
    // The From column names the sender; the address is in the text box's heading.
    EXPECT_EQ(L"PC-12\\anna (unsigned)", inbox.Item(0, 2));
    EXPECT_EQ(L"Gr\x00FC\x00DF" L"e\r\naus K\x00F6ln \xD83D\xDE00\tund\r\nmehr", inbox.TextBox());
    EXPECT_TRUE(WaitUntil([&] { return inbox.Heading() == L"Te&xt from PC-12\\anna (127.0.0.1)"; }))
        << inbox.Heading().c_str();

    // Declared names are shown on one line, their invisible characters as symbols.
    const MessageId crafted = NumberedId(2);
    ASSERT_TRUE(SendUntilReceipt(sender, LOOPBACK, DIRECT_PORT,
                                 DirectTextDatagram(crafted, "PC\r\n--- 12", "an\xE2\x80\xAEna&b", "crafted"), crafted,
                                 RECEIPT_BOUND_MS, &bytes));
    ASSERT_TRUE(inbox.WaitForCount(2));
    EXPECT_EQ(L"PC\x240D\x240A--- 12\\an[U+202E]na&b (unsigned)", inbox.Item(0, 2));
    // Its "&" marks no mnemonic in the heading.
    EXPECT_TRUE(WaitUntil([&] { return inbox.Heading() == L"Te&xt from PC\x240D\x240A--- 12\\an[U+202E]na&&b (127.0.0.1)"; }))
        << inbox.Heading().c_str();

    // A text through the mailslot says where it came from as well.
    ASSERT_TRUE(WriteDatagram(TEXT_SLOT, TextDatagram(GetTickCount(), 65001, "by mailslot")));
    ASSERT_TRUE(inbox.WaitForCount(3));
    EXPECT_EQ(L"by mailslot", inbox.Item(0));
    EXPECT_EQ(L"unknown sender (unsigned)", inbox.Item(0, 2));
    EXPECT_TRUE(WaitUntil([&] { return inbox.Heading() == L"Te&xt from an unknown sender"; })) << inbox.Heading().c_str();
    kept = HistoryRecords();
    ASSERT_EQ(3u, kept.size());
    EXPECT_EQ(L"PC\r\n--- 12", kept[1].senderComputer);
    EXPECT_EQ(ORIGIN_MAILSLOT, kept[2].origin);
    EXPECT_EQ(0u, inbox.Exit());
}

TEST_F(DirectProgram, TheSameIdTwiceIsKeptOnceAndAnsweredEachTime)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    UdpPeer first;
    UdpPeer second;  // the same address from another port: the port does not count
    ASSERT_TRUE(first.Ready() && second.Ready());

    const MessageId id = NumberedId(10);
    const std::vector<BYTE> datagram = DirectTextDatagram(id, "PC-12", "anna", "only once");
    std::vector<BYTE> bytes;
    ASSERT_TRUE(SendUntilReceipt(first, LOOPBACK, DIRECT_PORT, datagram, id, RECEIPT_BOUND_MS, &bytes));
    DirectReceipt receipt;
    ASSERT_TRUE(first.SendTo(LOOPBACK, DIRECT_PORT, datagram));
    ASSERT_TRUE(first.Receive(RECEIPT_BOUND_MS, &bytes));
    EXPECT_TRUE(IsReceiptFor(bytes, id, &receipt));
    ASSERT_TRUE(second.SendTo(LOOPBACK, DIRECT_PORT, datagram));
    ASSERT_TRUE(second.Receive(RECEIPT_BOUND_MS, &bytes));
    EXPECT_TRUE(IsReceiptFor(bytes, id, &receipt));

    // Another text after them: once it is answered, the repeats were handled.
    const MessageId next = NumberedId(11);
    ASSERT_TRUE(SendUntilReceipt(first, LOOPBACK, DIRECT_PORT, DirectTextDatagram(next, "PC-12", "anna", "next"),
                                 next, RECEIPT_BOUND_MS, &bytes));
    ASSERT_TRUE(inbox.WaitForCount(2));
    EXPECT_EQ(L"next", inbox.Item(0));
    EXPECT_EQ(L"only once", inbox.Item(1));
    const std::vector<InboxRecord> kept = HistoryRecords();
    ASSERT_EQ(2u, kept.size());
    EXPECT_EQ(L"only once", kept[0].text);
    EXPECT_EQ(L"next", kept[1].text);
    EXPECT_EQ(0u, inbox.Exit());
}

// One computer reaches the inbox over IPv4 and IPv6 alike: the same id with
// the same declared names is kept once whichever address it came from, and
// answered each time; the same id with other names is another sender's text.
TEST_F(DirectProgram, TheSameTextOverIpv4AndIpv6IsKeptOnce)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    UdpPeer ipv4(LOOPBACK);
    UdpPeer ipv6(LOOPBACK_IPV6);
    ASSERT_TRUE(ipv4.Ready() && ipv6.Ready());

    const MessageId id = NumberedId(12);
    const std::vector<BYTE> datagram = DirectTextDatagram(id, "PC-12", "anna", "once over both");
    std::vector<BYTE> bytes;
    ASSERT_TRUE(SendUntilReceipt(ipv4, LOOPBACK, DIRECT_PORT, datagram, id, RECEIPT_BOUND_MS, &bytes));
    ASSERT_TRUE(SendUntilReceipt(ipv6, LOOPBACK_IPV6, DIRECT_PORT, datagram, id, RECEIPT_BOUND_MS, &bytes));
    ASSERT_TRUE(SendUntilReceipt(ipv6, LOOPBACK_IPV6, DIRECT_PORT,
                                 DirectTextDatagram(id, "PC-13", "bert", "another sender"), id, RECEIPT_BOUND_MS,
                                 &bytes));
    ASSERT_TRUE(inbox.WaitForCount(2));
    const std::vector<InboxRecord> kept = HistoryRecords();
    ASSERT_EQ(2u, kept.size());
    EXPECT_EQ(L"once over both", kept[0].text);
    EXPECT_EQ(L"127.0.0.1", kept[0].senderAddress);
    EXPECT_EQ(L"another sender", kept[1].text);
    EXPECT_EQ(L"::1", kept[1].senderAddress);
    EXPECT_EQ(0u, inbox.Exit());
}

TEST_F(DirectProgram, MalformedDatagramsAreNeitherKeptNorAnsweredAndReceivingGoesOn)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    UdpPeer sender;
    ASSERT_TRUE(sender.Ready());
    const MessageId firstId = NumberedId(20);
    std::vector<BYTE> bytes;
    ASSERT_TRUE(SendUntilReceipt(sender, LOOPBACK, DIRECT_PORT, DirectTextDatagram(firstId, "A", "b", "first"),
                                 firstId, RECEIPT_BOUND_MS, &bytes));

    const std::vector<BYTE> good = DirectTextDatagram(NumberedId(21), "PC-12", "anna", "never kept");
    std::vector<BYTE> longText = DirectTextDatagram(NumberedId(22), "a", "b", std::string(MAX_SENT_TEXT, 'x'));
    longText.push_back('x');
    std::vector<BYTE> badComputer = good;
    badComputer[DIRECT_HEADER_SIZE + 1] = 0xC0;  // an overlong form
    std::vector<BYTE> badUser = good;
    badUser[DIRECT_HEADER_SIZE + 1 + 5 + 1] = 0x80;  // a stray continuation byte
    const struct {
        const char* what;
        std::vector<BYTE> bytes;
        bool malformed;
    } cases[] = {
        {"empty", std::vector<BYTE>(), true},
        {"other magic", WithByte(good, 0, 'X'), true},
        {"a mailslot datagram", TextDatagram(1, 65001, "hello"), true},
        {"magic only", FirstBytes(good, 4), true},
        {"version 2", WithByte(good, 4, 2), true},
        {"header cut", FirstBytes(good, DIRECT_HEADER_SIZE - 1), true},
        {"header only", FirstBytes(good, DIRECT_HEADER_SIZE), true},
        {"kind 0", WithByte(good, 5, 0), true},
        {"kind 9", WithByte(good, 5, 9), true},
        {"name past the end", FirstBytes(good, DIRECT_HEADER_SIZE + 3), true},
        {"name over 63 bytes", WithByte(good, DIRECT_HEADER_SIZE, 64), true},
        {"mailslot header cut", FirstBytes(good, good.size() - 10 - 1), true},
        {"text over 423 bytes", longText, true},
        {"a computer name not UTF-8", badComputer, true},
        {"a user name not UTF-8", badUser, true},
        {"a receipt", WithByte(good, 5, DIRECT_RECEIPT), false},
        {"a probe of a text's size", WithByte(good, 5, DIRECT_PROBE), true},
        {"an answer", WithByte(good, 5, DIRECT_ANSWER), false},
    };
    std::vector<BYTE> oversize = good;
    oversize.resize(MAX_DIRECT_DATAGRAM + 1, 'x');
    std::vector<BYTE> huge = good;
    huge.resize(1400, 'x');
    int malformed = 2;  // the oversize and the huge one
    for (const auto& c : cases) {
        ASSERT_TRUE(sender.SendTo(LOOPBACK, DIRECT_PORT, c.bytes)) << c.what;
        malformed += c.malformed ? 1 : 0;
    }
    ASSERT_TRUE(sender.SendTo(LOOPBACK, DIRECT_PORT, oversize));
    ASSERT_TRUE(sender.SendTo(LOOPBACK, DIRECT_PORT, huge));

    // One thread takes them in order: the receipt of a good text after them
    // is the first thing to come back, and nothing follows it.
    const MessageId lastId = NumberedId(23);
    ASSERT_TRUE(sender.SendTo(LOOPBACK, DIRECT_PORT, DirectTextDatagram(lastId, "A", "b", "last")));
    ASSERT_TRUE(sender.Receive(RECEIPT_BOUND_MS, &bytes));
    DirectReceipt receipt;
    EXPECT_TRUE(IsReceiptFor(bytes, lastId, &receipt));
    EXPECT_FALSE(sender.Pending());

    ASSERT_TRUE(inbox.WaitForCount(2));
    EXPECT_EQ(L"last", inbox.Item(0));
    EXPECT_EQ(L"first", inbox.Item(1));
    EXPECT_EQ(2u, HistoryRecords().size());
    const std::wstring said = std::to_wstring(malformed) + L" malformed datagrams dropped";
    EXPECT_TRUE(WaitUntil([&] { return inbox.Status().find(said) != std::wstring::npos; })) << inbox.Status().c_str();
    EXPECT_EQ(0u, inbox.Exit());
}

// ---- a flood --------------------------------------------------------------------------

const int FLOOD_TEXTS = 10000;
const int FLOOD_SOURCES = 50;     // source ports, on one address
const int FLOOD_STEP = 250;       // sent before the list is looked at
const DWORD STEP_BOUND_MS = 15000; // then what did not arrive is sent again
const int MAX_STEP_TRIES = 4;

std::string FloodText(int index)
{
    return "direct flood " + std::to_string(index);
}

// Reads every receipt waiting at the peers; false when one is not a receipt
// for a text of the flood.
bool CountReceipts(const std::vector<std::unique_ptr<UdpPeer>>& peers, int* count)
{
    bool all = true;
    for (const std::unique_ptr<UdpPeer>& peer : peers) {
        std::vector<BYTE> bytes;
        while (peer->Pending() && peer->Receive(0, &bytes)) {
            DirectReceipt receipt;
            all = all && ParseDirectReceipt(bytes.data(), static_cast<DWORD>(bytes.size()), &receipt) == DIRECT_WELL_FORMED;
            ++*count;
        }
    }
    return all;
}

TEST_F(DirectProgram, AFloodFromManyPortsIsKeptOnceEachWithReceiptsWithinTheirRate)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    std::vector<std::unique_ptr<UdpPeer>> peers;
    for (int k = 0; k < FLOOD_SOURCES; ++k) {
        peers.emplace_back(new UdpPeer(LOOPBACK));
        ASSERT_TRUE(peers.back()->Ready());
    }
    std::vector<std::vector<BYTE>> datagrams;
    for (int i = 0; i < FLOOD_TEXTS; ++i)
        datagrams.push_back(DirectTextDatagram(NumberedId(100000 + static_cast<DWORD>(i)), "FLOOD", "user", FloodText(i)));

    const ULONGLONG started = GetTickCount64();
    int receipts = 0;
    bool onlyReceipts = true;
    int unanswered = 0;
    for (int from = 0; from < FLOOD_TEXTS; from += FLOOD_STEP) {
        const int to = std::min(FLOOD_TEXTS, from + FLOOD_STEP);
        bool arrived = false;
        // Datagrams the receiver had no room for are sent again, with their ids, as a sender would.
        for (int tries = 0; tries < MAX_STEP_TRIES && !arrived; ++tries) {
            for (int i = from; i < to; ++i)
                ASSERT_TRUE(peers[static_cast<size_t>(i % FLOOD_SOURCES)]->SendTo(LOOPBACK, DIRECT_PORT, datagrams[i]));
            arrived = WaitUntil([&] {
                onlyReceipts = CountReceipts(peers, &receipts) && onlyReceipts;
                DWORD_PTR result = 0;
                if (!SendMessageTimeoutW(inbox.window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, REMOTE_SEND_BOUND_MS, &result))
                    ++unanswered;
                return inbox.Count() >= to;
            }, STEP_BOUND_MS);
        }
        ASSERT_TRUE(arrived) << "texts " << from << " to " << to;
    }
    // A text from another address: its receipt comes after every one before it.
    UdpPeer last(OTHER_LOOPBACK);
    ASSERT_TRUE(last.Ready());
    const MessageId lastId = NumberedId(1);
    std::vector<BYTE> bytes;
    ASSERT_TRUE(SendUntilReceipt(last, LOOPBACK, DIRECT_PORT, DirectTextDatagram(lastId, "LAST", "u", "last"), lastId,
                                 RECEIPT_BOUND_MS, &bytes));
    onlyReceipts = CountReceipts(peers, &receipts) && onlyReceipts;
    const ULONGLONG seconds = (GetTickCount64() - started) / 1000 + 1;

    EXPECT_TRUE(onlyReceipts);
    EXPECT_EQ(0, unanswered);
    // One source address: its own limit holds, and it got at least its burst.
    EXPECT_GE(receipts, static_cast<int>(RECEIPTS_PER_SOURCE.burst));
    EXPECT_LE(static_cast<ULONGLONG>(receipts), RECEIPTS_PER_SOURCE.burst + RECEIPTS_PER_SOURCE.perSecond * seconds)
        << seconds << " s";

    ASSERT_TRUE(inbox.WaitForCount(FLOOD_TEXTS + 1));
    const std::vector<InboxRecord> kept = HistoryRecords();
    ASSERT_EQ(static_cast<size_t>(FLOOD_TEXTS + 1), kept.size());
    std::vector<std::wstring> texts;
    for (size_t k = 0; k + 1 < kept.size(); ++k)
        texts.push_back(kept[k].text);
    std::sort(texts.begin(), texts.end());
    std::vector<std::wstring> sent;
    for (int i = 0; i < FLOOD_TEXTS; ++i) {
        const std::string text = FloodText(i);
        sent.push_back(std::wstring(text.begin(), text.end()));
    }
    std::sort(sent.begin(), sent.end());
    EXPECT_TRUE(texts == sent) << "every text kept once";
    EXPECT_EQ(L"last", kept.back().text);
    EXPECT_EQ(0u, inbox.Exit());
}

// ---- replies ---------------------------------------------------------------------------
// The inbox answers a direct text at the address it came from, on the
// policy's port, where the tests' stand-in receiver (scrivlet-test-relay, a
// program of its own as another computer's inbox is) listens when the test
// says so. One Wine binds a port once, even on two loopback addresses (and
// shows every loopback source as 127.0.0.1): the inbox listens on 4491, and
// the policy then names the relay's port, which a reply reads when it is
// sent, as the plug-in does.

const WORD RELAY_PORT = 14491;
const wchar_t RELAY_ON_ITS_PORT[] = L"--port 14491";

std::string ThisUser()
{
    wchar_t name[257] = L"";
    DWORD length = 257;
    EXPECT_TRUE(GetUserNameW(name, &length));
    return EncodeUtf8(name);
}

std::wstring AccessibleName(HWND control)
{
    std::wstring said;
    if (FAILED(CoInitialize(NULL)))
        return said;
    IAccessible* accessible = NULL;
    if (AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                   reinterpret_cast<void**>(&accessible)) == S_OK) {
        VARIANT self;
        VariantInit(&self);
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = NULL;
        if (accessible->get_accName(self, &name) == S_OK && name)
            said = name;
        SysFreeString(name);
        accessible->Release();
    }
    CoUninitialize();
    return said;
}

class Replies : public DirectProgram {
protected:
    void SetUp() override
    {
        DirectProgram::SetUp();
        ASSERT_TRUE(inbox.Open()) << inbox.Output();
        ASSERT_EQ(0, WriteRegistryDword(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, DIRECT_PORT_VALUE, RELAY_PORT));
        peer.reset(new UdpPeer(LOOPBACK));
        ASSERT_TRUE(peer->Ready());
    }

    HWND ReplyText() const { return inbox.Control(IDC_REPLY_TEXT); }

    // A direct text from PC-12\anna at 127.0.0.1, kept and listed as the
    // newest; the list follows the newest, so it is the one selected.
    void ReceiveText(const char* text, DWORD number, int listed)
    {
        const MessageId id = NumberedId(number);
        std::vector<BYTE> bytes;
        ASSERT_TRUE(SendUntilReceipt(*peer, LOOPBACK, DIRECT_PORT, DirectTextDatagram(id, "PC-12", "anna", text), id,
                                     RECEIPT_BOUND_MS, &bytes));
        ASSERT_TRUE(inbox.WaitForCount(listed));
        ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(inbox.Control(IDC_REPLY)) != FALSE; }));
    }

    // Reply, as the button does: the box opens with the focus in its text.
    bool OpenReply() const
    {
        inbox.Press(IDC_REPLY);
        return WaitUntil([&] { return IsWindowVisible(ReplyText()) && inbox.Focused() == ReplyText(); });
    }

    // Puts `text` in the reply box as a paste does, in place of what it held
    // (the system carries the text of EM_REPLACESEL to the other process).
    bool Type(const std::wstring& text) const
    {
        DWORD_PTR result = 0;
        return SendMessageTimeoutW(ReplyText(), EM_SETSEL, 0, -1, SMTO_ABORTIFHUNG, REMOTE_SEND_BOUND_MS, &result)
            && SendMessageTimeoutW(ReplyText(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()),
                                   SMTO_ABORTIFHUNG, REMOTE_SEND_BOUND_MS, &result)
            && WaitUntil([&] { return RemoteText(ReplyText()) == text; });
    }

    // Enter in the reply's text: the box closes once the reply is on its way.
    bool PressEnterToSend() const
    {
        PostMessageW(ReplyText(), WM_KEYDOWN, VK_RETURN, 0);
        return WaitUntil([&] { return !IsWindowVisible(ReplyText()); });
    }

    bool WaitForFrom(int index, const std::wstring& from) const
    {
        return WaitUntil([&] { return inbox.Item(index, 2) == from; });
    }

    Inbox inbox;
    std::unique_ptr<UdpPeer> peer;
};

TEST_F(Replies, AReplyArrivesByteExactWithItsReceiptAndIsKeptAsSent)
{
    TestRelay relay;
    ASSERT_TRUE(relay.Start(RELAY_ON_ITS_PORT)) << relay.Output();
    ReceiveText("Lunch at noon?", 300, 1);
    ASSERT_TRUE(OpenReply());
    EXPECT_EQ(L"Your re&ply to PC-12\\anna (127.0.0.1)", RemoteText(inbox.Control(IDC_REPLY_LABEL)));
    // A screen reader names the reply's text by its label, Send by its caption.
    EXPECT_EQ(L"Your reply to PC-12\\anna (127.0.0.1)", AccessibleName(ReplyText()));
    EXPECT_EQ(L"Send", AccessibleName(inbox.Control(IDC_REPLY_SEND)));
    EXPECT_EQ(L"414 bytes left", RemoteText(inbox.Control(IDC_REPLY_COUNT)));
    EXPECT_FALSE(IsWindowEnabled(inbox.Control(IDC_REPLY_SEND))) << "nothing to send yet";

    const std::wstring reply = L"Gern, um 12 \x20AC\r\nbis gleich \xD83D\xDE00";
    const std::string utf8 = EncodeUtf8(reply);
    ASSERT_TRUE(Type(reply));
    EXPECT_TRUE(WaitUntil([&] {
        return RemoteText(inbox.Control(IDC_REPLY_COUNT)) == std::to_wstring(414 - utf8.size()) + L" bytes left";
    })) << RemoteText(inbox.Control(IDC_REPLY_COUNT)).c_str();
    ASSERT_TRUE(PressEnterToSend()) << inbox.Status().c_str();

    // Listed at once, then marked received.
    ASSERT_TRUE(inbox.WaitForCount(2)) << inbox.Status().c_str();
    EXPECT_TRUE(WaitForFrom(0, L"to PC-12, received")) << inbox.Item(0, 2).c_str();
    EXPECT_EQ(L"Gern, um 12 \x20AC", inbox.Item(0));
    EXPECT_EQ(L"PC-12\\anna (unsigned)", inbox.Item(1, 2));
    // The reply has an icon of its own beside it; the text it answers, the inbox's.
    EXPECT_EQ(LIST_ICON_REPLY, RemoteItemImage(inbox.List(), 0));
    EXPECT_EQ(LIST_ICON_RECEIVED, RemoteItemImage(inbox.List(), 1));
    EXPECT_TRUE(WaitUntil([&] { return inbox.Heading() == L"Te&xt to PC-12\\anna (127.0.0.1)"; }))
        << inbox.Heading().c_str();
    EXPECT_FALSE(IsWindowEnabled(inbox.Control(IDC_REPLY))) << "a reply of ours is not answered";
    relay.Stop();

    const std::vector<RelayedText> texts = relay.Texts();
    ASSERT_EQ(1u, texts.size()) << relay.Output();
    EXPECT_EQ("kept", texts[0].fate);
    EXPECT_EQ(HexOf(ThisComputer()), texts[0].computer);
    EXPECT_EQ(HexOf(ThisUser()), texts[0].user);
    // The mailslot datagram after the tick count: code page 65001, then the text exactly.
    EXPECT_EQ(HexOf(std::string("\xE9\xFD\x00\x00", 4) + utf8), texts[0].message.substr(8));
    EXPECT_EQ(1u, relay.Count("receipt " + texts[0].id + " sent")) << relay.Output();

    const std::vector<InboxRecord> kept = HistoryRecords();
    ASSERT_EQ(2u, kept.size());
    EXPECT_FALSE(kept[0].outgoing);
    EXPECT_TRUE(kept[1].outgoing);
    EXPECT_EQ(reply, kept[1].text);
    EXPECT_EQ(ORIGIN_DIRECT, kept[1].origin);
    EXPECT_EQ(L"PC-12", kept[1].senderComputer);
    EXPECT_EQ(L"127.0.0.1", kept[1].senderAddress);
    EXPECT_EQ(REPLY_RECEIVED, kept[1].outcome);
    EXPECT_EQ(static_cast<DWORD>(8 + utf8.size()), kept[1].size);
    EXPECT_EQ(0u, inbox.Exit());
}

TEST_F(Replies, AReplyNobodyAnswersIsMarkedSoAndSentAgainOnceAReceiverListens)
{
    ReceiveText("Are you there?", 310, 1);
    ASSERT_TRUE(OpenReply());
    ASSERT_TRUE(Type(L"Yes"));
    ASSERT_TRUE(PressEnterToSend()) << inbox.Status().c_str();
    ASSERT_TRUE(inbox.WaitForCount(2)) << inbox.Status().c_str();
    // Four tries, 2.75 s, then it says so.
    EXPECT_TRUE(WaitForFrom(0, L"no answer from PC-12")) << inbox.Item(0, 2).c_str();
    std::vector<InboxRecord> kept = HistoryRecords();
    ASSERT_EQ(2u, kept.size());
    EXPECT_EQ(REPLY_NO_ANSWER, kept[1].outcome);

    TestRelay relay;
    ASSERT_TRUE(relay.Start(RELAY_ON_ITS_PORT)) << relay.Output();
    // Send again, as the list's menu does, for the reply selected.
    PostMessageW(inbox.window, WM_COMMAND, ID_SEND_AGAIN, 0);
    EXPECT_TRUE(WaitForFrom(0, L"to PC-12, received")) << inbox.Item(0, 2).c_str();
    relay.Stop();
    const std::vector<RelayedText> texts = relay.Texts();
    ASSERT_EQ(1u, texts.size()) << relay.Output();
    EXPECT_EQ(HexOf("Yes"), texts[0].message.substr(16));

    EXPECT_EQ(2, inbox.Count()) << "sent again as the same record";
    kept = HistoryRecords();
    ASSERT_EQ(2u, kept.size());
    EXPECT_EQ(REPLY_RECEIVED, kept[1].outcome);
    EXPECT_EQ(0u, inbox.Exit());
}

// A text through the mailslot names nobody to answer. A reply is as long as
// the plug-in lets a selection be: one byte more cannot be sent, Enter
// included; the first text that fits is the only one that goes.
TEST_F(Replies, OnlyADirectTextCanBeAnsweredAndNotWithOneByteTooMany)
{
    TestRelay relay;
    ASSERT_TRUE(relay.Start(RELAY_ON_ITS_PORT)) << relay.Output();
    ASSERT_TRUE(WriteDatagram(TEXT_SLOT, TextDatagram(GetTickCount(), 65001, "by mailslot")));
    ASSERT_TRUE(inbox.WaitForCount(1));
    EXPECT_FALSE(IsWindowEnabled(inbox.Control(IDC_REPLY)));
    ReceiveText("direct", 320, 2);
    ASSERT_TRUE(RemoteSelectItem(inbox.List(), 1));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowEnabled(inbox.Control(IDC_REPLY)); }));
    ASSERT_TRUE(RemoteSelectItem(inbox.List(), 0));
    ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(inbox.Control(IDC_REPLY)) != FALSE; }));
    ASSERT_TRUE(OpenReply());

    const std::wstring tooLong = std::wstring(412, L'x') + L"\x20AC";  // 415 bytes
    const std::wstring fits = std::wstring(411, L'y') + L"\x20AC";     // 414 bytes
    ASSERT_TRUE(Type(tooLong));
    EXPECT_TRUE(WaitUntil([&] { return RemoteText(inbox.Control(IDC_REPLY_COUNT)) == L"1 byte too many"; }))
        << RemoteText(inbox.Control(IDC_REPLY_COUNT)).c_str();
    EXPECT_FALSE(IsWindowEnabled(inbox.Control(IDC_REPLY_SEND)));
    PostMessageW(ReplyText(), WM_KEYDOWN, VK_RETURN, 0);
    inbox.Press(IDC_REPLY_SEND);
    ASSERT_TRUE(Type(fits));
    EXPECT_TRUE(WaitUntil([&] { return RemoteText(inbox.Control(IDC_REPLY_COUNT)) == L"0 bytes left"; }))
        << RemoteText(inbox.Control(IDC_REPLY_COUNT)).c_str();
    EXPECT_TRUE(IsWindowEnabled(inbox.Control(IDC_REPLY_SEND)));
    ASSERT_TRUE(PressEnterToSend()) << inbox.Status().c_str();
    ASSERT_TRUE(inbox.WaitForCount(3));
    EXPECT_TRUE(WaitForFrom(0, L"to PC-12, received")) << inbox.Item(0, 2).c_str();
    relay.Stop();
    const std::vector<RelayedText> texts = relay.Texts();
    ASSERT_EQ(1u, texts.size()) << relay.Output();
    EXPECT_EQ(HexOf(EncodeUtf8(fits)), texts[0].message.substr(16));
    EXPECT_EQ(3u, HistoryRecords().size());
    EXPECT_EQ(0u, inbox.Exit());
}

// From the keyboard: Ctrl+R opens the box, Shift+Enter starts a new line,
// Enter sends.
TEST_F(Replies, CtrlROpensTheBoxShiftEnterBreaksTheLineAndEnterSends)
{
    const DWORD KEY_BOUND_MS = 15000;
    TestRelay relay;
    ASSERT_TRUE(relay.Start(RELAY_ON_ITS_PORT)) << relay.Output();
    ReceiveText("hello", 340, 1);
    ASSERT_TRUE(inbox.InFront());
    ASSERT_TRUE(PressKeys({VK_CONTROL, 'R'}));
    ASSERT_TRUE(WaitUntil([&] { return inbox.Focused() == ReplyText(); }, KEY_BOUND_MS));
    ASSERT_TRUE(PressKeys({'A'}));
    ASSERT_TRUE(PressKeys({VK_SHIFT, VK_RETURN}));
    ASSERT_TRUE(PressKeys({'B'}));
    ASSERT_TRUE(WaitUntil([&] { return RemoteText(ReplyText()) == L"a\r\nb"; }, KEY_BOUND_MS))
        << RemoteText(ReplyText()).c_str();
    ASSERT_TRUE(PressKeys({VK_RETURN}));
    ASSERT_TRUE(inbox.WaitForCount(2));
    EXPECT_TRUE(WaitForFrom(0, L"to PC-12, received")) << inbox.Item(0, 2).c_str();
    relay.Stop();
    const std::vector<RelayedText> texts = relay.Texts();
    ASSERT_EQ(1u, texts.size()) << relay.Output();
    EXPECT_EQ(HexOf("a\r\nb"), texts[0].message.substr(16));
    EXPECT_EQ(0u, inbox.Exit());
}

// A screen reader hears of the bytes left when they matter, wherever the
// focus is: the count's accessible object is named by the count, and the
// inbox raises the live-region event for it when the room runs short (the
// last tenth, 41 bytes), when the text goes over the limit and when it comes
// back within it; not at every change, nor when the room grows again. The
// events come to a hook of this thread, out of the inbox's process, posted as
// the inbox raises them: once the text is changed, they are here to be pumped.
UINT g_liveRegionChanges = 0;
HWND g_countControl = NULL;

void CALLBACK HearLiveRegion(HWINEVENTHOOK, DWORD event, HWND control, LONG object, LONG child, DWORD, DWORD)
{
    if (event == EVENT_OBJECT_LIVEREGIONCHANGED && control == g_countControl && object == OBJID_CLIENT
        && child == CHILDID_SELF)
        ++g_liveRegionChanges;
}

TEST_F(Replies, TheBytesLeftAreToldToAScreenReaderWhenTheyRunShortAndAtTheLimit)
{
    ReceiveText("How long may it be?", 350, 1);
    ASSERT_TRUE(OpenReply());
    g_countControl = inbox.Control(IDC_REPLY_COUNT);
    g_liveRegionChanges = 0;
    DWORD inboxProcess = 0;
    GetWindowThreadProcessId(inbox.window, &inboxProcess);
    MSG message;
    PeekMessageW(&message, NULL, 0, 0, PM_NOREMOVE);
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_LIVEREGIONCHANGED, EVENT_OBJECT_LIVEREGIONCHANGED, NULL,
                                         HearLiveRegion, inboxProcess, 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(static_cast<HWINEVENTHOOK>(NULL), hook);

    struct Step {
        size_t bytes;
        const wchar_t* count;
        bool told;
    };
    const Step steps[] = {
        {10, L"404 bytes left", false},
        {372, L"42 bytes left", false},
        {373, L"41 bytes left", true},   // into the last tenth
        {380, L"34 bytes left", false},
        {415, L"1 byte too many", true}, // over the limit
        {416, L"2 bytes too many", false},
        {414, L"0 bytes left", true},    // back within it
        {20, L"394 bytes left", false},  // more room is no news
        {420, L"6 bytes too many", true},
        {0, L"414 bytes left", true},
    };
    UINT told = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.count);
        ASSERT_TRUE(Type(std::wstring(step.bytes, L'x')));
        ASSERT_EQ(step.count, RemoteText(g_countControl));
        told += step.told ? 1 : 0;
        EXPECT_TRUE(PumpMessagesUntil([&] { return g_liveRegionChanges >= told; }, NULL, REMOTE_SEND_BOUND_MS));
        EXPECT_EQ(told, g_liveRegionChanges);
        if (step.told) {
            EXPECT_EQ(step.count, AccessibleName(g_countControl)) << "what a screen reader reads out";
        }
    }
    UnhookWinEvent(hook);
    EXPECT_EQ(0u, inbox.Exit());
}

// Esc closes the box, whatever was written in it, and leaves the focus in the list.
TEST_F(Replies, EscClosesTheReplyBoxWithoutSending)
{
    ReceiveText("hello", 330, 1);
    ASSERT_TRUE(OpenReply());
    ASSERT_TRUE(Type(L"not sent"));
    PostMessageW(ReplyText(), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(ReplyText()) && inbox.Focused() == inbox.List(); }));
    EXPECT_EQ(1, inbox.Count());
    EXPECT_EQ(0u, inbox.Exit());
}

// ---- the port held, and scrivlet-listen ---------------------------------------------

TEST_F(DirectProgram, WithThePortHeldTheInboxSaysSoServesTheMailslotAndTakesThePortOnceFree)
{
    SOCKET holder = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(INVALID_SOCKET, holder);
    SOCKADDR_IN any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(DIRECT_PORT);
    ASSERT_EQ(0, bind(holder, reinterpret_cast<const SOCKADDR*>(&any), sizeof any)) << WSAGetLastError();
    // Not handed down to the inbox, which could otherwise never take the port once it is let go here.
    ASSERT_TRUE(SetHandleInformation(reinterpret_cast<HANDLE>(holder), HANDLE_FLAG_INHERIT, 0)) << GetLastError();

    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    EXPECT_TRUE(WaitUntil([&] { return inbox.Status().find(L"direct texts (UDP) are not received: ") != std::wstring::npos; }))
        << inbox.Status().c_str();
    // In the system's own words where it has them; its number always.
    EXPECT_NE(std::wstring::npos, inbox.Status().find(L"error 10048")) << inbox.Status().c_str();
    ASSERT_TRUE(WriteDatagram(TEXT_SLOT, TextDatagram(GetTickCount(), 65001, "still here")));
    ASSERT_TRUE(inbox.WaitForCount(1));
    EXPECT_EQ(L"still here", inbox.Item(0));

    // Let go, the port is the inbox's.
    closesocket(holder);
    UdpPeer sender;
    ASSERT_TRUE(sender.Ready());
    const MessageId id = NumberedId(80);
    std::vector<BYTE> bytes;
    ASSERT_TRUE(SendUntilReceipt(sender, LOOPBACK, DIRECT_PORT, DirectTextDatagram(id, "PC-12", "anna", "direct now"), id,
                                 RECEIPT_BOUND_MS, &bytes)) << inbox.Status().c_str();
    ASSERT_TRUE(inbox.WaitForCount(2));
    EXPECT_EQ(L"direct now", inbox.Item(0));
    EXPECT_TRUE(WaitUntil([&] { return inbox.Status().find(L"are not received") == std::wstring::npos; }))
        << inbox.Status().c_str();
    EXPECT_EQ(0u, inbox.Exit());
}

// scrivlet-listen serves the mailslot and the port: the inbox started beside
// it shows no box, says where the texts go and leaves the port alone, so that
// one program receives them all; once scrivlet-listen ends, the inbox takes
// both over.
TEST_F(DirectProgram, BesideListenTheInboxWaitsAndTakesTheMailslotAndThePortOverWhenItEnds)
{
    ChildProcess listen(L"scrivlet-listen.exe");
    ASSERT_TRUE(listen.Start(L"--count 1 --timeout 120"));
    ASSERT_TRUE(listen.WaitUntilMailslotServed(TEXT_SLOT)) << listen.Output();

    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    EXPECT_TRUE(WaitUntil([&] {
        return inbox.Status().find(L"Texts to this computer are received elsewhere") == 0;
    })) << inbox.Status().c_str();
    EXPECT_EQ(NULL, FindDialogOfProcess(inbox.window));
    EXPECT_EQ(std::wstring::npos, inbox.Status().find(L"direct texts (UDP) are not received")) << inbox.Status().c_str();

    // scrivlet-listen's text, and its end.
    ASSERT_TRUE(WriteDatagram(TEXT_SLOT, TextDatagram(GetTickCount(), 65001, "for listen")));
    EXPECT_EQ(0u, listen.WaitForExit()) << listen.Output();
    EXPECT_NE(std::string::npos, listen.Output().find("  for listen\r\n")) << listen.Output();

    EXPECT_TRUE(WaitUntil([&] { return inbox.Status().find(L"received elsewhere") == std::wstring::npos; }))
        << inbox.Status().c_str();
    ASSERT_TRUE(WriteDatagram(TEXT_SLOT, TextDatagram(GetTickCount(), 65001, "by mailslot")));
    UdpPeer sender;
    ASSERT_TRUE(sender.Ready());
    const MessageId id = NumberedId(90);
    std::vector<BYTE> bytes;
    ASSERT_TRUE(SendUntilReceipt(sender, LOOPBACK, DIRECT_PORT, DirectTextDatagram(id, "PC-12", "anna", "by port"), id,
                                 RECEIPT_BOUND_MS, &bytes));
    ASSERT_TRUE(inbox.WaitForCount(2));
    std::vector<std::wstring> texts = {inbox.Item(0), inbox.Item(1)};
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ((std::vector<std::wstring>{L"by mailslot", L"by port"}), texts);
    EXPECT_EQ(2u, HistoryRecords().size());
    EXPECT_EQ(std::wstring::npos, inbox.Status().find(L"are not received")) << inbox.Status().c_str();
    EXPECT_EQ(0u, inbox.Exit());
}

// ---- probes and answers ------------------------------------------------------------------

std::vector<BYTE> ProbeDatagram(const MessageId& id, const char* computer = "ASKING")
{
    std::vector<BYTE> bytes(DIRECT_PROBE_SIZE);
    bytes.resize(BuildDirectProbe(id, computer, bytes.data(), static_cast<DWORD>(bytes.size())));
    return bytes;
}

bool IsAnswerFor(const std::vector<BYTE>& bytes, const MessageId& id, DirectAnswer* answer)
{
    return ParseDirectAnswer(bytes.data(), static_cast<DWORD>(bytes.size()), answer) == DIRECT_WELL_FORMED
        && SameMessageId(answer->id, id);
}

// What came back to a peer until the answer to `id`, sending the probe again
// while none came (the receiver may still be starting).
struct Heard {
    bool answered;
    std::vector<BYTE> answer;
    int otherAnswers;   // answers to other probes heard meanwhile
};

Heard AskUntilAnswered(const UdpPeer& peer, const char* address, WORD port, const MessageId& id)
{
    Heard heard = {false, {}, 0};
    const std::vector<BYTE> probe = ProbeDatagram(id);
    const ULONGLONG start = GetTickCount64();
    while (!heard.answered && GetTickCount64() - start < RECEIPT_BOUND_MS) {
        if (!peer.SendTo(address, port, probe))
            break;
        std::vector<BYTE> bytes;
        while (!heard.answered && peer.Receive(500, &bytes)) {
            DirectAnswer answer;
            if (IsAnswerFor(bytes, id, &answer)) {
                heard.answered = true;
                heard.answer = bytes;
            } else if (ParseDirectAnswer(bytes.data(), static_cast<DWORD>(bytes.size()), &answer) == DIRECT_WELL_FORMED) {
                ++heard.otherAnswers;
            }
        }
    }
    return heard;
}

// Sends a probe and then a text until the text's receipt comes: the receiver
// takes datagrams in order, so by then it has seen the probe before it. True
// in `*answered` when any answer came back meanwhile.
bool ProbeThenTextUntilReceipt(const UdpPeer& peer, const char* address, WORD port, DWORD number, bool* answered)
{
    *answered = false;
    const MessageId probeId = NumberedId(number);
    const MessageId textId = NumberedId(number + 1);
    const std::vector<BYTE> probe = ProbeDatagram(probeId);
    const std::vector<BYTE> text = DirectTextDatagram(textId, "PC-12", "anna", "after a probe");
    const ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < RECEIPT_BOUND_MS) {
        if (!peer.SendTo(address, port, probe) || !peer.SendTo(address, port, text))
            return false;
        std::vector<BYTE> bytes;
        while (peer.Receive(500, &bytes)) {
            DirectAnswer answer;
            if (ParseDirectAnswer(bytes.data(), static_cast<DWORD>(bytes.size()), &answer) == DIRECT_WELL_FORMED)
                *answered = true;
            DirectReceipt receipt;
            if (IsReceiptFor(bytes, textId, &receipt)) {
                while (peer.Pending() && peer.Receive(0, &bytes))
                    if (ParseDirectAnswer(bytes.data(), static_cast<DWORD>(bytes.size()), &answer) == DIRECT_WELL_FORMED)
                        *answered = true;
                return true;
            }
        }
    }
    return false;
}

// The history held by another program (its write lock taken): a direct text
// is listed as not yet recorded and answered by no receipt, nor is its
// repeat, while it is only in memory; once it is written its receipt goes out
// unasked, a repeat is answered again, and it is kept once.
TEST_F(DirectProgram, ATextIsAnsweredOnlyOnceTheHistoryHasWrittenIt)
{
    const DWORD NO_RECEIPT_MS = 1500;
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    UdpPeer sender;
    UdpPeer asking;
    ASSERT_TRUE(sender.Ready() && asking.Ready());
    std::vector<BYTE> bytes;
    const MessageId before = NumberedId(70);
    ASSERT_TRUE(SendUntilReceipt(sender, LOOPBACK, DIRECT_PORT, DirectTextDatagram(before, "PC-12", "anna", "before"),
                                 before, RECEIPT_BOUND_MS, &bytes));
    ASSERT_TRUE(inbox.WaitForCount(1));

    HeldHistory holder(StoredHistoryPath());
    ASSERT_TRUE(holder.Held());
    const MessageId id = NumberedId(71);
    const std::vector<BYTE> datagram = DirectTextDatagram(id, "PC-12", "anna", "while held");
    ASSERT_TRUE(sender.SendTo(LOOPBACK, DIRECT_PORT, datagram));
    ASSERT_TRUE(inbox.WaitForCount(2));
    EXPECT_NE(std::wstring::npos, inbox.Item(0, 0).find(L"not yet in the history")) << inbox.Item(0, 0).c_str();
    // Its repeat, as the sender tries again, then a probe from elsewhere: the
    // inbox takes them in order, so once the probe is answered the repeat was
    // handled, and a receipt for it would follow at once.
    ASSERT_TRUE(sender.SendTo(LOOPBACK, DIRECT_PORT, datagram));
    ASSERT_TRUE(AskUntilAnswered(asking, LOOPBACK, DIRECT_PORT, NumberedId(72)).answered);
    EXPECT_FALSE(sender.Receive(NO_RECEIPT_MS, &bytes)) << "no receipt while the text is only in memory";
    EXPECT_EQ(1u, HistoryRecords().size());

    holder.LetGo();
    ASSERT_TRUE(sender.Receive(RECEIPT_BOUND_MS, &bytes)) << "answered once written, without another try";
    DirectReceipt receipt;
    EXPECT_TRUE(IsReceiptFor(bytes, id, &receipt));
    std::vector<InboxRecord> kept = HistoryRecords();
    ASSERT_EQ(2u, kept.size()) << "on the disk when the receipt came";
    EXPECT_EQ(L"while held", kept[1].text);

    ASSERT_TRUE(sender.SendTo(LOOPBACK, DIRECT_PORT, datagram));
    ASSERT_TRUE(sender.Receive(RECEIPT_BOUND_MS, &bytes)) << "a repeat of a text written is answered";
    EXPECT_TRUE(IsReceiptFor(bytes, id, &receipt));
    EXPECT_TRUE(WaitUntil([&] { return inbox.Item(0, 0).find(L"not yet") == std::wstring::npos; }))
        << inbox.Item(0, 0).c_str();
    EXPECT_EQ(L"while held", inbox.Item(0));
    EXPECT_EQ(2u, HistoryRecords().size()) << "kept once";
    EXPECT_EQ(0u, inbox.Exit());
}

// A text deleted while it waited to be written was never on the disk: it
// gets no receipt, nor does its repeat, which is not kept again either.
TEST_F(DirectProgram, ATextDeletedWhileItWaitedIsNeverAnswered)
{
    const DWORD NO_RECEIPT_MS = 1500;
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    UdpPeer sender;
    UdpPeer asking;
    ASSERT_TRUE(sender.Ready() && asking.Ready());
    const std::vector<BYTE> datagram = DirectTextDatagram(NumberedId(81), "PC-12", "anna", "deleted while held");
    {
        HeldHistory holder(StoredHistoryPath());
        ASSERT_TRUE(holder.Held());
        ASSERT_TRUE(sender.SendTo(LOOPBACK, DIRECT_PORT, datagram));
        ASSERT_TRUE(inbox.WaitForCount(1));
        ASSERT_TRUE(RemoteSelectItem(inbox.List(), 0));
        inbox.Press(IDC_DELETE);
        ASSERT_TRUE(inbox.WaitForCount(0));
        // Deleted from what waits before the history can be written again.
        EXPECT_TRUE(WaitUntil([&] { return inbox.Status().find(L"not yet") == std::wstring::npos; }))
            << inbox.Status().c_str();
    }
    // Its repeat, then a probe from elsewhere: the inbox takes them in order,
    // so once the probe is answered the repeat was handled.
    ASSERT_TRUE(sender.SendTo(LOOPBACK, DIRECT_PORT, datagram));
    ASSERT_TRUE(AskUntilAnswered(asking, LOOPBACK, DIRECT_PORT, NumberedId(82)).answered);
    std::vector<BYTE> bytes;
    EXPECT_FALSE(sender.Receive(NO_RECEIPT_MS, &bytes)) << "no receipt for a text that is not on the disk";
    EXPECT_TRUE(HistoryRecords().empty());
    EXPECT_EQ(0u, inbox.Exit());
}

// A text that still waits when the session ends is written at the end, with
// the port's thread stopped already: its receipt goes out all the same.
TEST_F(DirectProgram, ATextWaitingWhenTheSessionEndsIsAnsweredOnceWrittenThen)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    UdpPeer sender;
    ASSERT_TRUE(sender.Ready());
    const MessageId id = NumberedId(91);
    HeldHistory holder(StoredHistoryPath());
    ASSERT_TRUE(holder.Held());
    ASSERT_TRUE(sender.SendTo(LOOPBACK, DIRECT_PORT, DirectTextDatagram(id, "PC-12", "anna", "at the end")));
    ASSERT_TRUE(inbox.WaitForCount(1));
    // Let go just before the end, so that the end writes it: the keeper tries again only every 2 seconds.
    holder.LetGo();
    DWORD_PTR result = 0;
    ASSERT_TRUE(SendMessageTimeoutW(inbox.window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                    RECEIPT_BOUND_MS, &result));
    std::vector<BYTE> bytes;
    ASSERT_TRUE(sender.Receive(RECEIPT_BOUND_MS, &bytes)) << "answered once written at the end";
    DirectReceipt receipt;
    EXPECT_TRUE(IsReceiptFor(bytes, id, &receipt));
    std::vector<InboxRecord> kept = HistoryRecords();
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(L"at the end", kept[0].text);
    EXPECT_EQ(0u, inbox.Exit());
}

TEST_F(DirectProgram, AProbeIsAnsweredWithThisComputersNameAndAMalformedOneIsNot)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    UdpPeer peer;
    ASSERT_TRUE(peer.Ready());

    const MessageId id = NumberedId(40);
    const Heard first = AskUntilAnswered(peer, LOOPBACK, DIRECT_PORT, id);
    ASSERT_TRUE(first.answered);
    DirectAnswer answer;
    ASSERT_TRUE(IsAnswerFor(first.answer, id, &answer));
    EXPECT_EQ(ThisComputer(), std::string(answer.computer.bytes, answer.computer.length));
    EXPECT_EQ(DIRECT_HEADER_SIZE + 1 + answer.computer.length, first.answer.size());
    EXPECT_LE(first.answer.size(), static_cast<size_t>(DIRECT_PROBE_SIZE));
    std::vector<BYTE> bytes;
    while (peer.Pending() && peer.Receive(0, &bytes)) {
    }

    // Each malformed probe has an id of its own; only the well-formed one after them is answered.
    const std::vector<BYTE> whole = ProbeDatagram(NumberedId(41));
    std::vector<BYTE> shorter(whole.begin(), whole.end() - 1);
    std::vector<BYTE> longer = ProbeDatagram(NumberedId(42));
    longer.push_back(0);
    std::vector<BYTE> padded = ProbeDatagram(NumberedId(43));
    padded.back() = 1;
    std::vector<BYTE> headerOnly = ProbeDatagram(NumberedId(44));
    headerOnly.resize(DIRECT_HEADER_SIZE);
    std::vector<BYTE> badName = ProbeDatagram(NumberedId(45), "PC");
    badName[DIRECT_HEADER_SIZE + 1] = 0xFF;
    for (const std::vector<BYTE>* malformed : {&shorter, &longer, &padded, &headerOnly, &badName})
        ASSERT_TRUE(peer.SendTo(LOOPBACK, DIRECT_PORT, *malformed));
    const Heard after = AskUntilAnswered(peer, LOOPBACK, DIRECT_PORT, NumberedId(46));
    EXPECT_TRUE(after.answered);
    EXPECT_EQ(0, after.otherAnswers);
    EXPECT_EQ(0, inbox.Count()) << "a probe is not a text";
    EXPECT_EQ(0u, inbox.Exit());
}

TEST_F(DirectProgram, WithAnsweringOffByPolicyAProbeGetsNoAnswerAndTextsStillTheirReceipts)
{
    ASSERT_EQ(0, WriteRegistryDword(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, ANSWER_VALUE, 0));
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    UdpPeer peer;
    ASSERT_TRUE(peer.Ready());
    bool answered = true;
    ASSERT_TRUE(ProbeThenTextUntilReceipt(peer, LOOPBACK, DIRECT_PORT, 60, &answered));
    EXPECT_FALSE(answered);
    EXPECT_EQ(0u, inbox.Exit());
}

// A datagram to a broadcast address reaches every receiver of a network, and
// its source may be forged: a text sent so is kept but not answered, while a
// probe sent so is answered (after a random delay within ANSWER_SPREAD_MS).
TEST_F(DirectProgram, ATextToABroadcastAddressIsKeptWithoutAReceiptWhileAProbeToItIsAnswered)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    UdpPeer peer;
    ASSERT_TRUE(peer.Ready());
    ASSERT_TRUE(AskUntilAnswered(peer, LOOPBACK, DIRECT_PORT, NumberedId(80)).answered);

    const MessageId toAll = NumberedId(81);
    bool receiptForAll = false;
    auto look = [&](const std::vector<BYTE>& bytes) {
        DirectReceipt receipt;
        receiptForAll = receiptForAll || IsReceiptFor(bytes, toAll, &receipt);
    };
    ASSERT_TRUE(peer.SendTo(LOOPBACK_BROADCAST, DIRECT_PORT, DirectTextDatagram(toAll, "PC-12", "anna", "to all")));

    const MessageId probe = NumberedId(82);
    bool answered = false;
    std::vector<BYTE> bytes;
    for (const ULONGLONG start = GetTickCount64(); !answered && GetTickCount64() - start < RECEIPT_BOUND_MS;) {
        ASSERT_TRUE(peer.SendTo(LOOPBACK_BROADCAST, DIRECT_PORT, ProbeDatagram(probe)));
        while (!answered && peer.Receive(ANSWER_SPREAD_MS + 1000, &bytes)) {
            DirectAnswer answer;
            answered = IsAnswerFor(bytes, probe, &answer);
            look(bytes);
        }
    }
    EXPECT_TRUE(answered);

    // A text to this computer's own address: the inbox takes datagrams in
    // order, so by its receipt the one to all has been kept and not answered.
    const MessageId direct = NumberedId(83);
    ASSERT_TRUE(peer.SendTo(LOOPBACK, DIRECT_PORT, DirectTextDatagram(direct, "PC-12", "anna", "to this computer")));
    bool receipted = false;
    while (!receipted && peer.Receive(RECEIPT_BOUND_MS, &bytes)) {
        DirectReceipt receipt;
        receipted = IsReceiptFor(bytes, direct, &receipt);
        look(bytes);
    }
    ASSERT_TRUE(receipted);
    while (peer.Pending() && peer.Receive(0, &bytes))
        look(bytes);
    EXPECT_FALSE(receiptForAll);
    ASSERT_TRUE(inbox.WaitForCount(2));
    const std::vector<InboxRecord> kept = HistoryRecords();
    ASSERT_EQ(2u, kept.size());
    EXPECT_EQ(L"to all", kept[0].text);
    EXPECT_EQ(L"to this computer", kept[1].text);
    EXPECT_EQ(0u, inbox.Exit());
}

// Answers and receipts have budgets of their own: a flood of probes from one
// address leaves a text from it its receipt, at its first try. (Within the
// socket's receive buffer, so that no datagram is lost on the way.)
TEST_F(DirectProgram, AFloodOfProbesLeavesTextsTheirReceipts)
{
    const int flood = 150;
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    UdpPeer peer;
    ASSERT_TRUE(peer.Ready());
    ASSERT_TRUE(AskUntilAnswered(peer, LOOPBACK, DIRECT_PORT, NumberedId(90)).answered);

    for (int i = 0; i < flood; ++i)
        ASSERT_TRUE(peer.SendTo(LOOPBACK, DIRECT_PORT, ProbeDatagram(NumberedId(300000 + static_cast<DWORD>(i)))));
    const MessageId id = NumberedId(91);
    ASSERT_TRUE(peer.SendTo(LOOPBACK, DIRECT_PORT, DirectTextDatagram(id, "PC-12", "anna", "after the probes")));
    int answers = 0;
    bool receipted = false;
    std::vector<BYTE> bytes;
    while (!receipted && peer.Receive(RECEIPT_BOUND_MS, &bytes)) {
        DirectReceipt receipt;
        DirectAnswer answer;
        receipted = IsReceiptFor(bytes, id, &receipt);
        if (ParseDirectAnswer(bytes.data(), static_cast<DWORD>(bytes.size()), &answer) == DIRECT_WELL_FORMED)
            ++answers;
    }
    EXPECT_TRUE(receipted);
    EXPECT_GE(answers, static_cast<int>(ANSWERS_PER_SOURCE.burst) - 1) << "the probes had their own budget";
    EXPECT_LT(answers, flood) << "and it ran out";
    EXPECT_EQ(0u, inbox.Exit());
}

const int PROBE_FLOOD = 600;

TEST_F(DirectProgram, AFloodOfProbesFromManyPortsIsAnsweredWithinTheRateLimits)
{
    Inbox inbox;
    ASSERT_TRUE(inbox.Open()) << inbox.Output();
    UdpPeer ready(OTHER_LOOPBACK);
    ASSERT_TRUE(ready.Ready());
    ASSERT_TRUE(AskUntilAnswered(ready, LOOPBACK, DIRECT_PORT, NumberedId(70)).answered);

    std::vector<std::unique_ptr<UdpPeer>> peers;
    for (int k = 0; k < FLOOD_SOURCES; ++k) {
        peers.emplace_back(new UdpPeer(LOOPBACK));
        ASSERT_TRUE(peers.back()->Ready());
    }
    const ULONGLONG started = GetTickCount64();
    for (int i = 0; i < PROBE_FLOOD; ++i)
        ASSERT_TRUE(peers[static_cast<size_t>(i % FLOOD_SOURCES)]->SendTo(
            LOOPBACK, DIRECT_PORT, ProbeDatagram(NumberedId(200000 + static_cast<DWORD>(i)))));
    // The inbox takes datagrams in order: once another address is answered, the flood has been seen.
    ASSERT_TRUE(AskUntilAnswered(ready, LOOPBACK, DIRECT_PORT, NumberedId(71)).answered);
    const ULONGLONG seconds = (GetTickCount64() - started) / 1000 + 1;

    int answers = 0;
    bool onlyAnswers = true;
    for (const std::unique_ptr<UdpPeer>& peer : peers) {
        std::vector<BYTE> bytes;
        while (peer->Pending() && peer->Receive(0, &bytes)) {
            DirectAnswer answer;
            onlyAnswers = onlyAnswers
                          && ParseDirectAnswer(bytes.data(), static_cast<DWORD>(bytes.size()), &answer)
                                 == DIRECT_WELL_FORMED;
            ++answers;
        }
    }
    EXPECT_TRUE(onlyAnswers);
    // One source address: its own limit holds, and it got at least its burst,
    // but for the answer `ready` got before the flood: Wine shows every
    // loopback source as 127.0.0.1, so that answer may have come from the
    // same bucket, which refills one token in a tenth of a second.
    EXPECT_GE(answers, static_cast<int>(ANSWERS_PER_SOURCE.burst) - 1);
    EXPECT_LE(static_cast<ULONGLONG>(answers), ANSWERS_PER_SOURCE.burst + ANSWERS_PER_SOURCE.perSecond * seconds)
        << seconds << " s";
    EXPECT_EQ(0u, inbox.Exit());
}

TEST_F(DirectProgram, ListenPrintsWhereEachTextCameFromAndAnswersOnItsPolicysAddressAndPort)
{
    const WORD port = 4492;
    const std::wstring address = L"127.0.0.2";
    ASSERT_EQ(0, WriteRegistryDword(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, DIRECT_PORT_VALUE, port));
    ASSERT_EQ(0, WriteRegistryValue(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, LISTEN_ADDRESS_VALUE, REG_SZ,
                                    address.c_str(), static_cast<DWORD>((address.size() + 1) * sizeof(wchar_t))));
    ChildProcess listen(L"scrivlet-listen.exe");
    ASSERT_TRUE(listen.Start(L"--count 3 --timeout 120"));
    ASSERT_TRUE(listen.WaitUntilMailslotServed(TEXT_SLOT)) << listen.Output();

    UdpPeer sender;
    ASSERT_TRUE(sender.Ready());
    // scrivlet-listen shows what arrives; it is not an inbox and answers no probe.
    bool answered = true;
    ASSERT_TRUE(ProbeThenTextUntilReceipt(sender, OTHER_LOOPBACK, port, 31, &answered)) << listen.Output();
    EXPECT_FALSE(answered);
    const MessageId id = NumberedId(30);
    std::vector<BYTE> bytes;
    ASSERT_TRUE(SendUntilReceipt(sender, OTHER_LOOPBACK, port, DirectTextDatagram(id, "PC-12", "anna", "hello direct"),
                                 id, RECEIPT_BOUND_MS, &bytes))
        << listen.Output();
    DirectReceipt receipt;
    ASSERT_TRUE(IsReceiptFor(bytes, id, &receipt));
    EXPECT_EQ(RECEIPT_KEPT_TEXT, receipt.status);
    EXPECT_EQ(ThisComputer(), std::string(receipt.computer.bytes, receipt.computer.length));
    ASSERT_TRUE(WriteDatagram(TEXT_SLOT, TextDatagram(GetTickCount(), 65001, "hello mailslot")));
    EXPECT_EQ(0u, listen.WaitForExit()) << listen.Output();

    const std::string output = listen.Output();
    EXPECT_NE(std::string::npos, output.find("12 bytes of text\r\n  hello direct\r\nfrom: direct PC-12\\anna 127.0.0.1\r\n"))
        << output;
    EXPECT_NE(std::string::npos, output.find("  hello mailslot\r\nfrom: mailslot\r\n")) << output;
    EXPECT_EQ(std::string::npos, output.find("hello direct", output.find("hello direct") + 1)) << "printed once";
}

} // namespace
