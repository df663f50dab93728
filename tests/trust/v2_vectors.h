// The inputs of version 2's test vectors (docs/protocol.md): fixed seeds,
// names, ids, nonce, time and text, from which the datagrams' bytes follow.
#pragma once

#include <windows.h>

#include "direct_datagram_v2.h"

namespace vectors {

inline void Seed(BYTE first, BYTE (&seed)[KEY_SEED_SIZE])
{
    for (DWORD i = 0; i < KEY_SEED_SIZE; ++i)
        seed[i] = static_cast<BYTE>(first + i);
}

// Sender: seed 00 01 .. 1f; recipient inbox: seed 20 21 .. 3f.
inline KeyPair Sender()
{
    BYTE seed[KEY_SEED_SIZE];
    Seed(0x00, seed);
    KeyPair pair;
    MakeKeyPairFromSeed(seed, &pair);
    return pair;
}

inline KeyPair Recipient()
{
    BYTE seed[KEY_SEED_SIZE];
    Seed(0x20, seed);
    KeyPair pair;
    MakeKeyPairFromSeed(seed, &pair);
    return pair;
}

const char SENDER_COMPUTER[] = "ALPHA";
const char SENDER_USER[] = "ann";
const char RECIPIENT_COMPUTER[] = "BRAVO";
const char RECIPIENT_USER[] = "bob";
const char TEXT[] = "Lunch at 12? Gr\xc3\xbc\xc3\x9f" "e";  // "Grüße" in UTF-8
const ULONGLONG SENT_AT = 1767225600;  // 2026-01-01 00:00:00 UTC
const MessageId SEALED_ID = {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};
const MessageId TO_ALL_ID = {{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}};
const MessageId PROBE_ID = {{0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28}};

// 40 41 .. 57
inline void Nonce(BYTE (&nonce)[SEAL_NONCE_SIZE])
{
    for (DWORD i = 0; i < SEAL_NONCE_SIZE; ++i)
        nonce[i] = static_cast<BYTE>(0x40 + i);
}

inline V2Content Content()
{
    return V2Content{SENDER_COMPUTER, SENDER_USER, TEXT, static_cast<DWORD>(sizeof TEXT - 1), SENT_AT};
}

} // namespace vectors
