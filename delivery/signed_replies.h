// What a sender of version 2 takes back: an inbox's signed answer to its
// probe (the key and computer name a text is sealed to) and a signed receipt.
// No socket here: the caller has checked where each datagram came from.
//
// Plain Win32 code without a runtime: the plug-in builds it.
#pragma once

#include <windows.h>

#include "direct_datagram_v2.h"

// An inbox as its signed answer declares it: its user's key and names, as
// the pins keep them; the names are checked UTF-8, terminated.
struct InboxKey {
    PublicKey key;
    char computer[MAX_DECLARED_NAME + 1];
    char user[MAX_DECLARED_NAME + 1];
};

// What a receipt of version 2 must show to count: the text's id, the key the
// text went to, and the hash of the bytes sent.
struct SignedTextSent {
    MessageId id;
    PublicKey receiver;
    BYTE hash[HASH_SIZE];
};

// True when `data` is a verified answer to the probe `probeId` whose names are
// valid UTF-8, given in `inbox`.
bool TakeSignedAnswer(const BYTE* data, DWORD size, const MessageId& probeId, InboxKey* inbox);

// True when `data` is a receipt of `sent` signed by its receiver's key; its status in `*status`.
bool IsSignedReceiptOf(const BYTE* data, DWORD size, const SignedTextSent& sent, ReceiptStatus* status);
