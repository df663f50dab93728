// Remote mailslots turned off by policy (newer Windows): then no text from
// another computer can arrive here, or none can leave this computer, and the
// inbox says so in its window, with how to turn them on.
#pragma once

#include <windows.h>

#include <string>

#include "mailslot_client.h"

struct MailslotPolicy {
    bool receivingOff;
    bool sendingOff;
};

// Off means the value is a DWORD 0; a missing value or any other leaves them on.
MailslotPolicy ReadMailslotPolicy();

// What the inbox shows for `policy`, in the user's language: a paragraph for each direction that is
// off, separated by an empty line; empty when both are on.
std::wstring MailslotPolicyNotice(const MailslotPolicy& policy);

// The notice for this computer's policy now.
std::wstring CurrentMailslotPolicyNotice();
