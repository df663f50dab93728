// scrivlet-inbox receiving version 2 as another computer sends it: this
// process holds a key pair of its own, signs and seals its texts to the
// inbox's key (read from identity.pub, as a sender learns it), and checks the
// signed receipts and answers that come back, and what the history kept.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "computer_name.h"
#include "datagrams.h"
#include "delivery_policy.h"
#include "direct_datagram_v2.h"
#include "fingerprint.h"
#include "identity.h"
#include "inbox_process.h"
#include "pins.h"
#include "registry_value.h"
#include "remote_window.h"
#include "signed_reception.h"
#include "stored_history.h"
#include "udp_peer.h"
#include "utf8.h"
#include "window_placement.h"

namespace {

using Bytes = std::vector<BYTE>;

const char LOOPBACK[] = "127.0.0.1";
const DWORD RECEIPT_BOUND_MS = 60000;
// A sender's clock this far off the inbox's is refused: a replay.
const ULONGLONG REPLAY_OFFSET_SECONDS = 11 * 60;

std::string ThisComputer()
{
    std::wstring name;
    EXPECT_EQ(0u, ThisComputerName(&name));
    return EncodeUtf8(name);
}

std::wstring UserFile(const wchar_t* name)
{
    wchar_t folder[MAX_TRUST_PATH];
    wchar_t path[MAX_TRUST_PATH];
    if (ScrivletUserFolder(folder) != ERROR_SUCCESS || JoinPath(folder, name, path) != ERROR_SUCCESS)
        return std::wstring();
    return path;
}

// The inbox's public key as it keeps it beside its key file: magic, version, key.
bool InboxKey(PublicKey* key)
{
    const DWORD header = 5;
    BYTE bytes[64];
    DWORD size = 0;
    if (ReadSmallFile(UserFile(IDENTITY_PUBLIC_FILE).c_str(), bytes, sizeof bytes, &size) != ERROR_SUCCESS
        || size != header + PUBLIC_KEY_SIZE)
        return false;
    CopyMemory(key->bytes, bytes + header, PUBLIC_KEY_SIZE);
    return true;
}

// Another computer's user: a key pair of its own, from a seed byte.
struct Sender {
    explicit Sender(BYTE seedByte, const char* computer_ = "PC-12", const char* user_ = "anna")
        : computer(computer_), user(user_)
    {
        BYTE seed[KEY_SEED_SIZE];
        FillMemory(seed, sizeof seed, seedByte);
        MakeKeyPairFromSeed(seed, &keys);
    }

    V2Content Content(const std::string& text, ULONGLONG sentAt) const
    {
        return V2Content{computer, user, text.data(), static_cast<DWORD>(text.size()), sentAt};
    }

    Bytes Sealed(const MessageId& id, const std::string& text, const PublicKey& to, const std::string& toComputer,
                 ULONGLONG sentAt = SecondsSince1970()) const
    {
        BYTE nonce[SEAL_NONCE_SIZE];
        FillRandom(nonce, sizeof nonce);
        Bytes bytes(MAX_V2_DATAGRAM);
        bytes.resize(BuildV2SealedText(id, keys, toComputer.c_str(), to, nonce, Content(text, sentAt), bytes.data(),
                                       MAX_V2_DATAGRAM));
        return bytes;
    }

    Bytes ToAll(const MessageId& id, const std::string& text, ULONGLONG sentAt = SecondsSince1970()) const
    {
        Bytes bytes(MAX_V2_DATAGRAM);
        bytes.resize(BuildV2Text(id, keys, Content(text, sentAt), bytes.data(), MAX_V2_DATAGRAM));
        return bytes;
    }

