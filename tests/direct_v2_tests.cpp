// Version 2 of the direct datagrams: round trips, the test vectors of
// docs/protocol.md byte for byte, and datagrams that must not be taken.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "direct_datagram_v2.h"
#include "fingerprint.h"
#include "trust/v2_vectors.h"

namespace {

using Bytes = std::vector<BYTE>;

// docs/protocol.md, "Test vectors".
const char SENDER_PUBLIC_KEY[] =
    "03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8";
// Lower-case hex, as Hex writes it, so each vector is checked by plain string equality against the
// fixture's keys and datagrams.
const char RECIPIENT_PUBLIC_KEY[] =
    "29acbae141bccaf0b22e1a94d34d0bc7361e526d0bfe12c89794bc9322966dd7";
// Fingerprint texts of the two keys, compared with EXPECT_STREQ against what FingerprintText
// writes.
const wchar_t SENDER_FINGERPRINT[] = L"97917 78703 82184";
const wchar_t RECIPIENT_FINGERPRINT[] = L"78981 97881 87775";
// Expected hex of Sealed() with the default content. Any change to the keys, the nonce, the
// content or the layout changes this string and fails TheTestVectorsAreMet.
const char SEALED_TEXT[] =
    "5343525602050000010203040506070803a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8"
    "404142434445464748494a4b4c4d4e4f5051525354555657ae0f46ae76a249f5318ba50e9230ab49637c73beb2d7bff7"
    "dfc7ca2f243e801e74cf83041885c5eadbffb59a0a679c4bc8f3fa8de1804bd3abb3a981c218c77530b8a59edf146238"
    "48a7e05fcac18ba87e8ad49bb8be6f4bdadb4ade7a505f037f277e5eaf6c4a253d6269f51bb0f784f6d62676a4b6";
// Expected hex of ToAll() with the default content. It carries no nonce, so only the keys, the
// content and the layout fix it.
const char TEXT_TO_ALL[] =
    "5343525602010000111213141516171803a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8"
    "00b955690000000005414c50484103616e6e4c756e63682061742031323f204772c3bcc39f65d4840877ad8c2bcbe208"
    "b6b459fc14b0d0394a642419f04ee1ea1e51c0705bdbfa0a7cd0f16da200263ec5a3e42169fe6f05ac7c5c9f759326cd"
    "55a63d80dd0f";
// Expected hex of the receipt built for SEALED_TEXT with the limit set to the sealed text's own
// size.
const char RECEIPT[] =
    "5343525602020000010203040506070829acbae141bccaf0b22e1a94d34d0bc7361e526d0bfe12c89794bc9322966dd7"
    "004521764c9372e5e386c6fbccdc528effe30e559c826cf41712d9336df9b49cdc05425241564fe17a3e210af2da32c9"
    "d048ebc46e6f1f5f3c4b4812b898ec9285d79811abbdd7c85c34e34a87cea12cbc4cb9e3afe24aa13deeff2a75fcfde6"
    "41991bcf51e902";
// Expected hex of Probe(). Its length is V2_PROBE_SIZE, and Answer() is capped at that size.
const char PROBE[] =
    "5343525602030000212223242526272805414c5048410000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000";
// Expected hex of Answer() with the default computer and user names.
const char ANSWER[] =
    "5343525602040000212223242526272829acbae141bccaf0b22e1a94d34d0bc7361e526d0bfe12c89794bc9322966dd7"
    "05425241564f03626f62f2d376bbe91d0bde4c23ade1115ed44310ab72f384bc4f7a40bc9a31aad5f52451202b18d44b"
    "ea8731ae98e0a6ff9a09cacb94a6b4eb5a13bb7dc38655306c06";

// Each byte becomes two digits, high nibble first, so {0xa1, 0x05} gives "a105" and an empty
// vector gives "".
std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (BYTE b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// Builds the string from the stored length rather than a terminator, so a name cut to
// MAX_DECLARED_NAME compares exactly.
std::string Text(const DeclaredName& name)
{
    return std::string(name.bytes, name.length);
}

// Fixture shared by every test. SetUp rebuilds the sender and recipient keys and the nonce from
// the vectors, so each builder produces the documented bytes. The `opened` buffer and `text` are
// filled by DecodeText and read back by the tests.
class DirectV2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ASSERT_EQ in SetUp stops the test before any body runs, so no test builds or decodes
        // without the crypto started.
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), StartTrustCrypto());
        sender = vectors::Sender();
        recipientKeys = vectors::Recipient();
        vectors::Nonce(nonce);
    }

    // Holds a pointer to recipientKeys, not a copy. Tests that assign recipientKeys therefore
    // change what every later decode opens with.
    V2Recipient Recipient(const char* computer = vectors::RECIPIENT_COMPUTER) const
    {
        return V2Recipient{&recipientKeys, {computer, static_cast<DWORD>(strlen(computer))}};
    }

    // The buffer starts at MAX_V2_DATAGRAM and is shrunk to the count the builder returns. A build
    // that is refused returns 0 and leaves an empty vector, which the tests check.
    Bytes Sealed(const V2Content& content = vectors::Content()) const
    {
        Bytes out(MAX_V2_DATAGRAM);
        out.resize(BuildV2SealedText(vectors::SEALED_ID, sender, vectors::RECIPIENT_COMPUTER,
                                     recipientKeys.publicKey, nonce, content, out.data(), MAX_V2_DATAGRAM));
        return out;
    }

    Bytes ToAll(const V2Content& content = vectors::Content()) const
    {
        Bytes out(MAX_V2_DATAGRAM);
        out.resize(BuildV2Text(vectors::TO_ALL_ID, sender, content, out.data(), MAX_V2_DATAGRAM));
        return out;
    }

    // `limit` caps the receipt's size while the buffer stays MAX_V2_DATAGRAM, so any limit up to
    // that is within the buffer. `text` is the datagram whose hash the receipt carries.
    Bytes Receipt(const Bytes& text, DWORD limit) const
    {
        Bytes out(MAX_V2_DATAGRAM);
        out.resize(BuildV2Receipt(text.data(), static_cast<DWORD>(text.size()), recipientKeys, RECEIPT_KEPT_TEXT,
                                  vectors::RECIPIENT_COMPUTER, out.data(), limit));
        return out;
    }

    Bytes Probe() const
    {
        Bytes out(MAX_V2_DATAGRAM);
        out.resize(BuildV2Probe(vectors::PROBE_ID, vectors::SENDER_COMPUTER, out.data(), MAX_V2_DATAGRAM));
        return out;
    }

    // Passes V2_PROBE_SIZE as the limit, so an answer can never outgrow the probe it replies to,
    // even with long names.
    Bytes Answer(const char* computer = vectors::RECIPIENT_COMPUTER, const char* user = vectors::RECIPIENT_USER) const
    {
        Bytes out(MAX_V2_DATAGRAM);
        out.resize(BuildV2Answer(vectors::PROBE_ID, recipientKeys, computer, user, out.data(), V2_PROBE_SIZE));
        return out;
    }

    // With the defaults, the receiver's clock equals the send time and it calls itself the
    // intended computer. The tests vary `now` for clock skew and `computer` for a copied key.
    V2Fault DecodeText(const Bytes& datagram, ULONGLONG now = vectors::SENT_AT,
                       const char* computer = vectors::RECIPIENT_COMPUTER)
    {
        return DecodeV2Text(datagram.data(), static_cast<DWORD>(datagram.size()), Recipient(computer), now, opened,
                            &text);
    }

    KeyPair sender;
    KeyPair recipientKeys;
    BYTE nonce[SEAL_NONCE_SIZE];
    // Receives the opened contents of a sealed text. The resealing test reuses what is left here
    // after a decode.
    BYTE opened[MAX_V2_CONTENTS];
    V2Text text;
};

