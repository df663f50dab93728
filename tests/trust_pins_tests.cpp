// Pins of others' keys (trust on first use) and fingerprints.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "file_bytes.h"
#include "fingerprint.h"
#include "pins.h"
#include "scratch_folder.h"

namespace {

const ULONGLONG FIRST_TIME = 133000000000000000ULL;  // a FILETIME in 2022
// A FILETIME counts 100-nanosecond ticks, so 10,000,000 × 3600 ticks is one hour after FIRST_TIME.
const ULONGLONG LATER = FIRST_TIME + 10000000ULL * 3600;

// Every byte is set to fill, so KeyOf(1) and KeyOf(2) differ and key.bytes[0] alone tells them
// apart.
PublicKey KeyOf(BYTE fill)
{
    PublicKey key;
    FillMemory(key.bytes, sizeof key.bytes, fill);
    return key;
}

PinnedName Name(const char* text)
{
    // The length is strlen's, with no terminator counted; the text must outlive the PinnedName.
    return PinnedName{text, static_cast<DWORD>(strlen(text))};
}

class PinsTest : public ::testing::Test {
protected:
    PinsTest() : folder(L"scrivlet-pins-test") {}

    // now defaults to LATER, so pins made at FIRST_TIME are older than any default check.
    PinCheck Check(const char* computer, const char* user, const PublicKey& key, ULONGLONG now = LATER)
    {
        PinCheck check;
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
                  CheckPin(folder.Path().c_str(), Name(computer), Name(user), key, now, &check));
        return check;
    }

    std::wstring PinsFile() const { return folder.File(PINS_FILE); }

    ScratchFolder folder;
};

TEST_F(PinsTest, FirstUsePinsTheKeyThatIsThenVerified)
{
    // The first sight pins the key with its time. The check an hour later verifies it and reports
    // FIRST_TIME, not LATER, as first seen.
    EXPECT_EQ(PIN_NEW_SENDER, Check("ALPHA", "ann", KeyOf(1), FIRST_TIME).verdict);
    const PinCheck again = Check("ALPHA", "ann", KeyOf(1));
    EXPECT_EQ(PIN_VERIFIED, again.verdict);
    EXPECT_EQ(FIRST_TIME, again.firstSeen);
    EXPECT_FALSE(again.pinsWereDamaged);
}

TEST_F(PinsTest, NamesDifferingInCaseAreOnePin)
{
    Check("ALPHA", "ann", KeyOf(1));
    // Verified though both names differ in case, so the computer and the user are each matched
    // without regard to case.
    EXPECT_EQ(PIN_VERIFIED, Check("alpha", "ANN", KeyOf(1)).verdict);
}

TEST_F(PinsTest, EachComputerAndUserHasAPinOfItsOwn)
{
    Check("ALPHA", "ann", KeyOf(1));
    EXPECT_EQ(PIN_NEW_SENDER, Check("ALPHA", "bob", KeyOf(2)).verdict);
    EXPECT_EQ(PIN_NEW_SENDER, Check("BRAVO", "ann", KeyOf(3)).verdict);
    EXPECT_EQ(PIN_VERIFIED, Check("ALPHA", "ann", KeyOf(1)).verdict);
    EXPECT_EQ(PIN_VERIFIED, Check("BRAVO", "ann", KeyOf(3)).verdict);
}

TEST_F(PinsTest, AnotherKeyIsAChangeUntilTheNewOneIsTrusted)
{
    Check("ALPHA", "ann", KeyOf(1), FIRST_TIME);
    const PinCheck changed = Check("ALPHA", "ann", KeyOf(2));
    EXPECT_EQ(PIN_KEY_CHANGED, changed.verdict);
    // A changed verdict carries the still-pinned KeyOf(1). The new key stays a change and the old
    // one stays verified until TrustNewKey replaces the pin; then the roles swap and first seen
    // becomes LATER.
    EXPECT_EQ(0, memcmp(KeyOf(1).bytes, changed.pinned.bytes, PUBLIC_KEY_SIZE));
    EXPECT_EQ(PIN_KEY_CHANGED, Check("ALPHA", "ann", KeyOf(2)).verdict);
    EXPECT_EQ(PIN_VERIFIED, Check("ALPHA", "ann", KeyOf(1)).verdict);

    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              TrustNewKey(folder.Path().c_str(), Name("ALPHA"), Name("ann"), KeyOf(2), LATER));
    const PinCheck trusted = Check("ALPHA", "ann", KeyOf(2));
    EXPECT_EQ(PIN_VERIFIED, trusted.verdict);
    EXPECT_EQ(LATER, trusted.firstSeen);
    EXPECT_EQ(PIN_KEY_CHANGED, Check("ALPHA", "ann", KeyOf(1)).verdict);
}

