// Version 2 of Scrivlet's own datagrams: every text, receipt and answer
// signed by its sender's key (trust/), a text to a named computer sealed to
// that computer's inbox's key, and the sender's clock in every text so that
// an old one cannot be played again. The layout is the contract with every
// receiver (docs/protocol.md, with test vectors); all of it is bytes.
//
// Decoding takes anything anyone sent: every length is checked before it is
// used, and nothing is answered that was not verified.
//
// Plain Win32 code without a runtime: the plug-in and the receivers build it.
#pragma once

#include <windows.h>

#include "direct_datagram.h"
#include "trust_crypto.h"

const BYTE DIRECT_VERSION_2 = 2;

// One datagram of version 2 at most: within the IPv6 minimum MTU of 1280 with
// room for the IP and UDP headers.
const DWORD MAX_V2_DATAGRAM = 1200;

// Version 2 keeps kinds 1 to 4 and adds a sealed text.
const BYTE V2_SEALED_TEXT = 5;

const DWORD V2_TIME_SIZE = 8;  // seconds since 1970-01-01 UTC, little-endian
// A text whose time is further than this from the receiver's clock is dropped.
const ULONGLONG V2_MAX_CLOCK_DIFFERENCE = 600;

// Fixed parts of each kind (docs/protocol.md).
const DWORD V2_TEXT_FIXED = DIRECT_HEADER_SIZE + PUBLIC_KEY_SIZE + V2_TIME_SIZE + 2 + SIGNATURE_SIZE;
const DWORD V2_SEALED_PREFIX = DIRECT_HEADER_SIZE + PUBLIC_KEY_SIZE + SEAL_NONCE_SIZE;
const DWORD V2_SEALED_FIXED = V2_SEALED_PREFIX + SEAL_OVERHEAD + V2_TIME_SIZE + 2 + SIGNATURE_SIZE;
const DWORD V2_RECEIPT_FIXED = DIRECT_HEADER_SIZE + PUBLIC_KEY_SIZE + 1 + HASH_SIZE + 1 + SIGNATURE_SIZE;
const DWORD V2_ANSWER_FIXED = DIRECT_HEADER_SIZE + PUBLIC_KEY_SIZE + 2 + SIGNATURE_SIZE;
const DWORD MAX_V2_TEXT_SIZE = V2_TEXT_FIXED + 2 * MAX_DECLARED_NAME + MAX_SENT_TEXT;
const DWORD MAX_V2_SEALED_SIZE = V2_SEALED_FIXED + 2 * MAX_DECLARED_NAME + MAX_SENT_TEXT;
const DWORD MAX_V2_RECEIPT_SIZE = V2_RECEIPT_FIXED + MAX_DECLARED_NAME;
const DWORD MAX_V2_ANSWER_SIZE = V2_ANSWER_FIXED + 2 * MAX_DECLARED_NAME;
// A probe is padded to this size exactly, so that no answer outgrows it.
const DWORD V2_PROBE_SIZE = 256;
static_assert(MAX_V2_TEXT_SIZE <= MAX_V2_DATAGRAM, "a text fits in one datagram");
static_assert(MAX_V2_SEALED_SIZE <= MAX_V2_DATAGRAM, "a sealed text fits in one datagram");
static_assert(MAX_V2_ANSWER_SIZE <= V2_PROBE_SIZE, "an answer must not outgrow its probe");
// The sealed contents of a text at their largest.
const DWORD MAX_V2_CONTENTS = MAX_V2_SEALED_SIZE - V2_SEALED_PREFIX - SEAL_OVERHEAD;

// Why a datagram is not a version 2 datagram that can be taken.
enum V2Fault {
    V2_ACCEPTED = 0,
    V2_NOT_OURS,        // wrong magic
    V2_OTHER_VERSION,
    V2_TRUNCATED,       // shorter than its fields, or a length byte past the end
    V2_OVERSIZE,        // larger than its kind allows, a name over 63 bytes, bytes after the last field
    V2_UNKNOWN_KIND,    // or a kind other than the one asked for, or a status not known
    V2_BAD_SIGNATURE,   // not signed by the key it carries (or not for this computer)
    V2_UNOPENED,        // sealed for another key, or altered
    V2_STALE,           // sent more than V2_MAX_CLOCK_DIFFERENCE from the receiver's clock
};

