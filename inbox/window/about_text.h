// What the inbox's About box says: the program and its version, the name
// that senders type to reach this computer, where the history is kept, and
// this user's key's fingerprint, which colleagues compare with theirs.
#pragma once

#include <string>

// The text for the given computer name and history path, in the user's
// language, lines ending in \n:
//
//   Scrivlet Inbox 1.0.0
//
//   This computer's name: ZEUS
//   Colleagues type this name to send texts here.
//
//   History: C:\Users\ann\AppData\Local\Scrivlet\inbox.db
//
//   My fingerprint: 01234 56789 01234
//   Colleagues compare it with what their inbox shows for your texts.
//
// The last lines only with a `fingerprint` (FingerprintOfKey).
std::wstring AboutText(const std::wstring& computerName, const std::wstring& historyPath,
                       const std::wstring& fingerprint);

// The text for this computer and user, whose key's fingerprint is given. A
// name or path that cannot be found reads "unknown (" and the system's reason
// ")", in the user's language.
std::wstring InboxAboutText(const std::wstring& fingerprint);
