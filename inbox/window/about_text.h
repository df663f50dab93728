// What the inbox's About box says: the program and its version, the name
// that senders type to reach this computer, and where the history is kept.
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
std::wstring AboutText(const std::wstring& computerName, const std::wstring& historyPath);

// The text for this computer and user. A name or path that cannot be found
// reads "unknown (" and the system's reason ")", in the user's language.
std::wstring InboxAboutText();
