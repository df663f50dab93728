// Taking a text of version 2 off the wire, as the inbox's direct server does
// for each datagram whose version byte is 2: verified and opened
// (delivery/direct_datagram_v2.h), its names checked as UTF-8, and its
// sender's key checked against this user's pins (pinned when new); and the
// signed answer to a probe of version 2. No socket here: the server sends.
#pragma once

#include <windows.h>

#include <string>

#include "direct_datagram_v2.h"
#include "pins.h"
#include "wire_clock.h"

// The inbox that receives: its user's keys and the names its answers declare.
struct SignedReceiver {
    const KeyPair* keys;
    std::string computer;      // UTF-8
    std::string user;          // UTF-8
    std::wstring pinsFolder;   // where this user's pins are kept
};

struct SignedArrival {
    V2Fault fault;             // why a text was dropped (V2_ACCEPTED with names that are not UTF-8)
    V2Text text;
    std::wstring computer;     // as declared, checked UTF-8
    std::wstring user;
    PinCheck pin;              // what the pins say of the sender's key
    BYTE opened[MAX_V2_CONTENTS];
};

// ERROR_SUCCESS with a text to keep in `arrival` (whatever its pin's verdict);
// ERROR_INVALID_DATA when it is dropped, `arrival->fault` saying why, and no
// pin is made; else the error of the pins' file. `now`: seconds since
// 1970-01-01 UTC, `pinTime` a FILETIME for a new pin.
DWORD TakeSignedText(const BYTE* data, DWORD size, const SignedReceiver& receiver, ULONGLONG now,
                     ULONGLONG pinTime, SignedArrival* arrival);

// The signed answer to the version 2 probe in `data`, never larger than the
// probe; 0 when the probe is malformed or its name is not UTF-8.
DWORD AnswerSignedProbe(const BYTE* data, DWORD size, const SignedReceiver& receiver, BYTE* out, DWORD capacity);
