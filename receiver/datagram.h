// What one datagram that arrived on the text mailslot holds. Anyone on the
// network can write to the mailslot: every field is checked, nothing trusted.
#pragma once

#include <windows.h>

#include <string>

#include "text_message.h"

enum DatagramKind {
    DATAGRAM_TEXT,
    DATAGRAM_TOO_SHORT,       // less than the header
    DATAGRAM_TOO_LARGE,       // more than any sender of ours makes
    DATAGRAM_OTHER_CODE_PAGE, // not UTF-8
    DATAGRAM_INVALID_UTF8,
};

struct DecodedDatagram {
    DatagramKind kind;
    DWORD size;         // bytes received
    DWORD tickCount;    // the sender's, when the header is there
    DWORD codePage;     // when the header is there
    std::wstring text;  // DATAGRAM_TEXT only: the text as it arrived; shown through MakeVisible (visible_text.h)
};

DecodedDatagram DecodeDatagram(const BYTE* data, DWORD size);

// Why a datagram that is not DATAGRAM_TEXT cannot be shown, in the fixed
// English words that the history file and scrivlet-listen's report keep in
// every language, e.g. "too short for a text message (at least 8 bytes)".
std::wstring UnreadableReason(const DecodedDatagram& datagram);

// The kind (and for DATAGRAM_OTHER_CODE_PAGE the code page) of a reason that
// UnreadableReason gave, so that a window can say it in the user's language;
// DATAGRAM_TEXT for any other text (an older history's, a damaged one).
DatagramKind UnreadableKind(const std::wstring& reason, DWORD* codePage);