    const char* computer;
    const char* user;
    KeyPair keys;
};

std::wstring Fingerprint(const PublicKey& key)
{
    wchar_t text[FINGERPRINT_TEXT_SIZE];
    FingerprintText(FingerprintOf(key), text);
    return text;
}

std::string KeyBytes(const PublicKey& key)
{
    return std::string(reinterpret_cast<const char*>(key.bytes), PUBLIC_KEY_SIZE);
}

// A signed receipt for `sent` that verifies with `inboxKey` and carries the
// hash of the datagram exactly as sent.
::testing::AssertionResult IsSignedReceiptFor(const Bytes& bytes, const Bytes& sent, const PublicKey& inboxKey,
                                              ReceiptStatus status = RECEIPT_KEPT_TEXT)
{
    V2Receipt receipt;
    const V2Fault fault = DecodeV2Receipt(bytes.data(), static_cast<DWORD>(bytes.size()), &receipt);
    if (fault != V2_ACCEPTED)
        return ::testing::AssertionFailure() << "not a signed receipt: fault " << fault;
    BYTE hash[HASH_SIZE];
    HashBytes(sent.data(), static_cast<DWORD>(sent.size()), hash);
    if (!SameBytes(receipt.receiver.bytes, inboxKey.bytes, PUBLIC_KEY_SIZE))
        return ::testing::AssertionFailure() << "signed by another key";
    if (!SameBytes(receipt.id.bytes, sent.data() + 8, DIRECT_ID_SIZE) || !SameBytes(receipt.receivedHash, hash, HASH_SIZE))
        return ::testing::AssertionFailure() << "for another text";
    if (receipt.status != status)
        return ::testing::AssertionFailure() << "status " << receipt.status;
    if (bytes.size() > sent.size())
        return ::testing::AssertionFailure() << "larger than its text";
    return ::testing::AssertionSuccess();
}

// Sends `bytes` until anything comes back, at most `boundMs` (the inbox may
// still be starting); what came in `reply`.
bool SendUntilAnswered(const UdpPeer& peer, const Bytes& bytes, DWORD boundMs, Bytes* reply)
{
    const ULONGLONG end = GetTickCount64() + boundMs;
    while (GetTickCount64() < end) {
        if (!peer.SendTo(LOOPBACK, DIRECT_PORT, bytes))
            return false;
        if (peer.Receive(1000, reply))
            return true;
    }
    return false;
}

class SignedProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        RemoveStoredHistory(StoredHistoryPath());
        RegDeleteKeyW(HKEY_CURRENT_USER, INBOX_SETTINGS_KEY);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY);
        // Every test starts with no colleague pinned.
        DeleteFileW(UserFile(PINS_FILE).c_str());
        ASSERT_TRUE(StartWinsock());
        ASSERT_EQ(0u, StartTrustCrypto());
        ASSERT_TRUE(WaitUntil([] {
            HANDLE claim = OpenMutexW(SYNCHRONIZE, FALSE, INBOX_MUTEX);
            if (claim)
                CloseHandle(claim);
            return claim == NULL;
        }));
    }
    void TearDown() override { RegDeleteKeyW(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY); }

    // Opens the inbox and learns its key: it makes its identity as it starts.
    void OpenInbox()
    {
        ASSERT_TRUE(inbox.Open()) << inbox.Output();
        ASSERT_TRUE(WaitUntil([this] { return InboxKey(&inboxKey); }));
        ASSERT_TRUE(peer.Ready());
    }

    // Sends `bytes` until its signed receipt comes back.
    ::testing::AssertionResult Deliver(const Bytes& bytes)
    {
        Bytes reply;
        if (!SendUntilAnswered(peer, bytes, RECEIPT_BOUND_MS, &reply))
            return ::testing::AssertionFailure() << "no receipt";
        return IsSignedReceiptFor(reply, bytes, inboxKey);
    }

    Inbox inbox;
    UdpPeer peer;
    PublicKey inboxKey;
};