// Every decoded field must match the vectors: kind, id, sender key, time, both names and the text.
TEST_F(DirectV2Test, ASealedTextRoundTrips)
{
    const Bytes sealed = Sealed();
    ASSERT_FALSE(sealed.empty());
    ASSERT_EQ(V2_ACCEPTED, DecodeText(sealed));
    EXPECT_EQ(V2_SEALED_TEXT, text.kind);
    EXPECT_TRUE(SameMessageId(vectors::SEALED_ID, text.id));
    EXPECT_EQ(0, memcmp(sender.publicKey.bytes, text.sender.bytes, PUBLIC_KEY_SIZE));
    EXPECT_EQ(vectors::SENT_AT, text.sentAt);
    EXPECT_EQ(vectors::SENDER_COMPUTER, Text(text.computer));
    EXPECT_EQ(vectors::SENDER_USER, Text(text.user));
    EXPECT_EQ(vectors::TEXT, std::string(reinterpret_cast<const char*>(text.text), text.textLength));
}

// The names and the text must not appear in clear anywhere in the sealed datagram's bytes.
TEST_F(DirectV2Test, TheSealedTextsBytesAreNotInTheDatagram)
{
    const Bytes sealed = Sealed();
    const std::string wire(sealed.begin(), sealed.end());
    EXPECT_EQ(std::string::npos, wire.find("Lunch"));
    EXPECT_EQ(std::string::npos, wire.find(vectors::SENDER_USER));
    EXPECT_EQ(std::string::npos, wire.find(vectors::SENDER_COMPUTER));
}

