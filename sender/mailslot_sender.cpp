#include "mailslot_sender.h"

#include <string.h>

#include "bounded_copy.h"
#include "buffer_limits.h"
#include "heap_buffer.h"
#include "text_message.h"
#include "worker_thread.h"

namespace {

// Handed to the worker; lives on the sender's stack until the worker has ended.
struct SendBlock {
    WCHAR path[MAX_MAILSLOT_PATH];
    char text[MAX_DATAGRAM_TEXT];
};

// The whole datagram in one heap block, or NULL when it cannot be allocated.
BYTE* BuildTextMessage(const char* text, DWORD length)
{
    if (length > MAXDWORD - TEXT_MESSAGE_HEADER)
        return NULL;
    BYTE* buffer = static_cast<BYTE*>(AllocateBlock(length + TEXT_MESSAGE_HEADER));
    if (!buffer)
        return NULL;
    PutTextMessage(GetTickCount(), text, length, buffer);
    return buffer;
}

} // namespace

DWORD WriteTextMessage(const WCHAR* path, const char* text, DWORD length)
{
    HANDLE mailslot = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (mailslot == INVALID_HANDLE_VALUE)
        return GetLastError();

    BYTE* message = BuildTextMessage(text, length);
    if (!message) {
        CloseHandle(mailslot);
        return ERROR_OUTOFMEMORY;
    }

    // A mailslot takes a datagram whole or not at all: the count written is not compared.
    DWORD written = 0;
    DWORD result = ERROR_SUCCESS;
    if (!WriteFile(mailslot, message, length + TEXT_MESSAGE_HEADER, &written, NULL))
        result = GetLastError();

    FreeBlock(message);
    CloseHandle(mailslot);
    return result;
}

DWORD WINAPI MailslotWriteThread(LPVOID block)
{
    const SendBlock* send = static_cast<const SendBlock*>(block);
    return WriteTextMessage(send->path, send->text, static_cast<DWORD>(strlen(send->text)));
}

DWORD SendToMailslot(const WCHAR* path, const char* text)
{
    SendBlock block;
    CopyBounded(block.path, path);
    CopyBounded(block.text, text);
    return RunOnWorker(MailslotWriteThread, &block);
}
