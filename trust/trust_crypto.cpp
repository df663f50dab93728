/*
 * Wraps libsodium so the rest of the program works with Ed25519 keys, signatures, sealed messages,
 * hashes and random bytes as fixed-size byte arrays. Sealing and opening both go through
 * SharedKey, which turns the Ed25519 keys into their X25519 form and precomputes the crypto_box
 * key, wiping the secret part afterwards. The header's sizes are checked against the library's own
 * at compile time, so a mismatch stops the build.
 */
#include "trust_crypto.h"

#include <sodium.h>

namespace {

// X25519 public and secret keys share this one size, as the last assertion checks; both conversion
// buffers in SharedKey use it.
const DWORD X25519_KEY_SIZE = crypto_box_PUBLICKEYBYTES;
static_assert(PUBLIC_KEY_SIZE == crypto_sign_PUBLICKEYBYTES, "Ed25519 public key");
static_assert(SECRET_KEY_SIZE == crypto_sign_SECRETKEYBYTES, "Ed25519 secret key");
static_assert(KEY_SEED_SIZE == crypto_sign_SEEDBYTES, "Ed25519 seed");
static_assert(SIGNATURE_SIZE == crypto_sign_BYTES, "Ed25519 signature");
static_assert(SEAL_NONCE_SIZE == crypto_box_NONCEBYTES, "crypto_box nonce");
static_assert(SEAL_OVERHEAD == crypto_box_MACBYTES, "crypto_box authenticator");
static_assert(X25519_KEY_SIZE == crypto_box_SECRETKEYBYTES, "X25519 keys");

// The shared key of a sender and a recipient, from their keys' X25519 forms.
bool SharedKey(const KeyPair& own, const PublicKey& other, BYTE shared[crypto_box_BEFORENMBYTES])
{
    BYTE ownSecret[X25519_KEY_SIZE];
    BYTE otherPublic[X25519_KEY_SIZE];
    // Each step runs only if the one before returned 0, so an Ed25519 public key that is not a
    // usable point fails the first conversion and leaves made false.
    bool made = crypto_sign_ed25519_pk_to_curve25519(otherPublic, other.bytes) == 0
                && crypto_sign_ed25519_sk_to_curve25519(ownSecret, own.secretKey) == 0
                && crypto_box_beforenm(shared, otherPublic, ownSecret) == 0;
    sodium_memzero(ownSecret, sizeof ownSecret);
    return made;
}

} // namespace

void MakeKeyPairFromSeed(const BYTE seed[KEY_SEED_SIZE], KeyPair* pair)
{
    crypto_sign_seed_keypair(pair->publicKey.bytes, pair->secretKey, seed);
}

void MakeKeyPair(KeyPair* pair)
{
    crypto_sign_keypair(pair->publicKey.bytes, pair->secretKey);
}

bool KeyPairIsWhole(const KeyPair& pair)
{
    KeyPair remade;
    // The first KEY_SEED_SIZE bytes of the secret key are its seed. The pair counts as whole only
    // when that seed gives back both the same 64-byte secret key and the same public key.
    MakeKeyPairFromSeed(pair.secretKey, &remade);
    const bool whole = SameBytes(remade.secretKey, pair.secretKey, SECRET_KEY_SIZE)
                       && SameBytes(remade.publicKey.bytes, pair.publicKey.bytes, PUBLIC_KEY_SIZE);
    // remade holds a secret key as well, so it is wiped before returning.
    WipeBytes(&remade, sizeof remade);
    return whole;
}

void FillRandom(BYTE* out, DWORD size)
{
    randombytes_buf(out, size);
}

void WipeBytes(void* bytes, DWORD size)
{
    sodium_memzero(bytes, size);
}

bool SameBytes(const BYTE* a, const BYTE* b, DWORD size)
{
    // sodium_memcmp takes the same time wherever the bytes differ. The result is true only when
    // all `size` bytes are equal.
    return sodium_memcmp(a, b, size) == 0;
}

void SignBytes(const KeyPair& signer, const BYTE* message, DWORD size, BYTE signature[SIGNATURE_SIZE])
{
    // A detached signature is always SIGNATURE_SIZE bytes, so no length is asked back.
    crypto_sign_detached(signature, NULL, message, size, signer.secretKey);
}

bool VerifyBytes(const PublicKey& signer, const BYTE* message, DWORD size, const BYTE signature[SIGNATURE_SIZE])
{
    return crypto_sign_verify_detached(signature, message, size, signer.bytes) == 0;
}

bool SealBytes(const KeyPair& sender, const PublicKey& recipient, const BYTE nonce[SEAL_NONCE_SIZE],
               const BYTE* plain, DWORD size, BYTE* sealed)
{
    BYTE shared[crypto_box_BEFORENMBYTES];
    // `sealed` needs room for size + SEAL_OVERHEAD bytes. The shared key is wiped whether or not
    // sealing succeeded.
    bool sealedOk = SharedKey(sender, recipient, shared)
                    && crypto_box_easy_afternm(sealed, plain, size, nonce, shared) == 0;
    sodium_memzero(shared, sizeof shared);
    return sealedOk;
}

bool OpenBytes(const KeyPair& recipient, const PublicKey& sender, const BYTE nonce[SEAL_NONCE_SIZE],
               const BYTE* sealed, DWORD size, BYTE* plain)
{
    // Input shorter than the authenticator cannot be a sealed message, so it is rejected before
    // any key is derived. For example, size 10 gives false, and size 16 opens to 0 plain bytes.
    if (size < SEAL_OVERHEAD)
        return false;
    BYTE shared[crypto_box_BEFORENMBYTES];
    bool opened = SharedKey(recipient, sender, shared)
                  && crypto_box_open_easy_afternm(plain, sealed, size, nonce, shared) == 0;
    sodium_memzero(shared, sizeof shared);
    return opened;
}

void HashBytes(const BYTE* data, DWORD size, BYTE hash[HASH_SIZE])
{
    // Unkeyed BLAKE2b with a HASH_SIZE-byte output. Empty input still yields a full hash.
    crypto_generichash(hash, HASH_SIZE, data, size, NULL, 0);
}