TEST_F(SignedProgram, ASealedTextArrivesByteExactFromANewSenderThenVerified)
{
    OpenInbox();
    const Sender anna(1);
    const std::wstring text = L"Gr\x00FC\x00DF" L"e aus K\x00F6ln \xD83D\xDE00\r\nund mehr";
    ASSERT_TRUE(Deliver(anna.Sealed(NumberedId(1), EncodeUtf8(text), inboxKey, ThisComputer())));
    ASSERT_TRUE(Deliver(anna.Sealed(NumberedId(2), "second", inboxKey, ThisComputer())));
    // A receipt is never larger than its text: a text to all this long has room for one.
    ASSERT_TRUE(Deliver(anna.ToAll(NumberedId(3), "to all, with room for its receipt")));

    // Answered once kept: the history holds them when the receipts come.
    const std::vector<InboxRecord> kept = StoredHistory();
    ASSERT_EQ(3u, kept.size());
    EXPECT_EQ(text, kept[0].text);
    EXPECT_TRUE(kept[0].readable);
    EXPECT_EQ(ORIGIN_DIRECT, kept[0].origin);
    EXPECT_EQ(L"PC-12", kept[0].senderComputer);
    EXPECT_EQ(L"anna", kept[0].senderUser);
    EXPECT_EQ(L"127.0.0.1", kept[0].senderAddress);
    EXPECT_EQ(TRUST_NEW_SENDER, kept[0].trust);
    EXPECT_EQ(KeyBytes(anna.keys.publicKey), kept[0].senderKey);
    EXPECT_EQ(L"second", kept[1].text);
    EXPECT_EQ(TRUST_VERIFIED, kept[1].trust);
    EXPECT_EQ(L"to all, with room for its receipt", kept[2].text);
    EXPECT_EQ(TRUST_VERIFIED, kept[2].trust);

    // The From column says each state in words, which screen readers read with the item.
    ASSERT_TRUE(inbox.WaitForCount(3));
    EXPECT_EQ(L"PC-12\\anna (verified)", inbox.Item(0, 2));
    EXPECT_EQ(L"PC-12\\anna (verified)", inbox.Item(1, 2));
    EXPECT_EQ(L"PC-12\\anna (new sender)", inbox.Item(2, 2));
    EXPECT_TRUE(WaitUntil([&] { return inbox.Heading().find(Fingerprint(anna.keys.publicKey)) != std::wstring::npos; }))
        << inbox.Heading().c_str();
    EXPECT_EQ(0u, inbox.Exit());
}

TEST_F(SignedProgram, AnImpostorsKeyIsKeptAsChangedNeverAsVerified)
{
    OpenInbox();
    const Sender anna(1);
    const Sender impostor(2);
    ASSERT_TRUE(Deliver(anna.Sealed(NumberedId(1), "from anna", inboxKey, ThisComputer())));
    ASSERT_TRUE(Deliver(impostor.Sealed(NumberedId(2), "not anna", inboxKey, ThisComputer())));
    ASSERT_TRUE(Deliver(impostor.Sealed(NumberedId(3), "not anna again", inboxKey, ThisComputer())));
    // The same id under another key is another text.
    ASSERT_TRUE(Deliver(anna.Sealed(NumberedId(2), "anna's own", inboxKey, ThisComputer())));

    std::vector<InboxRecord> kept = StoredHistory();
    ASSERT_EQ(4u, kept.size());
    EXPECT_EQ(TRUST_NEW_SENDER, kept[0].trust);
    EXPECT_EQ(TRUST_KEY_CHANGED, kept[1].trust);
    EXPECT_EQ(KeyBytes(impostor.keys.publicKey), kept[1].senderKey);
    EXPECT_EQ(TRUST_KEY_CHANGED, kept[2].trust) << "the pin stays until the person trusts the new key";
    EXPECT_EQ(L"anna's own", kept[3].text);
    EXPECT_EQ(TRUST_VERIFIED, kept[3].trust);
    ASSERT_TRUE(inbox.WaitForCount(4));
    EXPECT_EQ(L"PC-12\\anna (KEY CHANGED)", inbox.Item(1, 2));
    EXPECT_EQ(L"PC-12\\anna (KEY CHANGED)", inbox.Item(2, 2));
    EXPECT_EQ(0u, inbox.Exit());
}

