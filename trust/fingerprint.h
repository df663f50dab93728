// A key's fingerprint: a short number two people can read to each other or
// compare on a phone to know they hold the same key. 15 decimal digits in
// three groups of five ("01234 56789 01234"): group i is the little-endian
// 32-bit number at bytes 4i to 4i + 3 of the key's BLAKE2b-256 hash, modulo
// 100000 (almost 50 bits in all; docs/protocol.md). 32-bit arithmetic alone,
// so that the plug-in needs no division helpers of the compiler's library.
#pragma once

#include <windows.h>

#include "trust_crypto.h"

const DWORD FINGERPRINT_GROUPS = 3;
const DWORD FINGERPRINT_GROUP_DIGITS = 5;
// Digits, a space between groups, the terminator.
const DWORD FINGERPRINT_TEXT_SIZE = FINGERPRINT_GROUPS * (FINGERPRINT_GROUP_DIGITS + 1);

struct Fingerprint {
    DWORD groups[FINGERPRINT_GROUPS];  // each below 100000
};

Fingerprint FingerprintOf(const PublicKey& key);
void FingerprintText(const Fingerprint& fingerprint, wchar_t (&text)[FINGERPRINT_TEXT_SIZE]);
bool SameFingerprint(const Fingerprint& a, const Fingerprint& b);