// The declared names and the text, as given to a builder: UTF-8, terminated.
// A name longer than MAX_DECLARED_NAME bytes is cut at the last whole
// character that fits; a text longer than MAX_SENT_TEXT is refused.
struct V2Content {
    const char* computer;
    const char* user;
    const char* text;
    DWORD textLength;
    ULONGLONG sentAt;   // seconds since 1970-01-01 UTC
};

// A text as decoded: its names and text point into the datagram (a text to
// all) or into the caller's buffer of opened contents (a sealed text).
struct V2Text {
    BYTE kind;          // DIRECT_TEXT (to all) or V2_SEALED_TEXT
    MessageId id;
    PublicKey sender;
    ULONGLONG sentAt;
    DeclaredName computer;
    DeclaredName user;
    const BYTE* text;   // UTF-8 as sent, not yet checked
    DWORD textLength;
};

// The inbox a sealed text is decoded by: its key and its computer's name as
// it declares it in its answers (which the sender signed the text for).
struct V2Recipient {
    const KeyPair* keys;
    DeclaredName computer;
};

struct V2Receipt {
    MessageId id;       // the text's
    PublicKey receiver;
    ReceiptStatus status;
    BYTE receivedHash[HASH_SIZE];
    DeclaredName computer;
};

struct V2Probe {
    MessageId id;
    DeclaredName computer;
};

struct V2Answer {
    MessageId id;       // the probe's
    PublicKey answerer;
    DeclaredName computer;
    DeclaredName user;
};

// The version of a datagram of ours: 0 when it is not ours or too short to say.
BYTE DirectVersionOf(const BYTE* data, DWORD size);

// Builders return the datagram's size, 0 when it cannot be built; `out`
// holds at least MAX_V2_DATAGRAM bytes.

// A text to every computer: signed, not sealed.
DWORD BuildV2Text(const MessageId& id, const KeyPair& sender, const V2Content& content, BYTE* out,
                  DWORD capacity);
// A text to one computer: signed for `recipientComputer` (the name its inbox
// declares) and sealed to `recipientKey` with `nonce` (new random bytes for each text).
DWORD BuildV2SealedText(const MessageId& id, const KeyPair& sender, const char* recipientComputer,
                        const PublicKey& recipientKey, const BYTE (&nonce)[SEAL_NONCE_SIZE],
                        const V2Content& content, BYTE* out, DWORD capacity);
// The receipt of `received` (the text's datagram, its id taken from it), at
// most `limit` bytes: the computer's name is cut to fit; 0 when even an
// empty name does not.
DWORD BuildV2Receipt(const BYTE* received, DWORD receivedSize, const KeyPair& receiver, ReceiptStatus status,
                     const char* computer, BYTE* out, DWORD limit);
// The same from the text's id and the hash of its datagram (HashBytes), for a
// receipt that goes out once the text is kept, after its datagram is gone.
DWORD BuildV2ReceiptOfHash(const MessageId& id, const BYTE (&receivedHash)[HASH_SIZE], const KeyPair& receiver,
                           ReceiptStatus status, const char* computer, BYTE* out, DWORD limit);
DWORD BuildV2Probe(const MessageId& id, const char* computer, BYTE* out, DWORD capacity);
// At most `limit` bytes, as for a receipt.
DWORD BuildV2Answer(const MessageId& probeId, const KeyPair& answerer, const char* computer, const char* user,
                    BYTE* out, DWORD limit);

// A text of either kind, verified, opened when sealed (into `opened`), and
// within the clock difference of `now` (seconds since 1970-01-01 UTC).
V2Fault DecodeV2Text(const BYTE* data, DWORD size, const V2Recipient& recipient, ULONGLONG now,
                     BYTE (&opened)[MAX_V2_CONTENTS], V2Text* text);
V2Fault DecodeV2Receipt(const BYTE* data, DWORD size, V2Receipt* receipt);
V2Fault DecodeV2Probe(const BYTE* data, DWORD size, V2Probe* probe);
V2Fault DecodeV2Answer(const BYTE* data, DWORD size, V2Answer* answer);