// The person compares both fingerprints, then trusts the new key: the
// sender's later texts are verified, the earlier ones stay as they were.
TEST_F(SignedProgram, AfterTrustingTheNewKeyTheSendersTextsAreVerified)
{
    OpenInbox();
    const Sender anna(1);
    const Sender renewed(2);
    ASSERT_TRUE(Deliver(anna.Sealed(NumberedId(1), "old key", inboxKey, ThisComputer())));
    ASSERT_TRUE(Deliver(renewed.Sealed(NumberedId(2), "new key", inboxKey, ThisComputer())));
    ASSERT_TRUE(inbox.WaitForCount(2));
    // The newest is shown: its warning names both keys.
    EXPECT_TRUE(WaitUntil([&] {
        const std::wstring heading = inbox.Heading();
        return heading.find(L"KEY CHANGED") != std::wstring::npos
            && heading.find(Fingerprint(renewed.keys.publicKey)) != std::wstring::npos
            && heading.find(Fingerprint(anna.keys.publicKey)) != std::wstring::npos;
    })) << inbox.Heading().c_str();

    PostMessageW(inbox.window, WM_COMMAND, ID_TRUST_NEW_KEY, 0);
    EXPECT_TRUE(WaitUntil([&] { return inbox.Status().find(L"is trusted") != std::wstring::npos; }))
        << inbox.Status().c_str();
    ASSERT_TRUE(Deliver(renewed.Sealed(NumberedId(3), "new key again", inboxKey, ThisComputer())));
    ASSERT_TRUE(inbox.WaitForCount(3));
    EXPECT_EQ(L"PC-12\\anna (verified)", inbox.Item(0, 2));
    EXPECT_EQ(L"PC-12\\anna (KEY CHANGED)", inbox.Item(1, 2)) << "what arrived is kept as it arrived";
    const std::vector<InboxRecord> kept = StoredHistory();
    ASSERT_EQ(3u, kept.size());
    EXPECT_EQ(TRUST_VERIFIED, kept[2].trust);
    // The old key is now the changed one.
    ASSERT_TRUE(Deliver(anna.Sealed(NumberedId(4), "old key again", inboxKey, ThisComputer())));
    ASSERT_TRUE(inbox.WaitForCount(4));
    EXPECT_EQ(L"PC-12\\anna (KEY CHANGED)", inbox.Item(0, 2));
    EXPECT_EQ(0u, inbox.Exit());
}

// Another key under names that fold to a pinned sender's is a new sender,
// flagged as looking like the one known.
TEST_F(SignedProgram, ANewSenderWhoseNamesLookLikeAPinnedOnesIsFlagged)
{
    OpenInbox();
    const Sender anna(1);
    const Sender lookalike(3, "PC-12", "an\xE2\x80\x8Bna");  // a zero-width space
    ASSERT_TRUE(Deliver(anna.Sealed(NumberedId(1), "anna", inboxKey, ThisComputer())));
    ASSERT_TRUE(Deliver(lookalike.Sealed(NumberedId(2), "not anna", inboxKey, ThisComputer())));
    ASSERT_TRUE(inbox.WaitForCount(2));
    EXPECT_TRUE(WaitUntil([&] {
        return inbox.Item(0, 2) == L"PC-12\\an[U+200B]na (new sender, looks like PC-12\\anna)";
    })) << inbox.Item(0, 2).c_str();
    EXPECT_EQ(L"PC-12\\anna (new sender)", inbox.Item(1, 2));
    EXPECT_EQ(0u, inbox.Exit());
}

TEST_F(SignedProgram, ARepeatIsKeptOnceAndAnsweredEachTime)
{
    OpenInbox();
    const Sender anna(1);
    const Bytes sealed = anna.Sealed(NumberedId(5), "only once", inboxKey, ThisComputer());
    ASSERT_TRUE(Deliver(sealed));
    ASSERT_TRUE(Deliver(sealed));
    ASSERT_TRUE(Deliver(anna.Sealed(NumberedId(6), "next", inboxKey, ThisComputer())));
    const std::vector<InboxRecord> kept = StoredHistory();
    ASSERT_EQ(2u, kept.size());
    EXPECT_EQ(L"only once", kept[0].text);
    EXPECT_EQ(L"next", kept[1].text);
    EXPECT_EQ(0u, inbox.Exit());
}