TEST_F(DirectV2Test, ATextToAllRoundTrips)
{
    const Bytes toAll = ToAll();
    ASSERT_EQ(V2_ACCEPTED, DecodeText(toAll));
    EXPECT_EQ(DIRECT_TEXT, text.kind);
    EXPECT_TRUE(SameMessageId(vectors::TO_ALL_ID, text.id));
    EXPECT_EQ(0, memcmp(sender.publicKey.bytes, text.sender.bytes, PUBLIC_KEY_SIZE));
    EXPECT_EQ(vectors::SENT_AT, text.sentAt);
    EXPECT_EQ(vectors::SENDER_COMPUTER, Text(text.computer));
    EXPECT_EQ(vectors::SENDER_USER, Text(text.user));
    EXPECT_EQ(vectors::TEXT, std::string(reinterpret_cast<const char*>(text.text), text.textLength));
}

// Names past MAX_DECLARED_NAME are cut rather than refused. The longest text with the longest
// names must reach exactly MAX_V2_SEALED_SIZE and MAX_V2_TEXT_SIZE.
TEST_F(DirectV2Test, TheLongestTextAndNamesFitInOneDatagram)
{
    const std::string longest(MAX_SENT_TEXT, 'x');
    const std::string longName(MAX_DECLARED_NAME + 10, 'n');  // cut to 63 bytes
    const V2Content content = {longName.c_str(), longName.c_str(), longest.c_str(), MAX_SENT_TEXT, vectors::SENT_AT};
    const Bytes sealed = Sealed(content);
    EXPECT_EQ(MAX_V2_SEALED_SIZE, sealed.size());
    ASSERT_EQ(V2_ACCEPTED, DecodeText(sealed));
    EXPECT_EQ(MAX_SENT_TEXT, text.textLength);
    EXPECT_EQ(MAX_DECLARED_NAME, text.computer.length);
    const Bytes toAll = ToAll(content);
    EXPECT_EQ(MAX_V2_TEXT_SIZE, toAll.size());
    EXPECT_EQ(V2_ACCEPTED, DecodeText(toAll));

    // One byte past MAX_SENT_TEXT makes both builders return 0, which gives empty vectors.
    const V2Content tooLong = {"A", "a", longest.c_str(), MAX_SENT_TEXT + 1, vectors::SENT_AT};
    EXPECT_TRUE(Sealed(tooLong).empty());
    EXPECT_TRUE(ToAll(tooLong).empty());
}

TEST_F(DirectV2Test, AReceiptRoundTripsAndNamesWhatWasReceived)
{
    // The receipt's hash covers the whole sealed datagram as received, checked against HashBytes
    // of the same bytes.
    const Bytes sealed = Sealed();
    const Bytes receipt = Receipt(sealed, static_cast<DWORD>(sealed.size()));
    ASSERT_FALSE(receipt.empty());
    V2Receipt decoded;
    ASSERT_EQ(V2_ACCEPTED, DecodeV2Receipt(receipt.data(), static_cast<DWORD>(receipt.size()), &decoded));
    EXPECT_TRUE(SameMessageId(vectors::SEALED_ID, decoded.id));
    EXPECT_EQ(0, memcmp(recipientKeys.publicKey.bytes, decoded.receiver.bytes, PUBLIC_KEY_SIZE));
    EXPECT_EQ(RECEIPT_KEPT_TEXT, decoded.status);
    BYTE hash[HASH_SIZE];
    HashBytes(sealed.data(), static_cast<DWORD>(sealed.size()), hash);
    EXPECT_EQ(0, memcmp(hash, decoded.receivedHash, HASH_SIZE));
    EXPECT_EQ(vectors::RECIPIENT_COMPUTER, Text(decoded.computer));
}

