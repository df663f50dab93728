// What an administrator sets for Scrivlet's own delivery, under
// HKEY_LOCAL_MACHINE\Software\Policies\Scrivlet. Read by the plug-in when it
// sends and by the receivers when they start.
//
// Plain Win32 code without a runtime: the plug-in and the receivers build it.
#pragma once

#include <windows.h>

#define DELIVERY_POLICY_KEY L"Software\\Policies\\Scrivlet"
#define DIRECT_DELIVERY_VALUE L"DirectDelivery"   // REG_DWORD, DirectDeliveryMode
#define DIRECT_PORT_VALUE L"Port"                 // REG_DWORD, 1-65535
#define LISTEN_ADDRESS_VALUE L"ListenAddress"     // REG_SZ, one local IPv4 or IPv6 address
#define ANSWER_VALUE L"Answer"                    // REG_DWORD, 0: the inbox answers no probe
#define ENCRYPT_VALUE L"Encrypt"                  // REG_DWORD, EncryptMode
#define REQUIRE_SIGNED_VALUE L"RequireSigned"     // REG_DWORD, 1: the inbox keeps signed texts only

enum DirectDeliveryMode {
    DELIVER_MAILSLOTS_ONLY = 0,
    DELIVER_DIRECT_WHEN_NEEDED = 1,  // when this computer's mailslots cannot reach others
    DELIVER_DIRECT_ONLY = 2,
};

// Whether a direct text to one computer is sealed to its inbox's key.
enum EncryptMode {
    ENCRYPT_NEVER = 0,      // signed, in the clear, to an inbox of version 2
    ENCRYPT_WHEN_KNOWN = 1, // sealed when the inbox answers with its key, else version 1 as before
    ENCRYPT_ALWAYS = 2,     // sealed, or not sent at all
};

// An IPv6 address with a scope name, terminator included (INET6_ADDRSTRLEN).
const int MAX_LISTEN_ADDRESS = 65;

struct DeliveryPolicy {
    DirectDeliveryMode mode;
    WORD port;
    WCHAR listenAddress[MAX_LISTEN_ADDRESS];  // empty: every local address
    bool answerProbes;
    EncryptMode encrypt;
    bool requireSigned;   // texts without a signature (mailslot, version 1) are dropped
};

// The policy in force; a missing value, or one of the wrong type or out of
// range, counts as not set (mode 1, port 4491, every address,
// probes answered, encrypted when the key is known, unsigned texts kept).
void ReadDeliveryPolicy(DeliveryPolicy* policy);