TEST_F(SignedProgram, AProbeGetsAnAnswerSignedByTheInboxsKey)
{
    OpenInbox();
    Bytes probe(V2_PROBE_SIZE);
    ASSERT_EQ(V2_PROBE_SIZE, BuildV2Probe(NumberedId(40), "PC-12", probe.data(), V2_PROBE_SIZE));
    Bytes reply;
    ASSERT_TRUE(SendUntilAnswered(peer, probe, RECEIPT_BOUND_MS, &reply));
    V2Answer answer;
    ASSERT_EQ(V2_ACCEPTED, DecodeV2Answer(reply.data(), static_cast<DWORD>(reply.size()), &answer));
    EXPECT_TRUE(SameBytes(answer.id.bytes, NumberedId(40).bytes, DIRECT_ID_SIZE));
    EXPECT_TRUE(SameBytes(answer.answerer.bytes, inboxKey.bytes, PUBLIC_KEY_SIZE));
    EXPECT_EQ(ThisComputer(), std::string(answer.computer.bytes, answer.computer.length));
    EXPECT_LE(reply.size(), probe.size());
    EXPECT_EQ(0u, inbox.Exit());
}

// Each datagram below is dropped unanswered; a good text sent after them
// is answered first and alone, and is the only one kept.
TEST_F(SignedProgram, WhatCannotBeTrustedIsNeitherKeptNorAnsweredAndReceivingGoesOn)
{
    OpenInbox();
    const Sender anna(1);
    ASSERT_TRUE(Deliver(anna.Sealed(NumberedId(1), "first", inboxKey, ThisComputer())));

    Sender otherInbox(9);
    const ULONGLONG now = SecondsSince1970();
    const Bytes sealed = anna.Sealed(NumberedId(2), "sealed", inboxKey, ThisComputer());
    const Bytes toAll = anna.ToAll(NumberedId(3), "to all");
    std::vector<std::pair<std::string, Bytes>> cases = {
        {"sent 11 minutes ago", anna.Sealed(NumberedId(4), "old", inboxKey, ThisComputer(), now - REPLAY_OFFSET_SECONDS)},
        {"sent 11 minutes ahead", anna.ToAll(NumberedId(5), "ahead", now + REPLAY_OFFSET_SECONDS)},
        {"sealed to another inbox's key", anna.Sealed(NumberedId(6), "not here", otherInbox.keys.publicKey, ThisComputer())},
        {"signed for another computer", anna.Sealed(NumberedId(7), "not here", inboxKey, ThisComputer() + "X")},
        {"a key cut short", FirstBytes(toAll, DIRECT_HEADER_SIZE + PUBLIC_KEY_SIZE / 2)},
        {"a sealed text cut short", FirstBytes(sealed, V2_SEALED_FIXED - 1)},
        {"one byte short", FirstBytes(sealed, sealed.size() - 1)},
        {"a computer name over 63 bytes", WithByte(toAll, V2_TEXT_FIXED - SIGNATURE_SIZE - 2, 64)},
        {"a huge name length", WithByte(toAll, V2_TEXT_FIXED - SIGNATURE_SIZE - 2, 0xFF)},
        {"a byte after the signature", toAll},
        {"larger than any datagram", toAll},
        {"a receipt", WithByte(toAll, 5, DIRECT_RECEIPT)},
    };
    cases[9].second.push_back(0);
    cases[10].second.resize(MAX_V2_DATAGRAM + 1, 'x');
    for (const Bytes* original : {&sealed, &toAll}) {
        for (size_t at = 0; at < original->size(); ++at)
            cases.push_back({"byte " + std::to_string(at) + " flipped in a " + (original == &sealed ? "sealed" : "signed")
                                 + " text",
                             WithByte(*original, at, static_cast<BYTE>((*original)[at] ^ 0x01))});
    }
    for (const auto& c : cases)
        ASSERT_TRUE(peer.SendTo(LOOPBACK, DIRECT_PORT, c.second)) << c.first;

    // One thread takes them in order: the last text's receipt is the first
    // thing to come back, and nothing follows it.
    const Bytes last = anna.Sealed(NumberedId(8), "last", inboxKey, ThisComputer());
    ASSERT_TRUE(peer.SendTo(LOOPBACK, DIRECT_PORT, last));
    Bytes reply;
    ASSERT_TRUE(peer.Receive(RECEIPT_BOUND_MS, &reply));
    EXPECT_TRUE(IsSignedReceiptFor(reply, last, inboxKey));
    EXPECT_FALSE(peer.Pending());

    const std::vector<InboxRecord> kept = StoredHistory();
    ASSERT_EQ(2u, kept.size());
    EXPECT_EQ(L"first", kept[0].text);
    EXPECT_EQ(L"last", kept[1].text);
    EXPECT_EQ(0u, inbox.Exit());
}

