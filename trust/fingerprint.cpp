/*
 * FingerprintOf hashes the key and reduces its first twelve hash bytes to three groups;
 * FingerprintText spells those as fixed-width digits, and SameFingerprint compares them group by
 * group.
 */
#include "fingerprint.h"

namespace {

const DWORD GROUP_MODULUS = 100000;  // 10^FINGERPRINT_GROUP_DIGITS
const DWORD GROUP_BYTES = 4;

} // namespace

Fingerprint FingerprintOf(const PublicKey& key)
{
    BYTE hash[HASH_SIZE];
    HashBytes(key.bytes, PUBLIC_KEY_SIZE, hash);
    Fingerprint fingerprint;
    for (DWORD group = 0; group < FINGERPRINT_GROUPS; ++group) {
        const BYTE* bytes = hash + group * GROUP_BYTES;
        // The last byte is widened before its shift so a high bit does not overflow an int.
        const DWORD number = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<DWORD>(bytes[3]) << 24);
        fingerprint.groups[group] = number % GROUP_MODULUS;
    }
    return fingerprint;
}

void FingerprintText(const Fingerprint& fingerprint, wchar_t (&text)[FINGERPRINT_TEXT_SIZE])
{
    for (DWORD group = 0; group < FINGERPRINT_GROUPS; ++group) {
        wchar_t* digits = text + group * (FINGERPRINT_GROUP_DIGITS + 1);
        // Reducing again keeps any group to five digits; 7 is written "00007", filled from the
        // last digit back.
        DWORD number = fingerprint.groups[group] % GROUP_MODULUS;
        for (DWORD digit = FINGERPRINT_GROUP_DIGITS; digit-- > 0;) {
            digits[digit] = static_cast<wchar_t>(L'0' + number % 10);
            number /= 10;
        }
        // A space follows each group but the last, which gets the terminator, filling all 18
        // elements.
        digits[FINGERPRINT_GROUP_DIGITS] = group + 1 < FINGERPRINT_GROUPS ? L' ' : L'\0';
    }
}

bool SameFingerprint(const Fingerprint& a, const Fingerprint& b)
{
    for (DWORD group = 0; group < FINGERPRINT_GROUPS; ++group)
        if (a.groups[group] != b.groups[group])
            return false;
    return true;
}
