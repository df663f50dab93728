/*
 * Builds the keys texts are known by, and remembers each key twice: in a map for lookup and in a
 * deque in arrival order, forgetting from the deque's front once the window passes or the capacity
 * is full, so each key in the map has exactly one entry in the deque.
 */
#include "duplicate_table.h"

DuplicateKey DuplicateKeyOf(const MessageId& id, const std::wstring& computer, const std::wstring& user)
{
    ULONGLONG bits = 0;
    // Only the id's first 8 bytes go into the key: two ids alike in those bytes are one text.
    CopyMemory(&bits, id.bytes, sizeof bits);
    return DuplicateKey(bits, computer, user, std::string());
}

DuplicateKey DuplicateKeyOf(const MessageId& id, const PublicKey& sender)
{
    ULONGLONG bits = 0;
    CopyMemory(&bits, id.bytes, sizeof bits);
    return DuplicateKey(bits, std::wstring(), std::wstring(),
                        std::string(reinterpret_cast<const char*>(sender.bytes), PUBLIC_KEY_SIZE));
}

DuplicateTable::DuplicateTable(size_t capacity_, ULONGLONG windowMs_) : capacity(capacity_), windowMs(windowMs_)
{
}

bool DuplicateTable::IsRepeat(const Key& key, ULONGLONG nowMs)
{
    // Aged keys go first, so a text seen more than the window ago counts as new and is remembered
    // again from now.
    ForgetBefore(nowMs);
    if (seen.find(key) != seen.end())
        return true;
    // With capacity 0 nothing is remembered and every text is new.
    if (capacity == 0)
        return false;
    while (order.size() >= capacity)
        Forget();
    seen[key] = nowMs;
    order.push_back(Seen{key, nowMs});
    return false;
}

void DuplicateTable::ForgetBefore(ULONGLONG nowMs)
{
    // Example: window 600000, a text at 1000, now 601000: 601000 - 1000 = 600000 >= window, so it
    // is forgotten.
    while (!order.empty() && nowMs - order.front().atMs >= windowMs)
        Forget();
}

void DuplicateTable::Forget()
{
    seen.erase(order.front().key);
    order.pop_front();
}
