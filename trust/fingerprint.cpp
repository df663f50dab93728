#include "fingerprint.h"

namespace {

const ULONGLONG FINGERPRINT_MODULUS = 1000000000000000ULL;  // 10^15
const DWORD FINGERPRINT_HASH_BYTES = 8;

} // namespace

ULONGLONG FingerprintOf(const PublicKey& key)
{
    BYTE hash[HASH_SIZE];
    HashBytes(key.bytes, PUBLIC_KEY_SIZE, hash);
    ULONGLONG number = 0;
    for (DWORD i = FINGERPRINT_HASH_BYTES; i-- > 0;)
        number = (number << 8) | hash[i];
    return number % FINGERPRINT_MODULUS;
}

void FingerprintText(ULONGLONG fingerprint, wchar_t (&text)[FINGERPRINT_TEXT_SIZE])
{
    DWORD position = FINGERPRINT_TEXT_SIZE - 1;
    text[position] = 0;
    for (DWORD digit = 0; digit < FINGERPRINT_DIGITS; ++digit) {
        if (digit > 0 && digit % FINGERPRINT_GROUP == 0)
            text[--position] = L' ';
        text[--position] = static_cast<wchar_t>(L'0' + fingerprint % 10);
        fingerprint /= 10;
    }
}
