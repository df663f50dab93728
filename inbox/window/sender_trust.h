// How the window shows who signed a direct text: a state in words and an
// icon in the From column (never a colour alone), and in the text box's
// heading the fingerprints a person compares with the sender's.
#pragma once

#include <windows.h>

#include <string>

#include "inbox_record.h"

// The fingerprint of the key in `keyBytes`, "01234 56789 01234"; empty when
// they are not a key's.
std::wstring FingerprintOfKey(const std::string& keyBytes);

// The state's words: "verified", "new sender", "KEY CHANGED", "unsigned".
std::wstring TrustWords(SenderTrust trust);

// Its icon's place in the list's images (list_icons.h).
int TrustIcon(SenderTrust trust);

// The From column: who sent it with its state, "PC-12\anna (verified)";
// for a new sender whose names look like a pinned sender's, that name too:
// "PC-12\anna (new sender, looks like PC-I2\anna)". A reply sent from here
// shows no state.
std::wstring FromColumnText(const InboxRecord& record, const std::wstring& looksLike);

// What the heading adds for a signed text: its key's fingerprint, and for a
// changed key the pinned key's as well (`pinned`, when known); empty for an
// unsigned text.
std::wstring TrustNote(const InboxRecord& record, const std::string& pinned);
