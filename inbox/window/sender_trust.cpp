/*
 * Turns a record's trust state into what the window shows: the state in words, its icon index, the
 * From column text, and the heading's fingerprint note. Each text comes from UiText resources, and
 * fingerprints come from FingerprintOf over a key rebuilt from its raw bytes.
 */
#include "sender_trust.h"

#include "fingerprint.h"
#include "inbox_strings.h"
#include "list_icons.h"
#include "ui_text.h"

std::wstring FingerprintOfKey(const std::string& bytes)
{
    PublicKey key = {};
    // Bytes of any other length yield an empty fingerprint. They are never copied into the
    // fixed-size key.
    if (bytes.size() != PUBLIC_KEY_SIZE)
        return std::wstring();
    CopyMemory(key.bytes, bytes.data(), PUBLIC_KEY_SIZE);
    wchar_t text[FINGERPRINT_TEXT_SIZE];
    FingerprintText(FingerprintOf(key), text);
    return text;
}

std::wstring TrustWords(SenderTrust trust)
{
    switch (trust) {
    case TRUST_VERIFIED:
        return UiText(IDS_TRUST_VERIFIED);
    case TRUST_NEW_SENDER:
        return UiText(IDS_TRUST_NEW_SENDER);
    case TRUST_KEY_CHANGED:
        return UiText(IDS_TRUST_KEY_CHANGED);
    case TRUST_UNSIGNED:
        // TRUST_UNSIGNED, and any value not listed, falls through to the unsigned words after the
        // switch.
        break;
    }
    return UiText(IDS_TRUST_UNSIGNED);
}

int TrustIcon(SenderTrust trust)
{
    switch (trust) {
    case TRUST_VERIFIED:
        return LIST_ICON_VERIFIED;
    case TRUST_NEW_SENDER:
        return LIST_ICON_NEW_SENDER;
    case TRUST_KEY_CHANGED:
        return LIST_ICON_KEY_CHANGED;
    case TRUST_UNSIGNED:
        break;
    }
    return LIST_ICON_UNSIGNED;
}

std::wstring FromColumnText(const InboxRecord& record, const std::wstring& looksLike)
{
    // A reply sent from here shows only its origin, with no state.
    if (record.outgoing)
        return OriginText(record);
    std::wstring state = TrustWords(record.trust);
    // A looks-alike name is added only to the new-sender state.
    if (record.trust == TRUST_NEW_SENDER && !looksLike.empty())
        state = UiText(IDS_TRUST_LOOKS_LIKE, state, looksLike);
    return UiText(IDS_FROM_WITH_TRUST, OriginText(record), state);
}

std::wstring TrustNote(const InboxRecord& record, const std::string& pinned)
{
    if (record.outgoing || record.trust == TRUST_UNSIGNED)
        return std::wstring();
    const std::wstring own = FingerprintOfKey(record.senderKey);
    if (record.trust == TRUST_KEY_CHANGED)
        return UiText(IDS_NOTE_KEY_CHANGED, own, pinned.empty() ? UiText(IDS_UNKNOWN) : FingerprintOfKey(pinned));
    return UiText(record.trust == TRUST_VERIFIED ? IDS_NOTE_VERIFIED : IDS_NOTE_NEW_SENDER, own);
}
