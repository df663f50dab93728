// The few cryptographic calls Scrivlet makes, all of them libsodium's: Ed25519
// signatures, sealing to a recipient's key (X25519 and XSalsa20-Poly1305, the
// Ed25519 keys turned into their X25519 form), BLAKE2b and random bytes.
// Nothing here is cryptography of our own.
//
// Plain Win32 code without a runtime: the plug-in and the inbox link it.
#pragma once

#include <windows.h>

const DWORD PUBLIC_KEY_SIZE = 32;   // Ed25519
const DWORD SECRET_KEY_SIZE = 64;   // Ed25519: the seed, then the public key
const DWORD KEY_SEED_SIZE = 32;
const DWORD SIGNATURE_SIZE = 64;
const DWORD SEAL_NONCE_SIZE = 24;
const DWORD SEAL_OVERHEAD = 16;     // the authenticator a sealed message grows by
const DWORD HASH_SIZE = 32;         // BLAKE2b-256

struct PublicKey {
    BYTE bytes[PUBLIC_KEY_SIZE];
};

// A user's key pair. Wiped by whoever holds it (WipeBytes) when done.
struct KeyPair {
    PublicKey publicKey;
    BYTE secretKey[SECRET_KEY_SIZE];
};

// Prepares the library once per process (crypto_start.cpp): picks the
// fastest implementation of each primitive for this processor. The calls
// below work without it, on the portable implementations the library starts
// with: the plug-in never calls it. ERROR_SUCCESS, or ERROR_DLL_INIT_FAILED
// when it cannot start.
DWORD StartTrustCrypto();

void MakeKeyPairFromSeed(const BYTE seed[KEY_SEED_SIZE], KeyPair* pair);
// A new key pair from the system's random source.
void MakeKeyPair(KeyPair* pair);
// False when the secret key's seed does not give its own public key back.
bool KeyPairIsWhole(const KeyPair& pair);

void FillRandom(BYTE* out, DWORD size);
void WipeBytes(void* bytes, DWORD size);
bool SameBytes(const BYTE* a, const BYTE* b, DWORD size);

void SignBytes(const KeyPair& signer, const BYTE* message, DWORD size, BYTE signature[SIGNATURE_SIZE]);
bool VerifyBytes(const PublicKey& signer, const BYTE* message, DWORD size, const BYTE signature[SIGNATURE_SIZE]);

// Encrypts `size` bytes to `recipient` (out: size + SEAL_OVERHEAD bytes);
// only the recipient's secret key opens it, and opening proves it came from
// `sender`. False when the recipient's key is not a usable point.
bool SealBytes(const KeyPair& sender, const PublicKey& recipient, const BYTE nonce[SEAL_NONCE_SIZE],
               const BYTE* plain, DWORD size, BYTE* sealed);
// Opens `size` sealed bytes (out: size - SEAL_OVERHEAD bytes); false when
// they were altered, are not for `recipient`, or not from `sender`.
bool OpenBytes(const KeyPair& recipient, const PublicKey& sender, const BYTE nonce[SEAL_NONCE_SIZE],
               const BYTE* sealed, DWORD size, BYTE* plain);

void HashBytes(const BYTE* data, DWORD size, BYTE hash[HASH_SIZE]);
