// Trust on first use: the keys of the users this user heard from, one pin per
// computer and user, kept in %LOCALAPPDATA%\Scrivlet\pins.dat, which the
// inbox and the plug-in share. A small file of at most MAX_PINS pins, written
// whole and moved into place under a lock both take; a damaged or hostile one
// is renamed aside and the pins start afresh.
//
// Names are compared as bytes, but for the case of ASCII letters (computer and
// user names on Windows do not differ by case).
#pragma once

#include <windows.h>

#include "private_file.h"
#include "trust_crypto.h"

#define PINS_FILE L"pins.dat"

const DWORD MAX_PINS = 1000;
const DWORD MAX_PIN_NAME = 63;  // bytes of UTF-8, as a name on the wire

enum PinVerdict {
    PIN_VERIFIED = 0,     // the key pinned for these names
    PIN_NEW_SENDER = 1,   // no pin yet: this key is pinned now
    PIN_KEY_CHANGED = 2,  // another key is pinned: the pin stays until the user trusts the new one
};

struct PinnedName {
    const char* bytes;  // UTF-8, not terminated
    DWORD length;       // at most MAX_PIN_NAME
};

struct PinCheck {
    PinVerdict verdict;
    PublicKey pinned;            // the key pinned before (PIN_VERIFIED, PIN_KEY_CHANGED)
    ULONGLONG firstSeen;         // when it was pinned: a FILETIME, UTC
    bool pinsWereDamaged;        // the file could not be read: renamed aside, pins started afresh
    wchar_t aside[MAX_TRUST_PATH];
};

// Looks up the pin of `computer` and `user` in `folder`'s pins and answers the
// verdict on `key`; pins `key` (first seen `now`) when there was none. Only a
// key whose signature was verified may be checked: the check pins it. When
// MAX_PINS are pinned, a new pin takes the place of the one first seen longest ago.
DWORD CheckPin(const wchar_t* folder, const PinnedName& computer, const PinnedName& user, const PublicKey& key,
               ULONGLONG now, PinCheck* check);
// The same verdict without pinning anything: for keys that are only shown,
// such as the answers to a probe sent to every computer.
DWORD LookUpPin(const wchar_t* folder, const PinnedName& computer, const PinnedName& user, const PublicKey& key,
                PinCheck* check);
// Each pin in `folder`'s pins, in the file's order, handed to `visit` with
// `context`; none when there is no file. Nothing is pinned.
typedef void (*PinVisitor)(const PinnedName& computer, const PinnedName& user, const PublicKey& key,
                           ULONGLONG firstSeen, void* context);
DWORD VisitPins(const wchar_t* folder, PinVisitor visit, void* context);

// "Trust the new key": pins `key` for these names in place of any other, first seen `now`.
DWORD TrustNewKey(const wchar_t* folder, const PinnedName& computer, const PinnedName& user, const PublicKey& key,
                  ULONGLONG now);
