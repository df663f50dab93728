// Scrivlet's own datagrams over UDP: a text with the names its sender
// declares, and the receipt that says it was kept. The layout is the
// contract with every receiver (docs/protocol.md); all of it is bytes, so
// nothing here depends on the byte order of either computer.
//
// Plain Win32 code without a runtime: the plug-in and the receivers build it.
#pragma once

#include <windows.h>

#include "text_message.h"

// UDP port 4491 (unassigned by IANA); a policy may set another (delivery_policy.h).
const WORD DIRECT_PORT = 4491;

const BYTE DIRECT_VERSION = 1;
const DWORD DIRECT_MAGIC_SIZE = 4;
const BYTE DIRECT_MAGIC[DIRECT_MAGIC_SIZE] = {'S', 'C', 'R', 'V'};  // of every version
const DWORD DIRECT_ID_SIZE = 8;
const DWORD DIRECT_HEADER_SIZE = 16;    // magic, version, kind, 2 bytes of flags, id
const DWORD MAX_DECLARED_NAME = 63;     // bytes of UTF-8 in a computer or user name

// No IPv4 path fragments a datagram of this size.
const DWORD MAX_DIRECT_DATAGRAM = 576;

enum DirectKind {
    DIRECT_TEXT = 1,
    DIRECT_RECEIPT = 2,
    DIRECT_PROBE = 3,   // asks every inbox that hears it to say that it is there
    DIRECT_ANSWER = 4,  // an inbox saying so
};

enum ReceiptStatus {
    RECEIPT_KEPT_TEXT = 0,
    RECEIPT_KEPT_UNREADABLE = 1,  // another code page, or invalid UTF-8
};

// Header, two names and the mailslot datagram at its largest.
const DWORD MAX_DIRECT_TEXT_SIZE =
    DIRECT_HEADER_SIZE + 2 * (1 + MAX_DECLARED_NAME) + MAX_TEXT_MESSAGE_SIZE;
const DWORD MAX_RECEIPT_SIZE = DIRECT_HEADER_SIZE + 1 + 1 + MAX_DECLARED_NAME;
static_assert(MAX_DIRECT_TEXT_SIZE <= MAX_DIRECT_DATAGRAM, "a direct text must not be fragmented");
// A probe is padded to this size exactly, so that no answer outgrows it.
const DWORD DIRECT_PROBE_SIZE = 160;
const DWORD MAX_ANSWER_SIZE = DIRECT_HEADER_SIZE + 1 + MAX_DECLARED_NAME;
static_assert(MAX_ANSWER_SIZE <= DIRECT_PROBE_SIZE, "an answer must not outgrow its probe");

struct MessageId {
    BYTE bytes[DIRECT_ID_SIZE];
};

// A declared name as it stands in a datagram: not terminated, not yet checked
// as UTF-8.
struct DeclaredName {
    const char* bytes;
    DWORD length;
};

struct DirectHeader {
    DirectKind kind;
    MessageId id;
};

struct DirectText {
    MessageId id;
    DeclaredName computer;
    DeclaredName user;
    const BYTE* message;   // the mailslot datagram: TextMessage header and text
    DWORD messageSize;
};

struct DirectReceipt {
    MessageId id;
    ReceiptStatus status;
    DeclaredName computer;
};

struct DirectProbe {
    MessageId id;
    DeclaredName computer;  // the asking computer's
};

struct DirectAnswer {
    MessageId id;           // the probe's
    DeclaredName computer;  // the answering computer's
};

// Why a datagram on the port is not one of ours, or not whole.
enum DirectFault {
    DIRECT_WELL_FORMED = 0,
    DIRECT_NOT_OURS,        // wrong magic
    DIRECT_OTHER_VERSION,
    DIRECT_TRUNCATED,       // shorter than its fields, or a length byte past the end
    DIRECT_OVERSIZE,        // larger than its kind allows, or a name over 63 bytes
    DIRECT_UNKNOWN_KIND,
};

// The header of any datagram of ours. Flags are not read: a later version
// may set them, and a version 1 receiver ignores them.
DirectFault ParseDirectHeader(const BYTE* data, DWORD size, DirectHeader* header);

DirectFault ParseDirectText(const BYTE* data, DWORD size, DirectText* text);
DirectFault ParseDirectReceipt(const BYTE* data, DWORD size, DirectReceipt* receipt);
// A probe of another size than DIRECT_PROBE_SIZE, or with padding that is not
// all zero, is malformed.
DirectFault ParseDirectProbe(const BYTE* data, DWORD size, DirectProbe* probe);
DirectFault ParseDirectAnswer(const BYTE* data, DWORD size, DirectAnswer* answer);

// The builders return the datagram's size, 0 when it cannot be built. A name
// longer than MAX_DECLARED_NAME bytes is cut at the last whole UTF-8
// character that fits.

// `message` is the mailslot datagram exactly as the mailslot would carry it;
// `out` holds at least MAX_DIRECT_TEXT_SIZE bytes.
DWORD BuildDirectText(const MessageId& id, const char* computer, const char* user,
                      const BYTE* message, DWORD messageSize, BYTE* out, DWORD capacity);
// At most `limit` bytes (an answer never outgrows what it answers): the
// computer name is cut further to fit; 0 when not even an empty name fits.
DWORD BuildDirectReceipt(const MessageId& id, ReceiptStatus status, const char* computer,
                         BYTE* out, DWORD limit);

// `out` holds at least DIRECT_PROBE_SIZE bytes.
DWORD BuildDirectProbe(const MessageId& id, const char* computer, BYTE* out, DWORD capacity);
// At most `limit` bytes, as for a receipt.
DWORD BuildDirectAnswer(const MessageId& id, const char* computer, BYTE* out, DWORD limit);

// How many of the first `length` bytes of `name` fit in `room` bytes
// without splitting a UTF-8 character.
DWORD FittingLength(const char* name, DWORD length, DWORD room);
// Writes a length byte and what fits of the terminated `name` in `room` bytes
// at `out`; the bytes written.
DWORD PutDeclaredName(const char* name, DWORD room, BYTE* out);

bool SameMessageId(const MessageId& a, const MessageId& b);
