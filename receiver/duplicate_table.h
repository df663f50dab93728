// The texts kept lately, by id and the computer and user names their sender
// declares (version 1) or by id and the key that signed them (version 2): a sender that heard no receipt sends the same text again, maybe
// over the other address family, and it is to be answered again, but kept
// only once. The source address is not part of the key: one computer reaches
// a receiver over IPv4 and IPv6 alike.
#pragma once

#include <windows.h>

#include <deque>
#include <map>
#include <string>
#include <tuple>

#include "direct_datagram.h"
#include "trust_crypto.h"

// A text as the table knows it: its id's 8 bytes, the computer and user
// names its sender declares, and the bytes of the key that signed it (none
// for version 1, no names for version 2: a signed text is its key's alone).
typedef std::tuple<ULONGLONG, std::wstring, std::wstring, std::string> DuplicateKey;
DuplicateKey DuplicateKeyOf(const MessageId& id, const std::wstring& computer, const std::wstring& user);
DuplicateKey DuplicateKeyOf(const MessageId& id, const PublicKey& sender);

// A text seen again within this long is a repeat.
const ULONGLONG DUPLICATE_WINDOW_MS = 10 * 60 * 1000;
// Beyond this many texts in the window the oldest is forgotten, so that a
// flood cannot take the memory: a repeat of it would be kept again.
const size_t MAX_REMEMBERED_TEXTS = 16384;

class DuplicateTable {
public:
    DuplicateTable(size_t capacity = MAX_REMEMBERED_TEXTS, ULONGLONG windowMs = DUPLICATE_WINDOW_MS);

    // True when the text `key` came within the window before `nowMs`;
    // otherwise it is remembered from now on. `nowMs` never goes back
    // (GetTickCount64).
    bool IsRepeat(const DuplicateKey& key, ULONGLONG nowMs);
    size_t Count() const { return order.size(); }

private:
    typedef DuplicateKey Key;
    struct Seen {
        Key key;
        ULONGLONG atMs;
    };
    void ForgetBefore(ULONGLONG nowMs);
    void Forget();

    size_t capacity;
    ULONGLONG windowMs;
    std::map<Key, ULONGLONG> seen;  // key: when it came first
    std::deque<Seen> order;         // oldest first
};