// A receipt is never larger than the text it answers: its name is cut, or no receipt at all.
TEST_F(DirectV2Test, AReceiptFitsInTheSizeOfWhatItAnswers)
{
    const Bytes sealed = Sealed();
    struct Case {
        DWORD limit;
        DWORD expected;
    };
    // A limit below the fixed part gives no receipt at all. A limit exactly at the fixed part
    // leaves an empty name, and the fixed part plus 3 keeps 3 bytes of the name. No real limit
    // gives the full five-byte recipient computer name.
    const Case cases[] = {
        {V2_RECEIPT_FIXED - 1, 0},
        {V2_RECEIPT_FIXED, V2_RECEIPT_FIXED},
        {V2_RECEIPT_FIXED + 3, V2_RECEIPT_FIXED + 3},
        {MAX_V2_DATAGRAM, V2_RECEIPT_FIXED + 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        const Bytes receipt = Receipt(sealed, c.limit);
        EXPECT_EQ(c.expected, receipt.size());
        V2Receipt decoded;
        // A limit too small yields an empty vector, so only a receipt that was built is decoded.
        if (!receipt.empty()) {
            EXPECT_EQ(V2_ACCEPTED, DecodeV2Receipt(receipt.data(), static_cast<DWORD>(receipt.size()), &decoded));
        }
    }
}

TEST_F(DirectV2Test, AProbeAndItsAnswerRoundTrip)
{
    // The probe is always V2_PROBE_SIZE and carries the asking computer's name.
    const Bytes probe = Probe();
    EXPECT_EQ(V2_PROBE_SIZE, probe.size());
    V2Probe decodedProbe;
    ASSERT_EQ(V2_ACCEPTED, DecodeV2Probe(probe.data(), static_cast<DWORD>(probe.size()), &decodedProbe));
    EXPECT_TRUE(SameMessageId(vectors::PROBE_ID, decodedProbe.id));
    EXPECT_EQ(vectors::SENDER_COMPUTER, Text(decodedProbe.computer));

    const Bytes answer = Answer();
    V2Answer decoded;
    ASSERT_EQ(V2_ACCEPTED, DecodeV2Answer(answer.data(), static_cast<DWORD>(answer.size()), &decoded));
    EXPECT_TRUE(SameMessageId(vectors::PROBE_ID, decoded.id));
    EXPECT_EQ(0, memcmp(recipientKeys.publicKey.bytes, decoded.answerer.bytes, PUBLIC_KEY_SIZE));
    EXPECT_EQ(vectors::RECIPIENT_COMPUTER, Text(decoded.computer));
    EXPECT_EQ(vectors::RECIPIENT_USER, Text(decoded.user));
}

TEST_F(DirectV2Test, AnAnswerIsNeverLargerThanItsProbe)
{
    // Both names are 20 bytes over the limit, so both are cut. The answer lands exactly on
    // MAX_V2_ANSWER_SIZE and still fits within a probe.
    const std::string longest(MAX_DECLARED_NAME + 20, 'z');
    const Bytes answer = Answer(longest.c_str(), longest.c_str());
    EXPECT_EQ(MAX_V2_ANSWER_SIZE, answer.size());
    EXPECT_LE(answer.size(), Probe().size());
}

TEST_F(DirectV2Test, ATextFromTooLongAgoOrAheadIsRefused)
{
    struct Case {
        long long offset;  // receiver's clock minus the sender's, seconds
        V2Fault expected;
    };
    // The window is inclusive at 600 seconds either way: 600 and -600 pass, while 601 and -601 are
    // stale. Larger skews up to a day are refused the same way.
    const Case cases[] = {
        {0, V2_ACCEPTED},       {600, V2_ACCEPTED},   {-600, V2_ACCEPTED},
        {601, V2_STALE},        {-601, V2_STALE},     {11 * 60, V2_STALE},
        {-11 * 60, V2_STALE},   {3600 * 24, V2_STALE},
    };
    const Bytes sealed = Sealed();
    const Bytes toAll = ToAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // Sealed texts and texts to all share the same time check.
        EXPECT_EQ(c.expected, DecodeText(sealed, vectors::SENT_AT + c.offset));
        EXPECT_EQ(c.expected, DecodeText(toAll, vectors::SENT_AT + c.offset));
    }
}

