/*
 * Loads this user's pins from a folder and answers two questions about a received text: which key
 * is pinned for its sender's names, and which earlier pinned sender its names imitate. Load fills
 * the list through VisitPins, whose callback Add keeps only names that decode as strict UTF-8 and
 * stores each with its folded form, key bytes and first-seen time. PinOf finds a record's own pin
 * by names equal but for ASCII case. PinnedKey and LooksLike both start from PinOf.
 */
#include "sender_pins.h"

#include <new>

#include "pins.h"
#include "text_search.h"
#include "utf8.h"
#include "visible_chars.h"
#include "visible_text.h"

namespace {

// Pins compare names as bytes but for the case of ASCII letters.
bool SamePinName(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only a to z are raised, so "anna" matches "ANNA" but "ä" does not match "Ä", and
        // full-width letters compare as they are.
        const wchar_t x = a[i] >= L'a' && a[i] <= L'z' ? static_cast<wchar_t>(a[i] - L'a' + L'A') : a[i];
        const wchar_t y = b[i] >= L'a' && b[i] <= L'z' ? static_cast<wchar_t>(b[i] - L'a' + L'A') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

std::wstring FoldedSender(const std::wstring& computer, const std::wstring& user)
{
    return FoldedName(computer) + L'\\' + FoldedName(user);
}

} // namespace

std::wstring FoldedName(const std::wstring& name)
{
    std::wstring kept;
    for (size_t at = 0; at < name.size();) {
        // Each piece's length is in UTF-16 units. A piece whose visible form replaces it is left
        // out, and every other piece is kept unchanged.
        const VisiblePiece piece = VisiblePieceAt(name.data(), name.size(), at, VISIBLE_NAME);
        if (!piece.replaced)
            kept.append(name, at, piece.units);
        at += piece.units;
    }
    return SearchForm(kept);
}

DWORD SenderPins::Load(const std::wstring& folder)
{
    try {
        std::vector<Pinned> previous;
        // The current pins are moved aside so that Add appends to an empty list. On failure they
        // are put back, so a failed read keeps the last list read.
        previous.swap(pins);
        const DWORD result = VisitPins(folder.c_str(), Add, this);
        if (result != ERROR_SUCCESS)
            pins.swap(previous);
        return result;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

void SenderPins::Add(const PinnedName& computer, const PinnedName& user, const PublicKey& key, ULONGLONG firstSeen,
                     void* self)
{
    Pinned pinned;
    // A name that is not UTF-8 was never pinned by the inbox: it takes no part.
    if (!DecodeStrictUtf8(reinterpret_cast<const BYTE*>(computer.bytes), computer.length, &pinned.computer)
        || !DecodeStrictUtf8(reinterpret_cast<const BYTE*>(user.bytes), user.length, &pinned.user))
        return;
    // The folded form is built once here, so that LooksLike compares ready strings on each call.
    pinned.folded = FoldedSender(pinned.computer, pinned.user);
    // The key is held as its PUBLIC_KEY_SIZE raw bytes, so it compares directly with
    // record.senderKey.
    pinned.key.assign(reinterpret_cast<const char*>(key.bytes), PUBLIC_KEY_SIZE);
    pinned.firstSeen = firstSeen;
    static_cast<SenderPins*>(self)->pins.push_back(pinned);
}

// The sender's own pin tells when it was first seen; one pinned later, or
// whose own pin is gone, is not the one it imitates.
std::wstring SenderPins::LooksLike(const InboxRecord& record) const
{
    // Only a new sender is checked. Other trust states return empty.
    if (record.trust != TRUST_NEW_SENDER)
        return std::wstring();
    // When the record's names have no pin, own is NULL and any matching pin counts, whatever its
    // time.
    const Pinned* own = PinOf(record);
    const std::wstring folded = FoldedSender(record.senderComputer, record.senderUser);
    for (const Pinned& pinned : pins) {
        // Other pin, other key, same folded names, and first seen earlier. For example, with own
        // first seen at 200, a match seen at 100 is named and one seen at 300 is skipped. The
        // first such pin in list order wins.
        if (&pinned != own && pinned.key != record.senderKey && pinned.folded == folded
            && (!own || pinned.firstSeen < own->firstSeen))
            return MakeVisibleName(pinned.computer) + L"\\" + MakeVisibleName(pinned.user);
    }
    return std::wstring();
}

std::string SenderPins::PinnedKey(const InboxRecord& record) const
{
    const Pinned* pinned = PinOf(record);
    return pinned ? pinned->key : std::string();
}

const SenderPins::Pinned* SenderPins::PinOf(const InboxRecord& record) const
{
    // This is a linear scan, and the first pin with matching names is used. The pointer points
    // into pins and stays valid only until the next Load.
    for (const Pinned& pinned : pins) {
        if (SamePinName(pinned.computer, record.senderComputer) && SamePinName(pinned.user, record.senderUser))
            return &pinned;
    }
    return NULL;
}
