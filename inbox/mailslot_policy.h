// Remote mailslots turned off by policy (newer Windows): then no text from
// another computer can arrive here, or none can leave this computer, and the
// inbox says so in its window, with how to turn them on.
#pragma once

#include <windows.h>

#include <string>

// Receiving: the computer's browser service (Bowser) takes no remote mailslot datagrams.
#define RECEIVING_POLICY_KEY L"Software\\Policies\\Microsoft\\Windows\\Bowser"
// Sending: the network provider refuses remote mailslot names (a sender gets error 3025).
#define SENDING_POLICY_KEY L"Software\\Policies\\Microsoft\\Windows\\NetworkProvider"
// Under both keys, in HKEY_LOCAL_MACHINE: a DWORD, 0 for off.
#define MAILSLOT_POLICY_VALUE L"EnableMailslots"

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
