// How the window words who signed a text: the From column's states, the
// fingerprints in the heading, and new senders that look like pinned ones.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "fingerprint.h"
#include "pins.h"
#include "scratch_folder.h"
#include "sender_pins.h"
#include "sender_trust.h"
#include "utf8.h"

namespace {

// A fixed pin time keeps pin order the same on every run; the later pin below uses PIN_TIME + 1 so
// it is strictly newer than these.
const ULONGLONG PIN_TIME = 133000000000000000ULL;

// Every byte of the key is the fill value, so two different fills give two different keys and two
// different fingerprints.
PublicKey KeyOf(BYTE fill)
{
    PublicKey key;
    FillMemory(key.bytes, sizeof key.bytes, fill);
    return key;
}

// The raw key bytes as a string, the form that senderKey, TrustNote's pinned key and PinnedKey's
// result use, so they can be compared directly.
std::string KeyBytes(const PublicKey& key)
{
    return std::string(reinterpret_cast<const char*>(key.bytes), PUBLIC_KEY_SIZE);
}

// The fingerprint text as it appears in the heading, so the tests can search TrustNote's output
// for it.
std::wstring Shown(const PublicKey& key)
{
    wchar_t text[FINGERPRINT_TEXT_SIZE];
    FingerprintText(FingerprintOf(key), text);
    return text;
}

InboxRecord Received(const std::wstring& computer, const std::wstring& user, SenderTrust trust, const PublicKey& key)
{
    InboxRecord record = {};
    record.origin = ORIGIN_DIRECT;
    record.senderComputer = computer;
    record.senderUser = user;
    record.trust = trust;
    // An unsigned record carries no key, so its senderKey stays empty.
    if (trust != TRUST_UNSIGNED)
        record.senderKey = KeyBytes(key);
    return record;
}

void Pin(const std::wstring& folder, const std::wstring& computer, const std::wstring& user, const PublicKey& key,
         ULONGLONG at = PIN_TIME)
{
    // CheckPin takes names as UTF-8 bytes with explicit lengths, so the wide names are encoded
    // first and must outlive the call.
    const std::string c = EncodeUtf8(computer);
    const std::string u = EncodeUtf8(user);
    PinCheck check;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              CheckPin(folder.c_str(), PinnedName{c.data(), static_cast<DWORD>(c.size())},
                       PinnedName{u.data(), static_cast<DWORD>(u.size())}, key, at, &check));
}

