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

struct InboxRecord {
    SYSTEMTIME arrival;  // local time
    DWORD size;          // bytes of the datagram
    bool readable;
    std::wstring text;   // readable: the text as it arrived; else why it cannot be read
    RecordOrigin origin = ORIGIN_MAILSLOT;
    std::wstring senderComputer;  // direct only: as declared
    std::wstring senderUser;      // direct only: as declared
    std::wstring senderAddress;   // direct only: e.g. "192.168.1.20" or "fe80::1%3"
};

// Each record the inbox keeps has a number of its own, given in the order of
// arrival, by which the list and the history name the same record.
typedef ULONGLONG RecordId;

struct KeptRecord {
    RecordId id;
    InboxRecord record;
};

// A mailslot datagram that arrived now, decoded; readable or not, it is
// kept. Throws std::bad_alloc when memory runs short.
InboxRecord DecodeRecord(const BYTE* data, DWORD size);

// The arrival's short date and time with seconds, as the user's locale writes
// them: "12/12/2026 2:35:07 PM", "12.12.2026 14:35:07".
std::wstring ArrivalText(const SYSTEMTIME& arrival);

// The text's first line that is not empty, in its visible form, or for an
// unreadable datagram what it was.
std::wstring Summary(const InboxRecord& record);

// Where it came from, as the list shows it: "PC-12\anna (192.168.1.20)"
// with the names a direct sender declared, made visible on one line, or
// "mailslot".
std::wstring OriginText(const InboxRecord& record);

// What the text box shows and Copy copies: the visible form of the text, with
// its line breaks as CR LF, or for an unreadable datagram what it was and why.
std::wstring FullText(const InboxRecord& record);

// What a search looks through: FullText, and for a direct text the names its
// sender declared, each on a line of its own so that no word runs from one
// into the next.
std::wstring SearchedText(const InboxRecord& record);
