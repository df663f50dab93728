// Whether this computer's mailslots can carry a text to another computer.
// Newer Windows turns remote mailslots off by policy, and without the SMB 1
// client a remote mailslot write cannot leave the computer at all.
//
// Plain Win32 code without a runtime: the plug-in and the receivers build it.
#pragma once

#include <windows.h>

// Receiving: the computer's browser service (Bowser) takes no remote mailslot datagrams.
#define RECEIVING_POLICY_KEY L"Software\\Policies\\Microsoft\\Windows\\Bowser"
// Sending: the network provider refuses remote mailslot names (a sender gets error 3025).
#define SENDING_POLICY_KEY L"Software\\Policies\\Microsoft\\Windows\\NetworkProvider"
// Under both keys, in HKEY_LOCAL_MACHINE: a DWORD, 0 for off.
#define MAILSLOT_POLICY_VALUE L"EnableMailslots"

// The SMB 1 client's driver service: absent, or its Start value 4 (disabled),
// when the client is not installed.
#define SMB1_CLIENT_SERVICE_KEY L"SYSTEM\\CurrentControlSet\\Services\\mrxsmb10"
#define SERVICE_START_VALUE L"Start"
const DWORD SERVICE_START_DISABLED = 4;

// The open of a remote mailslot that the system no longer allows.
const DWORD ERROR_REMOTE_MAILSLOTS_OFF = 3025;  // ERROR_REMOTE_MAILSLOTS_DEPRECATED

// Whether the policy under `keyName` turns remote mailslots off: its value is
// a DWORD 0. A missing value, or any other, leaves them on.
bool MailslotPolicyTurnsOff(const WCHAR* keyName);

// Whether the SMB 1 client is installed and not disabled.
bool Smb1ClientInstalled();

// Whether a text written to another computer's mailslot can leave this one:
// the sending policy leaves remote mailslots on and the SMB 1 client is there.
bool RemoteMailslotsAvailable();