TEST(SenderTrust, TheFromColumnSaysEachStateInWords)
{
    const struct {
        SenderTrust trust;
        const wchar_t* shown;
    } cases[] = {
        {TRUST_UNSIGNED, L"PC-12\\anna (unsigned)"},
        {TRUST_VERIFIED, L"PC-12\\anna (verified)"},
        {TRUST_NEW_SENDER, L"PC-12\\anna (new sender)"},
        {TRUST_KEY_CHANGED, L"PC-12\\anna (KEY CHANGED)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shown, FromColumnText(Received(L"PC-12", L"anna", c.trust, KeyOf(1)), L"")) << c.trust;

    // A record with no sender names, such as one from a mailslot, shows as an unknown sender
    // marked unsigned.
    InboxRecord mailslot = {};
    EXPECT_EQ(L"unknown sender (unsigned)", FromColumnText(mailslot, L""));
    // The look-alike name passed in is appended to a new sender's state, inside the same
    // parentheses.
    EXPECT_EQ(L"PC-I2\\anna (new sender, looks like PC-12\\anna)",
              FromColumnText(Received(L"PC-I2", L"anna", TRUST_NEW_SENDER, KeyOf(2)), L"PC-12\\anna"));
    EXPECT_EQ(L"PC-12\\anna (verified)",
              FromColumnText(Received(L"PC-12", L"anna", TRUST_VERIFIED, KeyOf(2)), L"PC-12\\anna"))
        << "only a new sender looks like another";
    // An outgoing reply shows only the recipient computer and its outcome, not the user or the
    // trust state.
    InboxRecord reply = Received(L"PC-12", L"anna", TRUST_UNSIGNED, KeyOf(1));
    reply.outgoing = true;
    reply.outcome = REPLY_RECEIVED;
    EXPECT_EQ(L"to PC-12, received", FromColumnText(reply, L""));
}

TEST(SenderTrust, TheHeadingShowsTheFingerprintsAndBothForAChangedKey)
{
    const InboxRecord unsigned_ = Received(L"PC-12", L"anna", TRUST_UNSIGNED, KeyOf(1));
    // The second argument is the pinned key's bytes; an unsigned message gets no heading note at
    // all.
    EXPECT_EQ(L"", TrustNote(unsigned_, ""));
    const std::wstring own = Shown(KeyOf(2));
    const std::wstring pinned = Shown(KeyOf(1));
    // The two fingerprints must differ, or the changed-key case could pass by finding one text
    // twice.
    EXPECT_NE(own, pinned);
    const std::wstring verified = TrustNote(Received(L"PC-12", L"anna", TRUST_VERIFIED, KeyOf(2)), KeyBytes(KeyOf(2)));
    EXPECT_NE(std::wstring::npos, verified.find(own)) << verified;
    EXPECT_NE(std::wstring::npos, verified.find(L"verified"));
    const std::wstring fresh = TrustNote(Received(L"PC-12", L"anna", TRUST_NEW_SENDER, KeyOf(2)), "");
    EXPECT_NE(std::wstring::npos, fresh.find(own)) << fresh;
    // The received key is KeyOf(2) and the pinned one KeyOf(1), so the note must show both and
    // must not call the sender verified.
    const std::wstring changed = TrustNote(Received(L"PC-12", L"anna", TRUST_KEY_CHANGED, KeyOf(2)), KeyBytes(KeyOf(1)));
    EXPECT_NE(std::wstring::npos, changed.find(own)) << changed;
    EXPECT_NE(std::wstring::npos, changed.find(pinned)) << changed;
    EXPECT_NE(std::wstring::npos, changed.find(L"KEY CHANGED"));
    EXPECT_EQ(std::wstring::npos, changed.find(L"verified"));
}

TEST(SenderPins, ANewSenderWhoseNamesFoldToAPinnedOnesIsFlagged)
{
    ScratchFolder folder(L"scrivlet-sender-pins-test");
    Pin(folder.Path(), L"PC-12", L"anna", KeyOf(1));
    Pin(folder.Path(), L"PC-13", L"bert", KeyOf(2));
    SenderPins pins;
    // Load reads what Pin wrote, so it must run after the pins are recorded.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), pins.Load(folder.Path()));

    const struct {
        const wchar_t* computer;
        const wchar_t* user;
        const wchar_t* looksLike;
    } cases[] = {
        {L"PC-12", L"an\x200Bna", L"PC-12\\anna"},              // a zero-width space
        {L"\xFF30\xFF23-12", L"anna", L"PC-12\\anna"},         // full width
        {L"PC-12", L"ANNA\x202E", L"PC-12\\anna"},              // case and a bidirectional mark
        {L"PC-12", L"annb", L""},
        {L"PC-14", L"bert", L""},
    };
    // Each case comes from an unpinned key; zero-width, full-width, case and bidirectional
    // differences fold to a pinned name, while a changed letter or computer does not.
    for (const auto& c : cases)
        EXPECT_EQ(c.looksLike, pins.LooksLike(Received(c.computer, c.user, TRUST_NEW_SENDER, KeyOf(9))))
            << c.computer << L"\\" << c.user;
    EXPECT_EQ(L"", pins.LooksLike(Received(L"PC-12", L"an\x200Bna", TRUST_VERIFIED, KeyOf(9))))
        << "only new senders are flagged";
    // pc-12\anna folds to PC-12\anna itself and arrives with that sender's own key, so it is not
    // reported as a look-alike.
    EXPECT_EQ(L"", pins.LooksLike(Received(L"pc-12", L"anna", TRUST_NEW_SENDER, KeyOf(1))))
        << "a sender is not like itself";

    // Pinned after the one it imitates: it is flagged, the first is not.
    Pin(folder.Path(), L"PC-13", L"b\x200B" L"ert", KeyOf(3), PIN_TIME + 1);
    // The newer pin is not seen until the pins are loaded again.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), pins.Load(folder.Path()));
    EXPECT_EQ(L"PC-13\\bert", pins.LooksLike(Received(L"PC-13", L"b\x200B" L"ert", TRUST_NEW_SENDER, KeyOf(3))));
    EXPECT_EQ(L"", pins.LooksLike(Received(L"PC-13", L"bert", TRUST_NEW_SENDER, KeyOf(2))));

    // PinnedKey finds the pin despite the difference in case.
    EXPECT_EQ(KeyBytes(KeyOf(1)), pins.PinnedKey(Received(L"pc-12", L"ANNA", TRUST_KEY_CHANGED, KeyOf(9))));
    // The zero-width variant gets no pinned key, even though LooksLike folds it to the same name.
    EXPECT_EQ("", pins.PinnedKey(Received(L"PC-12", L"an\x200Bna", TRUST_NEW_SENDER, KeyOf(9))));
}

} // namespace