void CollectPin(const PinnedName& computer, const PinnedName& user, const PublicKey& key, ULONGLONG firstSeen,
                void* context)
{
    static_cast<std::string*>(context)->append(std::string(computer.bytes, computer.length) + "\\"
                                               + std::string(user.bytes, user.length) + "="
                                               + std::to_string(key.bytes[0]) + "@"
                                               + std::to_string(firstSeen == FIRST_TIME ? 1 : 2) + ";");
}

TEST_F(PinsTest, EveryPinIsVisitedWithoutPinningAnything)
{
    std::string seen;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), VisitPins(folder.Path().c_str(), CollectPin, &seen));
    EXPECT_EQ("", seen) << "no file, no pins";
    Check("ALPHA", "ann", KeyOf(1), FIRST_TIME);
    Check("BRAVO", "bob", KeyOf(2));
    Check("ALPHA", "ann", KeyOf(3));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), VisitPins(folder.Path().c_str(), CollectPin, &seen));
    // Checking ann with KeyOf(3) gave a change, so her pin still shows key 1 from FIRST_TIME, and
    // bob, pinned at LATER, shows @2.
    EXPECT_EQ("ALPHA\\ann=1@1;BRAVO\\bob=2@2;", seen) << "a changed key is not pinned";
}

TEST_F(PinsTest, NamesLongerThanAnyOnTheWireAreRefused)
{
    // One byte over MAX_PIN_NAME is refused with ERROR_INVALID_PARAMETER, while exactly
    // MAX_PIN_NAME for both names pins and then verifies.
    const std::string longName(MAX_PIN_NAME + 1, 'x');
    PinCheck check;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER),
              CheckPin(folder.Path().c_str(), Name(longName.c_str()), Name("ann"), KeyOf(1), LATER, &check));
    const std::string longest(MAX_PIN_NAME, 'x');
    EXPECT_EQ(PIN_NEW_SENDER, Check(longest.c_str(), longest.c_str(), KeyOf(1)).verdict);
    EXPECT_EQ(PIN_VERIFIED, Check(longest.c_str(), longest.c_str(), KeyOf(1)).verdict);
}

TEST_F(PinsTest, WhenFullANewPinTakesThePlaceOfTheOldest)
{
    for (DWORD i = 0; i < MAX_PINS; ++i) {
        const std::string computer = "PC" + std::to_string(i);
        // PC0 is pinned at FIRST_TIME and each other PCi at FIRST_TIME + 1000 + i (PC1 at +1001),
        // so PC0 alone is the oldest.
        Check(computer.c_str(), "ann", KeyOf(1), FIRST_TIME + (i == 0 ? 0 : 1000 + i));
    }
    EXPECT_EQ(PIN_NEW_SENDER, Check("NEWCOMER", "ann", KeyOf(2)).verdict);
    EXPECT_EQ(PIN_VERIFIED, Check("NEWCOMER", "ann", KeyOf(2)).verdict);
    EXPECT_EQ(PIN_VERIFIED, Check("PC1", "ann", KeyOf(1)).verdict);
    EXPECT_EQ(PIN_VERIFIED, Check(("PC" + std::to_string(MAX_PINS - 1)).c_str(), "ann", KeyOf(1)).verdict);
    // PC0, first seen longest ago, made room.
    EXPECT_EQ(PIN_NEW_SENDER, Check("PC0", "ann", KeyOf(1)).verdict);
}

