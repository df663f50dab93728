// Delivers one UTF-8 text to one mailslot path as a single TextMessage,
// written on a worker thread while the calling thread keeps dispatching
// window messages.
#pragma once

#include <windows.h>

#include "worker_thread.h"

// Returns a Win32 error code, 0 when the datagram was written.
DWORD SendToMailslot(const WCHAR* path, const char* text);

// Opens `path`, writes one TextMessage with `length` bytes of `text`.
DWORD WriteTextMessage(const WCHAR* path, const char* text, DWORD length);

// The worker: its exit code is the result of WriteTextMessage.
DWORD WINAPI MailslotWriteThread(LPVOID block);