TEST_F(DirectV2Test, ATextSealedForOneComputerIsRefusedByAnother)
{
    // The same key (a copied profile) under another computer's name: the signature names the recipient.
    EXPECT_EQ(V2_BAD_SIGNATURE, DecodeText(Sealed(), vectors::SENT_AT, "CHARLIE"));
    // Another key: it cannot be opened at all.
    const Bytes sealed = Sealed();
    // A different seed gives a different key pair. Because Recipient() points at recipientKeys,
    // the decode opens with the wrong key and cannot open the datagram.
    BYTE seed[KEY_SEED_SIZE] = {9};
    MakeKeyPairFromSeed(seed, &recipientKeys);
    EXPECT_EQ(V2_UNOPENED, DecodeText(sealed));
}

// A text sealed for BRAVO, opened there and sealed again by BRAVO for CHARLIE, keeping the sender's signature.
TEST_F(DirectV2Test, ATextResealedToAnotherComputerIsRefused)
{
    const Bytes sealed = Sealed();
    ASSERT_EQ(V2_ACCEPTED, DecodeText(sealed));
    // This is the length of the contents the decode just before left in `opened`. That decode must
    // run first or `opened` holds nothing to reseal. Example: a datagram of V2_SEALED_PREFIX +
    // SEAL_OVERHEAD + n bytes leaves n.
    const DWORD contents = static_cast<DWORD>(sealed.size()) - V2_SEALED_PREFIX - SEAL_OVERHEAD;
    Bytes forwarded = sealed;
    BYTE charlieSeed[KEY_SEED_SIZE] = {3};
    KeyPair charlie;
    MakeKeyPairFromSeed(charlieSeed, &charlie);
    // BRAVO seals the same contents, the sender's signature inside, to CHARLIE as if from the sender: it
    // can only seal as itself, so the datagram carries BRAVO's key, which did not sign.
    memcpy(&forwarded[DIRECT_HEADER_SIZE], recipientKeys.publicKey.bytes, PUBLIC_KEY_SIZE);
    ASSERT_TRUE(SealBytes(recipientKeys, charlie.publicKey, nonce, opened, contents,
                          &forwarded[V2_SEALED_PREFIX]));
    // Switches the fixture to CHARLIE's keys so the datagram opens. The inner signature, made by
    // the sender over BRAVO, must then fail.
    recipientKeys = charlie;
    EXPECT_EQ(V2_BAD_SIGNATURE, DecodeText(forwarded, vectors::SENT_AT, "CHARLIE"));
}

TEST_F(DirectV2Test, AVersion1DatagramIsNotTakenForVersion2)
{
    // A version-1 probe must be told apart by version and refused by the version-2 decoder. A
    // version-2 datagram is likewise refused by the version-1 header parser.
    BYTE v1[MAX_DIRECT_DATAGRAM];
    const DWORD size = BuildDirectProbe(vectors::PROBE_ID, "ALPHA", v1, sizeof v1);
    EXPECT_EQ(DIRECT_VERSION, DirectVersionOf(v1, size));
    V2Probe probe;
    EXPECT_EQ(V2_OTHER_VERSION, DecodeV2Probe(v1, size, &probe));
    const Bytes sealed = Sealed();
    EXPECT_EQ(DIRECT_VERSION_2, DirectVersionOf(sealed.data(), static_cast<DWORD>(sealed.size())));
    DirectHeader header;
    EXPECT_EQ(DIRECT_OTHER_VERSION, ParseDirectHeader(sealed.data(), static_cast<DWORD>(sealed.size()), &header));
}

