// A key's fingerprint: a short number two people can read to each other or
// compare on a phone to know they hold the same key. 15 decimal digits, shown
// in three groups of five ("01234 56789 01234"): the first 8 bytes of the
// key's BLAKE2b-256 hash as a little-endian number, modulo 10^15 (almost 50
// bits; docs/protocol.md).
#pragma once

#include <windows.h>

#include "trust_crypto.h"

const DWORD FINGERPRINT_DIGITS = 15;
const DWORD FINGERPRINT_GROUP = 5;
// Digits, a space between groups, the terminator.
const DWORD FINGERPRINT_TEXT_SIZE = FINGERPRINT_DIGITS + FINGERPRINT_DIGITS / FINGERPRINT_GROUP;

ULONGLONG FingerprintOf(const PublicKey& key);
void FingerprintText(ULONGLONG fingerprint, wchar_t (&text)[FINGERPRINT_TEXT_SIZE]);
