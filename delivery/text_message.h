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

// The sizes of a text, from the one limit the network sets:
//   MAX_NETWORK_DATAGRAM  424  a mailslot datagram between computers carries at most this many bytes
//   MAX_COMMAND_TEXT      414  = 424 - 8 header - 2 spare: the longest selection the command sends
//   MAX_DATAGRAM_TEXT     424  the sender's buffer for one text, terminator included: a network
//                              datagram's size, more than the command lets through, so never cut
//   MAX_SENT_TEXT         423  = 424 - 1 terminator: the longest text any sender of ours can send
//   MAX_TEXT_MESSAGE_SIZE 431  = 8 header + 423: the largest datagram a receiver takes for ours
// A datagram sent to this computer's own mailslot does not cross the network, so the receivers accept
// up to MAX_TEXT_MESSAGE_SIZE although a text that large cannot reach another computer.
const DWORD MAX_NETWORK_DATAGRAM = 424;
const DWORD COMMAND_TEXT_SPARE = 2;
const DWORD MAX_COMMAND_TEXT = MAX_NETWORK_DATAGRAM - TEXT_MESSAGE_HEADER - COMMAND_TEXT_SPARE;
const DWORD MAX_DATAGRAM_TEXT = MAX_NETWORK_DATAGRAM;
const DWORD MAX_SENT_TEXT = MAX_DATAGRAM_TEXT - 1;
const DWORD MAX_TEXT_MESSAGE_SIZE = TEXT_MESSAGE_HEADER + MAX_SENT_TEXT;

static_assert(sizeof(DWORD) == 4, "TextMessage fields are 32 bits");

// Writes the datagram for the `length` bytes of `text` at `out` (room for
// TEXT_MESSAGE_HEADER + length bytes): the layout above, byte by byte, so
// that it is the same on every processor. Returns its size.
inline DWORD PutTextMessage(DWORD tickCount, const char* text, DWORD length, BYTE* out)
{
    const DWORD fields[] = {tickCount, TEXT_CODE_PAGE};
    for (DWORD field = 0; field < 2; ++field)
        for (DWORD byte = 0; byte < 4; ++byte)
            out[field * 4 + byte] = static_cast<BYTE>(fields[field] >> (8 * byte));
    CopyMemory(out + TEXT_MESSAGE_HEADER, text, length);
    return TEXT_MESSAGE_HEADER + length;
}
