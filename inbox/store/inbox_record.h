// One datagram as the inbox lists it and keeps it in its history.
#pragma once

#include <windows.h>

#include <string>

// Where a record came from. The mailslot tells nothing of its sender; a
// direct datagram carries the names its sender's computer declares (a claim,
// not a proof) and arrives from an address.
enum RecordOrigin {
    ORIGIN_MAILSLOT = 0,
    ORIGIN_DIRECT = 1,
};

// What this user's pins said of a direct text's sender when it arrived. Kept
// as a number in the history; the words are made when it is shown.
enum SenderTrust {
    TRUST_UNSIGNED = 0,     // mailslot or version 1: its names are a claim
    TRUST_VERIFIED = 1,     // signed by the key pinned for its names
    TRUST_NEW_SENDER = 2,   // signed; the first text heard from its names: its key pinned then
    TRUST_KEY_CHANGED = 3,  // signed by another key than the one pinned for its names
};

// What became of a reply sent from this inbox. Kept as a number in the
// history; the words are made when it is shown.
enum ReplyOutcome {
    REPLY_SENDING = 0,    // its receipt is awaited
    REPLY_RECEIVED = 1,   // a receipt came
    REPLY_NO_ANSWER = 2,  // none came (or the inbox ended while it was awaited)
    REPLY_NOT_SENT = 3,   // it could not be sent at all
};

struct InboxRecord {
    SYSTEMTIME arrival;  // local time
    DWORD size;          // bytes of the datagram
    bool readable;
    std::wstring text;   // readable: the text as it arrived; else why it cannot be read
    RecordOrigin origin = ORIGIN_MAILSLOT;
    std::wstring senderComputer;  // direct only: as declared
    std::wstring senderUser;      // direct only: as declared
    std::wstring senderAddress;   // direct only: e.g. "192.168.1.20" or "fe80::1%3"
    SenderTrust trust = TRUST_UNSIGNED;
    std::string senderKey;        // signed only: the 32 bytes of the key that signed it
    // A reply this inbox sent: the sender fields name its recipient.
    bool outgoing = false;
    ReplyOutcome outcome = REPLY_SENDING;  // outgoing only
    // A count record: how many texts of its sender's flood were not kept,
    // from `arrival` to `lastArrival`; 0 for a text.
    DWORD notKept = 0;
    SYSTEMTIME lastArrival = {};
};

// Each record the inbox keeps has a number of its own, given in the order of
// arrival, by which the list and the history name the same record. The
// history gives it when it writes the record, so that every inbox of the user
// writing the same database numbers from the same count.
typedef ULONGLONG RecordId;

// A record not yet written has a number of this process's own until then, from
// here up: above every number the history gives, so that it sorts as newest.
const RecordId FIRST_PROVISIONAL_ID = 1ULL << 62;

inline bool IsProvisional(RecordId id)
{
    return id >= FIRST_PROVISIONAL_ID;
}

struct KeptRecord {
    RecordId id;
    InboxRecord record;
};

// A mailslot datagram that arrived now, decoded; readable or not, it is
// kept. Throws std::bad_alloc when memory runs short.
InboxRecord DecodeRecord(const BYTE* data, DWORD size);

// The UTF-8 text of a signed datagram of `datagramSize` bytes that arrived
// now: readable, or kept as invalid UTF-8. Throws std::bad_alloc.
InboxRecord DecodeSignedRecord(const BYTE* text, DWORD length, DWORD datagramSize);

// The arrival's short date and time with seconds, as the user's locale writes
// them: "12/12/2026 2:35:07 PM", "12.12.2026 14:35:07".
std::wstring ArrivalText(const SYSTEMTIME& arrival);

// The text's first line that is not empty, in its visible form, or for an
// unreadable datagram what it was.
std::wstring Summary(const InboxRecord& record);

// Who sent it, as the list's From column shows it: "PC-12\anna", the names
// a direct sender declared, made visible on one line, or "unknown sender";
// for a reply sent from here its recipient and outcome, "to PC-12, received".
std::wstring OriginText(const InboxRecord& record);

// The sender with the address it came from, "PC-12\anna (192.168.1.20)",
// for the list item's tip; empty when the mailslot tells nothing.
std::wstring SenderTip(const InboxRecord& record);

// The text box's heading, which names the box (its mnemonic included):
// "Text from PC-12\anna (192.168.1.20)", from an unknown sender, or for a
// reply "Text to PC-12\anna (192.168.1.20)".
std::wstring TextHeading(const InboxRecord& record);

// The label of the box in which a reply to `to` is written, its mnemonic
// included: "Your reply to PC-12\anna (192.168.1.20)".
std::wstring ReplyLabel(const InboxRecord& to);

// What the text box shows and Copy copies: the visible form of the text, with
// its line breaks as CR LF, or for an unreadable datagram what it was and why.
std::wstring FullText(const InboxRecord& record);

// What a search looks through: FullText, and for a direct text the names its
// sender declared, each on a line of its own so that no word runs from one
// into the next.
std::wstring SearchedText(const InboxRecord& record);
