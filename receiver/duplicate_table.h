// The texts kept lately, by id and source address: a sender that heard no
// receipt sends the same text again, and it is to be answered again, but
// kept only once.
#pragma once

#include <windows.h>

#include <deque>
#include <map>
#include <string>
#include <utility>

#include "direct_datagram.h"

// A text as the table knows it: its id's 8 bytes and the address it came
// from (the port does not count).
typedef std::pair<ULONGLONG, std::wstring> DuplicateKey;
DuplicateKey DuplicateKeyOf(const MessageId& id, const std::wstring& address);

// A text seen again within this long is a repeat.
const ULONGLONG DUPLICATE_WINDOW_MS = 10 * 60 * 1000;
// Beyond this many texts in the window the oldest is forgotten, so that a
// flood cannot take the memory: a repeat of it would be kept again.
const size_t MAX_REMEMBERED_TEXTS = 16384;

class DuplicateTable {
public:
    DuplicateTable(size_t capacity = MAX_REMEMBERED_TEXTS, ULONGLONG windowMs = DUPLICATE_WINDOW_MS);

    // True when `id` came from `address` (the port does not count) within
    // the window before `nowMs`; otherwise it is remembered from now on.
    // `nowMs` never goes back (GetTickCount64).
    bool IsRepeat(const MessageId& id, const std::wstring& address, ULONGLONG nowMs);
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
