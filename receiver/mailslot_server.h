// Serving this computer's text mailslot and reading what arrives on it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Datagrams written locally can be larger than the ones that cross the
// network (MAX_NETWORK_DATAGRAM, text_message.h); anything up to this size is
// read whole, so that an oversized one is seen and reported rather than
// refused unseen.
const DWORD MAX_READ_SIZE = 64 * 1024;

// \\.\mailslot\scrivlet_text
std::wstring LocalTextMailslot();

// Creates the mailslot; reads wait at most `readTimeoutMs` for a datagram.
// ERROR_ALREADY_EXISTS when another program serves it.
DWORD ServeTextMailslot(DWORD readTimeoutMs, HANDLE* slot);

// Reads the next datagram into `buffer` (resized to MAX_READ_SIZE as needed)
// and its size into `size`. ERROR_SEM_TIMEOUT when none came in time.
DWORD ReadDatagram(HANDLE slot, std::vector<BYTE>* buffer, DWORD* size);

// The system's text for `error`, with its number in the user's language, e.g.
// "Access is denied. (error 5)"; just "error N" when the system has no text
// for it. The program's string table holds IDS_ERROR_NUMBER (receiver_strings.h).
std::wstring SystemMessage(DWORD error);
