// Sends one text to another computer as Scrivlet's own UDP datagram
// (docs/protocol.md) and waits for its receipt, or to every computer of the
// local networks at once. Version 2 where the inbox answers with its key:
// signed with this user's identity (trust/, made on the first direct send),
// sealed to the inbox's key, its key checked against the pins; version 1 to
// an inbox that answers only that. Winsock and the system's random generator are loaded
// by the first direct send and kept from then on, the list of interfaces only
// while a send to all runs: a module that links this code pays nothing for
// them until it sends directly.
//
// Plain Win32 code without a runtime: the plug-in builds it.
#pragma once

#include <windows.h>

#include "delivery_policy.h"
#include "direct_datagram.h"
#include "signed_replies.h"
#include "text_message.h"

// Recipient names longer than this (in UTF-16 units) are not sent to.
const DWORD MAX_RECIPIENT_NAME = 255;

// What became of a text sent to one recipient.
enum DirectOutcome {
    DIRECT_DELIVERED = 0,   // a receipt came; `status` says how the text was kept
    DIRECT_NOT_RESOLVED,    // the name gave no address; `error` is the resolver's
    DIRECT_NO_ANSWER,       // no receipt from any of its addresses
    DIRECT_NOT_SENT,        // the datagram could not be sent at all; `error` says why
    DIRECT_KEY_CHANGED,     // the inbox answered with another key than the one pinned: nothing
                            // sent; `inbox` holds its names and new key
    DIRECT_NO_KEY,          // Encrypt=2 and no inbox answered with its key: nothing sent
};

struct DirectResult {
    DirectOutcome outcome;
    DWORD error;
    ReceiptStatus status;
    BYTE version;           // of the text that got its receipt
    InboxKey inbox;         // DIRECT_KEY_CHANGED
};

// One direct send, handed to a worker thread. The caller keeps it alive until
// the worker has ended.
struct DirectSend {
    WCHAR recipient[MAX_RECIPIENT_NAME + 1];   // unused by a send to all
    char text[MAX_DATAGRAM_TEXT];              // UTF-8, terminated
    WORD port;
    // As the policy's default, for callers that set only the fields above.
    EncryptMode encrypt = ENCRYPT_WHEN_KNOWN;
    bool keyAccepted = false;  // the user trusts `acceptedKey` in place of the one pinned
    PublicKey acceptedKey;
    DirectResult result;
};

// Resolves the recipient and tries its addresses one after the other. Each
// first gets a probe of version 2, twice at most, with waits of 250 and
// 500 ms for the inbox's signed answer from the address and port probed.
// Then the text, up to four times, with waits of 250, 500, 1000 and 1000 ms
// for a receipt carrying the text's id from the address and port the text
// went to (of version 2: signed by the key the text went to, with the hash of
// what was sent). Blocks for up to 3.5 s per address.
void SendDirect(DirectSend* send);

// Sends the text, signed (version 2, kind 1: not sealed, every computer may
// read it), once to the broadcast address of every IPv4 interface and to
// the IPv6 all-nodes group of every interface; no receipt is awaited.
// ERROR_SUCCESS when at least one datagram went out.
DWORD BroadcastDirect(const char* text, WORD port);

// A computer's name as an answer to a probe carries it: up to 63 UTF-16
// units (each takes at least one byte of UTF-8), terminated.
const DWORD MAX_ANSWERED_NAME = MAX_DECLARED_NAME + 1;
// Answers to a probe are taken for this long.
const DWORD PROBE_ANSWER_WINDOW_MS = 1500;
// Answers handed on together at most: those that arrived while the last were handled.
const DWORD MAX_ANSWER_BATCH = 16;
// Answers one probe takes at most: an inbox answers once or twice (over IPv4
// and IPv6), so this is room for well over a hundred computers, while forged
// answers cannot fill a list without end.
const DWORD MAX_PROBE_ANSWERS = 256;

struct AnsweredComputer {
    WCHAR name[MAX_ANSWERED_NAME];
    bool verified;    // a signed answer whose key is the one pinned for its computer and user
};

// Called on the probing thread with the answers that have come since the last
// call, each a computer whose inbox answered (the same computer may answer
// more than once, over IPv4 and IPv6, and in both versions). The name is as the answer declares it:
// checked UTF-8 without a space, to be shown only in its visible form
// (visible_chars.h). Returns false to stop listening.
typedef bool (*AnswersHandler)(void* context, const AnsweredComputer* computers, DWORD count);

// Sends a probe of each version the way BroadcastDirect sends a text, and
// hands on the answers that carry its id and come from `port` (a receiver
// answers from the port the probe came to) as they come, for
// PROBE_ANSWER_WINDOW_MS or until MAX_PROBE_ANSWERS came. An answer of
// version 2 counts only when its signature verifies; its key is looked up in
// the pins (nothing is pinned: anyone can answer a probe sent to all).
// ERROR_SUCCESS when the probe went out on at least one interface.
DWORD ProbeForInboxes(WORD port, AnswersHandler handler, void* context);

// The workers: SendDirect (exit code 0, the outcome in the block) and
// BroadcastDirect (exit code its result), each for a DirectSend.
DWORD WINAPI DirectSendThread(LPVOID send);
DWORD WINAPI DirectBroadcastThread(LPVOID send);
