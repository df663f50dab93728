// Taking version 2 texts off the wire as the inbox does: verified, opened,
// names checked, the sender's key checked against the pins; and the signed
// answer to a probe.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "signed_reception.h"
#include "trust/v2_vectors.h"

namespace {

using Bytes = std::vector<BYTE>;

// A fixed time passed as the pin time, so firstSeen can be compared exactly.
const ULONGLONG PIN_TIME = 133000000000000000ULL;

// The receiver holds a pointer to inboxKeys, so both must stay members of the same fixture. Pins
// are kept in the scratch folder; ADroppedTextPinsNothing checks that it stays empty.
class SignedReceptionTest : public ::testing::Test {
protected:
    SignedReceptionTest() : folder(L"scrivlet-signed-reception-test") {}

    void SetUp() override
    {
        // The trust crypto has to start before any key pair is taken from the vectors.
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), StartTrustCrypto());
        sender = vectors::Sender();
        inboxKeys = vectors::Recipient();
        receiver = SignedReceiver{&inboxKeys, vectors::RECIPIENT_COMPUTER, vectors::RECIPIENT_USER, folder.Path()};
    }

    // Seals the vectors' content from `from` to the inbox's public key with the fixed nonce; only
    // the sender's computer name can be changed. The buffer is cut to the built size, so a build
    // that returns 0 gives an empty datagram.
    Bytes Sealed(const KeyPair& from, const char* computer = vectors::SENDER_COMPUTER) const
    {
        BYTE nonce[SEAL_NONCE_SIZE];
        vectors::Nonce(nonce);
        V2Content content = vectors::Content();
        content.computer = computer;
        Bytes out(MAX_V2_DATAGRAM);
        out.resize(BuildV2SealedText(vectors::SEALED_ID, from, vectors::RECIPIENT_COMPUTER, inboxKeys.publicKey, nonce,
                                     content, out.data(), MAX_V2_DATAGRAM));
        return out;
    }

    // Uses the vectors' send time and PIN_TIME. Each call overwrites arrival.
    DWORD Take(const Bytes& datagram)
    {
        return TakeSignedText(datagram.data(), static_cast<DWORD>(datagram.size()), receiver, vectors::SENT_AT,
                              PIN_TIME, &arrival);
    }

    ScratchFolder folder;
    KeyPair sender;
    KeyPair inboxKeys;
    SignedReceiver receiver;
    SignedArrival arrival;
};

TEST_F(SignedReceptionTest, ANewSendersTextIsTakenAndItsKeyPinned)
{
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Take(Sealed(sender)));
    EXPECT_EQ(PIN_NEW_SENDER, arrival.pin.verdict);
    EXPECT_EQ(L"ALPHA", arrival.computer);
    EXPECT_EQ(L"ann", arrival.user);
    EXPECT_EQ(vectors::TEXT, std::string(reinterpret_cast<const char*>(arrival.text.text), arrival.text.textLength));

    // The same key a second time is verified, and firstSeen keeps the time of the first pin.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Take(Sealed(sender)));
    EXPECT_EQ(PIN_VERIFIED, arrival.pin.verdict);
    EXPECT_EQ(PIN_TIME, arrival.pin.firstSeen);
}

// Another key under the same names is still taken: the inbox shows that the key changed.
TEST_F(SignedReceptionTest, AnotherKeyUnderTheSameNamesIsTakenAsAChange)
{
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Take(Sealed(sender)));
    // A second key pair, from a seed other than the sender's.
    BYTE seed[KEY_SEED_SIZE] = {5};
    KeyPair impostor;
    MakeKeyPairFromSeed(seed, &impostor);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Take(Sealed(impostor)));
    EXPECT_EQ(PIN_KEY_CHANGED, arrival.pin.verdict);
    // The pin still holds the first key; a changed key does not replace it.
    EXPECT_EQ(0, memcmp(sender.publicKey.bytes, arrival.pin.pinned.bytes, PUBLIC_KEY_SIZE));
}

// What is dropped makes no pin: the sender's names stay new for its first true text.
TEST_F(SignedReceptionTest, ADroppedTextPinsNothing)
{
    struct Case {
        const char* what;
        Bytes datagram;
        V2Fault fault;
    };
    Bytes altered = Sealed(sender);
    // Flipping one bit of the last byte must make the text fail to open.
    altered.back() ^= 1;
    // Every case is refused with ERROR_INVALID_DATA. The bad name's fault stays V2_ACCEPTED
    // because the text itself opens, and it is the name check that drops it.
    const std::vector<Case> cases = {
        {"altered", altered, V2_UNOPENED},
        {"a name that is not UTF-8", Sealed(sender, "ALPHA\xff"), V2_ACCEPTED},
        {"not ours", Bytes{'S', 'C', 'R', 'X', 2, 5}, V2_NOT_OURS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_DATA), Take(c.datagram));
        EXPECT_EQ(c.fault, arrival.fault);
    }
    // No pin file was written for any dropped text.
    EXPECT_TRUE(folder.Files().empty());
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Take(Sealed(sender)));
    EXPECT_EQ(PIN_NEW_SENDER, arrival.pin.verdict);
}

TEST_F(SignedReceptionTest, AProbeIsAnsweredSignedAndNoLarger)
{
    BYTE probe[V2_PROBE_SIZE];
    ASSERT_EQ(V2_PROBE_SIZE, BuildV2Probe(vectors::PROBE_ID, "ALPHA", probe, sizeof probe));
    BYTE answer[MAX_V2_DATAGRAM];
    // A return of 0 means no answer.
    const DWORD size = AnswerSignedProbe(probe, sizeof probe, receiver, answer, sizeof answer);
    ASSERT_NE(0u, size);
    // The answer is never larger than the probe it answers.
    EXPECT_LE(size, sizeof probe);
    V2Answer decoded;
    ASSERT_EQ(V2_ACCEPTED, DecodeV2Answer(answer, size, &decoded));
    EXPECT_TRUE(SameMessageId(vectors::PROBE_ID, decoded.id));
    EXPECT_EQ(0, memcmp(inboxKeys.publicKey.bytes, decoded.answerer.bytes, PUBLIC_KEY_SIZE));
    EXPECT_EQ(vectors::RECIPIENT_USER, std::string(decoded.user.bytes, decoded.user.length));

    probe[V2_PROBE_SIZE - 1] = 1;  // padding that is not zero
    EXPECT_EQ(0u, AnswerSignedProbe(probe, sizeof probe, receiver, answer, sizeof answer));
}

TEST(SignedClock, CountsSecondsSince1970)
{
    // FILETIME counts 100-nanosecond ticks, so dividing by 10000000 gives seconds. The next line
    // allows one second for a tick between the two readings.
    const ULONGLONG before = (FileTimeNow() - 116444736000000000ULL) / 10000000ULL;  // the FILETIME of 1970
    const ULONGLONG now = SecondsSince1970();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 1);
    EXPECT_GT(now, vectors::SENT_AT - 365ULL * 24 * 3600);  // no earlier than the year before the vectors' time
}

} // namespace