// Each way the pins file can be damaged or forged: set aside (never deleted), and the pins start afresh.
TEST_F(PinsTest, ADamagedPinsFileIsSetAsideAndPinsStartAfresh)
{
    struct Damage {
        const char* what;
        std::string (*spoil)(std::string);
    };
    // These cases take byte 4 as the version, bytes 5 and 6 as part of the count, byte 20 as
    // inside a key and the last byte as part of the checksum; each is applied to a file holding
    // one pin.
    const Damage damages[] = {
        {"empty", [](std::string) { return std::string(); }},
        {"cut short", [](std::string file) { return file.substr(0, file.size() - 1); }},
        {"a byte of a key flipped", [](std::string file) { file[20] ^= 0x40; return file; }},
        {"the checksum flipped", [](std::string file) { file.back() ^= 1; return file; }},
        {"another version", [](std::string file) { file[4] = 2; return file; }},
        {"a huge count", [](std::string file) { file[5] = file[6] = '\xff'; return file; }},
        {"larger than any pins file", [](std::string file) { return file + std::string(300000, '\0'); }},
        {"text", [](std::string) { return std::string("ALPHA ann 0101010101"); }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        // The old file is deleted first, so every round damages a freshly written one-pin file; in
        // the first round there may be none to delete.
        DeleteFileW(PinsFile().c_str());
        Check("ALPHA", "ann", KeyOf(1));
        const std::string damaged = damage.spoil(ReadWholeFile(PinsFile()));
        ASSERT_TRUE(WriteWholeFile(PinsFile(), damaged));
        // The damaged file's pin is gone, so KeyOf(2) is a new sender rather than a change.
        const PinCheck afresh = Check("ALPHA", "ann", KeyOf(2));
        EXPECT_TRUE(afresh.pinsWereDamaged);
        EXPECT_EQ(PIN_NEW_SENDER, afresh.verdict);
        EXPECT_EQ(damaged, ReadWholeFile(afresh.aside));
        EXPECT_EQ(PIN_VERIFIED, Check("ALPHA", "ann", KeyOf(2)).verdict);
        ASSERT_TRUE(DeleteFileW(afresh.aside));
    }
}

// A forged file with a right checksum but lengths that point past its end.
TEST_F(PinsTest, APinsFileWithLengthsPastItsEndIsDamaged)
{
    Check("ALPHA", "ann", KeyOf(1));
    std::string file = ReadWholeFile(PinsFile());
    // The checksum is recomputed below, so only checks on the lengths themselves can refuse this
    // file.
    file[7] = 60;  // the first computer name's length
    // Its checksum made again, as a hostile writer would.
    const DWORD body = static_cast<DWORD>(file.size() - HASH_SIZE);
    HashBytes(reinterpret_cast<const BYTE*>(file.data()), body, reinterpret_cast<BYTE*>(&file[body]));
    ASSERT_TRUE(WriteWholeFile(PinsFile(), file));
    EXPECT_TRUE(Check("ALPHA", "ann", KeyOf(1)).pinsWereDamaged);
}

TEST(Fingerprint, IsFifteenDigitsInThreeGroups)
{
    struct Case {
        Fingerprint fingerprint;
        const wchar_t* text;
    };
    // Each group prints as five digits with leading zeros, one space between groups; 7 gives
    // "00007".
    const Case cases[] = {
        {{{0, 0, 0}}, L"00000 00000 00000"},
        {{{12345, 67890, 12345}}, L"12345 67890 12345"},
        {{{99999, 99999, 99999}}, L"99999 99999 99999"},
        {{{0, 7, 42}}, L"00000 00007 00042"},
    };
    for (const Case& c : cases) {
        wchar_t text[FINGERPRINT_TEXT_SIZE];
        FingerprintText(c.fingerprint, text);
        EXPECT_STREQ(c.text, text);
    }
}

// Each group is four bytes of the key's hash, little-endian, modulo 100000.
TEST(Fingerprint, IsTheKeysHashInThreeGroups)
{
    // Crypto is started before HashBytes and FingerprintOf are used.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), StartTrustCrypto());
    const PublicKey key = KeyOf(7);
    BYTE hash[HASH_SIZE];
    HashBytes(key.bytes, PUBLIC_KEY_SIZE, hash);
    const Fingerprint fingerprint = FingerprintOf(key);
    // Group g is hash bytes 4g to 4g+3 read as a DWORD; group 1 uses bytes 4 to 7 and keeps the
    // value modulo 100000.
    for (DWORD group = 0; group < FINGERPRINT_GROUPS; ++group) {
        DWORD number = 0;
        memcpy(&number, hash + 4 * group, sizeof number);  // little-endian, as this processor is
        EXPECT_EQ(number % 100000, fingerprint.groups[group]);
    }
    EXPECT_TRUE(SameFingerprint(FingerprintOf(KeyOf(7)), fingerprint));
    EXPECT_FALSE(SameFingerprint(FingerprintOf(KeyOf(8)), fingerprint));
}

} // namespace
