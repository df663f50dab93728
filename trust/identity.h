// This Windows user's identity: one Ed25519 key pair, made once and kept in
// %LOCALAPPDATA%\Scrivlet\identity.key, its secret protected with DPAPI (this
// user's scope) in a file readable by this user alone. The inbox and the
// plug-in may load it at the same moment: exactly one key results, and both
// use it. Beside it, identity.pub keeps the public key, so that a key file
// that went missing is told apart from a first start.
#pragma once

#include <windows.h>

#include "private_file.h"
#include "trust_crypto.h"

#define IDENTITY_KEY_FILE L"identity.key"
#define IDENTITY_PUBLIC_FILE L"identity.pub"

// Where the key in hand came from; anything but IDENTITY_KEPT means others
// who knew this user will see a new key, and the caller says so.
enum IdentityOrigin {
    IDENTITY_KEPT = 0,     // read from its file
    IDENTITY_FIRST = 1,    // this user had none: made now
    IDENTITY_LOST = 2,     // the key file was gone: a new one made
    IDENTITY_DAMAGED = 3,  // the key file could not be read: renamed aside, a new one made
};

struct Identity {
    KeyPair keys;
    IdentityOrigin origin;
    wchar_t aside[MAX_TRUST_PATH];  // where a damaged key file went (IDENTITY_DAMAGED)
};

// Loads this user's identity from `folder`, making it when there is none.
DWORD LoadIdentityFrom(const wchar_t* folder, Identity* identity);
// The same from %LOCALAPPDATA%\Scrivlet.
DWORD LoadIdentity(Identity* identity);
// Wipes the secret key from memory.
void ForgetIdentity(Identity* identity);
