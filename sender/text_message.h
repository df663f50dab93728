// The datagram that carries one text to a mailslot.
#pragma once

#include <windows.h>

// Mailslot path of one computer ("*": every computer of the primary domain).
#define MAILSLOT_PATH_FORMAT L"\\\\%s\\mailslot\\scrivlet_text"

const DWORD TEXT_CODE_PAGE = 65001; // UTF-8

// Layout on the wire, all integers little-endian: the tick count when the
// message was built, the code page, then the text without terminator.
struct TextMessage {
    DWORD tickCount;
    DWORD codePage;
    char text[1];
};

const DWORD TEXT_MESSAGE_HEADER = 8; // bytes before the text

static_assert(sizeof(DWORD) == 4, "TextMessage fields are 32 bits");