TEST_F(SignedProgram, UnderRequireSignedUnsignedTextsAreDroppedCountedAndSaidSo)
{
    ASSERT_EQ(0, WriteRegistryDword(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, REQUIRE_SIGNED_VALUE, 1));
    OpenInbox();
    const Sender anna(1);
    ASSERT_TRUE(peer.SendTo(LOOPBACK, DIRECT_PORT, DirectTextDatagram(NumberedId(1), "PC-12", "anna", "version 1")));
    ASSERT_TRUE(WriteDatagram(TEXT_SLOT, TextDatagram(GetTickCount(), 65001, "by mailslot")));
    // The port's thread takes datagrams in order: the signed text after the
    // unsigned one is the first thing answered.
    const Bytes signedText = anna.Sealed(NumberedId(2), "signed", inboxKey, ThisComputer());
    Bytes reply;
    ASSERT_TRUE(SendUntilAnswered(peer, signedText, RECEIPT_BOUND_MS, &reply));
    EXPECT_TRUE(IsSignedReceiptFor(reply, signedText, inboxKey));
    EXPECT_TRUE(WaitUntil([&] { return inbox.Status().find(L"2 unsigned texts dropped") != std::wstring::npos; }))
        << inbox.Status().c_str();
    const std::vector<InboxRecord> kept = StoredHistory();
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(L"signed", kept[0].text);
    EXPECT_EQ(1, inbox.Count());
    EXPECT_EQ(0u, inbox.Exit());
}

// A key file that went missing gives a new key, which the inbox says once:
// those who pinned the old one will see the key changed.
TEST_F(SignedProgram, ALostKeyFileGivesANewIdentitySaidOnce)
{
    OpenInbox();
    const PublicKey first = inboxKey;
    EXPECT_EQ(std::wstring::npos, inbox.Status().find(L"new one was made")) << inbox.Status().c_str();
    ASSERT_EQ(0u, inbox.Exit());
    ASSERT_TRUE(DeleteFileW(UserFile(IDENTITY_KEY_FILE).c_str()));

    Inbox renewed;
    ASSERT_TRUE(renewed.Open()) << renewed.Output();
    EXPECT_TRUE(WaitUntil([&] { return renewed.Status().find(L"new one was made") != std::wstring::npos; }))
        << renewed.Status().c_str();
    PublicKey second;
    ASSERT_TRUE(WaitUntil([&] { return InboxKey(&second) && !SameBytes(second.bytes, first.bytes, PUBLIC_KEY_SIZE); }));
    ASSERT_EQ(0u, renewed.Exit());

    Inbox again;
    ASSERT_TRUE(again.Open()) << again.Output();
    // Said once: the next start keeps the new key and says nothing of it.
    ASSERT_TRUE(WaitUntil([&] { return !again.Status().empty(); }));
    EXPECT_EQ(std::wstring::npos, again.Status().find(L"new one was made")) << again.Status().c_str();
    PublicKey kept;
    ASSERT_TRUE(InboxKey(&kept));
    EXPECT_TRUE(SameBytes(kept.bytes, second.bytes, PUBLIC_KEY_SIZE));
    EXPECT_EQ(0u, again.Exit());
}

} // namespace