// Every datagram kind that is signed or sealed, with each of its bytes flipped in turn, each shorter
// length, and a byte more: none is taken.
TEST_F(DirectV2Test, NoAlteredSignedOrSealedDatagramIsTaken)
{
    // The lambdas capture these outputs by reference, so they must outlive `kinds`.
    V2Receipt receipt;
    V2Answer answer;
    struct Kind {
        const char* name;
        Bytes datagram;
        std::function<V2Fault(const Bytes&)> decode;
    };
    const Bytes sealed = Sealed();
    const std::vector<Kind> kinds = {
        {"sealed text", sealed, [&](const Bytes& d) { return DecodeText(d); }},
        {"text to all", ToAll(), [&](const Bytes& d) { return DecodeText(d); }},
        {"receipt", Receipt(sealed, MAX_V2_DATAGRAM),
         [&](const Bytes& d) { return DecodeV2Receipt(d.data(), static_cast<DWORD>(d.size()), &receipt); }},
        {"answer", Answer(),
         [&](const Bytes& d) { return DecodeV2Answer(d.data(), static_cast<DWORD>(d.size()), &answer); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Each unaltered datagram must decode first, or a refusal below would prove nothing.
        ASSERT_EQ(V2_ACCEPTED, kind.decode(kind.datagram));
        for (size_t at = 0; at < kind.datagram.size(); ++at) {
            // Flips the lowest and the highest bit of every byte in turn, each on a fresh copy.
            for (BYTE mask : {0x01, 0x80}) {
                Bytes altered = kind.datagram;
                altered[at] ^= mask;
                EXPECT_NE(V2_ACCEPTED, kind.decode(altered)) << "byte " << at << " ^ " << int(mask);
            }
        }
        // Every strict prefix, down to the empty one, must be refused.
        for (size_t length = 0; length < kind.datagram.size(); ++length)
            EXPECT_NE(V2_ACCEPTED, kind.decode(Bytes(kind.datagram.begin(), kind.datagram.begin() + length)))
                << "cut to " << length;
        // One trailing zero byte must also be refused, so no slack is allowed after a signed or
        // sealed datagram.
        Bytes longer = kind.datagram;
        longer.push_back(0);
        EXPECT_NE(V2_ACCEPTED, kind.decode(longer));
    }
}

// Datagrams made to mislead a decoder: each refused for its own reason.
TEST_F(DirectV2Test, MalformedDatagramsAreRefusedForTheirFault)
{
    const Bytes toAll = ToAll();
    // Offset of the computer name's length byte in a text to all: header, then sender key, then
    // time.
    const DWORD computerLength = DIRECT_HEADER_SIZE + PUBLIC_KEY_SIZE + V2_TIME_SIZE;
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        V2Fault expected;
    };
    // Each case expects one specific fault. That pins the order of checks, such as size and length
    // before the signature.
    const Case cases[] = {
        {"empty", [] { return Bytes(); }, V2_TRUNCATED},
        {"the magic alone", [] { return Bytes{'S', 'C', 'R', 'V'}; }, V2_TRUNCATED},
        {"not ours", [] { return Bytes{'H', 'T', 'T', 'P', '/', '1', '.', '1'}; }, V2_NOT_OURS},
        {"the header alone", [&] { return Bytes(toAll.begin(), toAll.begin() + DIRECT_HEADER_SIZE); }, V2_TRUNCATED},
        {"a key cut short", [&] { return Bytes(toAll.begin(), toAll.begin() + DIRECT_HEADER_SIZE + 20); },
         V2_TRUNCATED},
        {"version 3", [&] { Bytes d = toAll; d[4] = 3; return d; }, V2_OTHER_VERSION},
        {"kind 9", [&] { Bytes d = toAll; d[5] = 9; return d; }, V2_UNKNOWN_KIND},
        {"a name's length of 64", [&] { Bytes d = toAll; d[computerLength] = 64; return d; }, V2_OVERSIZE},
        {"a name's length of 255", [&] { Bytes d = toAll; d[computerLength] = 255; return d; }, V2_OVERSIZE},
        {"a name past the end", [&] { Bytes d = toAll; d[computerLength] = 63; d.resize(computerLength + 40); return d; },
         V2_TRUNCATED},
        {"larger than any datagram", [&] { Bytes d = toAll; d.resize(MAX_V2_DATAGRAM + 1); return d; }, V2_OVERSIZE},
        {"a text longer than 423 bytes",
         [&] { Bytes d(toAll.begin(), toAll.begin() + computerLength); d.push_back(0); d.push_back(0);
               // Two zero bytes, then MAX_SENT_TEXT + 1 text bytes and an all-zero signature. The
               // expected fault is oversize rather than a bad signature, so the text length is
               // checked first.
               d.resize(d.size() + MAX_SENT_TEXT + 1, 'x'); d.resize(d.size() + SIGNATURE_SIZE); return d; },
         V2_OVERSIZE},
        {"a key that is no point", [&] { Bytes d = toAll; std::fill(d.begin() + 16, d.begin() + 48, 0); return d; },
         V2_BAD_SIGNATURE},
        {"a zero signature", [&] { Bytes d = toAll; std::fill(d.end() - 64, d.end(), 0); return d; }, V2_BAD_SIGNATURE},
        {"another's key", [&] { Bytes d = toAll; memcpy(&d[16], recipientKeys.publicKey.bytes, 32); return d; },
         V2_BAD_SIGNATURE},
        {"a sealed text cut to its fixed part", [&] { Bytes d = Sealed(); d.resize(V2_SEALED_FIXED - 1); return d; },
         V2_TRUNCATED},
        {"a sealed text with another nonce", [&] { Bytes d = Sealed(); d[60] ^= 1; return d; }, V2_UNOPENED},
    };
    // A fresh datagram is made for each case, so no alteration carries over to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, DecodeText(c.make()));
    }
}

TEST_F(DirectV2Test, MalformedProbesAndReceiptsAreRefused)
{
    // A probe must be exactly V2_PROBE_SIZE. One byte short is truncated, and a nonzero last byte
    // is refused as oversize.
    const Bytes probe = Probe();
    V2Probe decodedProbe;
    Bytes shortProbe(probe.begin(), probe.end() - 1);
    EXPECT_EQ(V2_TRUNCATED, DecodeV2Probe(shortProbe.data(), static_cast<DWORD>(shortProbe.size()), &decodedProbe));
    Bytes padded = probe;
    padded.back() = 1;
    EXPECT_EQ(V2_OVERSIZE, DecodeV2Probe(padded.data(), static_cast<DWORD>(padded.size()), &decodedProbe));
    Bytes longName = probe;
    // The name length right after the header, set to 200, is past MAX_DECLARED_NAME.
    longName[DIRECT_HEADER_SIZE] = 200;
    EXPECT_EQ(V2_OVERSIZE, DecodeV2Probe(longName.data(), static_cast<DWORD>(longName.size()), &decodedProbe));

    const Bytes sealed = Sealed();
    Bytes receipt = Receipt(sealed, MAX_V2_DATAGRAM);
    V2Receipt decoded;
    // The status byte follows the header and the receiver's key, and 7 is not one the decoder
    // knows.
    receipt[DIRECT_HEADER_SIZE + PUBLIC_KEY_SIZE] = 7;  // a status no version knows
    EXPECT_EQ(V2_UNKNOWN_KIND, DecodeV2Receipt(receipt.data(), static_cast<DWORD>(receipt.size()), &decoded));
    // A text is no receipt, nor a receipt a text.
    EXPECT_EQ(V2_UNKNOWN_KIND, DecodeV2Receipt(sealed.data(), static_cast<DWORD>(sealed.size()), &decoded));
    // A receipt's kind is refused by the text decoder, just as a sealed text is refused by the
    // receipt decoder.
    EXPECT_EQ(V2_UNKNOWN_KIND, DecodeText(Receipt(sealed, MAX_V2_DATAGRAM)));
}

// The vectors of docs/protocol.md, byte for byte.
TEST_F(DirectV2Test, TheTestVectorsAreMet)
{
    // Every key, fingerprint and datagram must match the hex vectors above exactly.
    const Bytes sealed = Sealed();
    EXPECT_EQ(SENDER_PUBLIC_KEY, Hex(Bytes(sender.publicKey.bytes, sender.publicKey.bytes + PUBLIC_KEY_SIZE)));
    EXPECT_EQ(RECIPIENT_PUBLIC_KEY,
              Hex(Bytes(recipientKeys.publicKey.bytes, recipientKeys.publicKey.bytes + PUBLIC_KEY_SIZE)));
    // Both fingerprints go through one buffer, each compared right after it is written.
    wchar_t fingerprint[FINGERPRINT_TEXT_SIZE];
    FingerprintText(FingerprintOf(sender.publicKey), fingerprint);
    EXPECT_STREQ(SENDER_FINGERPRINT, fingerprint);
    FingerprintText(FingerprintOf(recipientKeys.publicKey), fingerprint);
    EXPECT_STREQ(RECIPIENT_FINGERPRINT, fingerprint);
    EXPECT_EQ(SEALED_TEXT, Hex(sealed));
    EXPECT_EQ(TEXT_TO_ALL, Hex(ToAll()));
    EXPECT_EQ(RECEIPT, Hex(Receipt(sealed, static_cast<DWORD>(sealed.size()))));
    EXPECT_EQ(PROBE, Hex(Probe()));
    EXPECT_EQ(ANSWER, Hex(Answer()));
}

} // namespace
