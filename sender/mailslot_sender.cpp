#include "mailslot_sender.h"

#include <string.h>

#include "buffer_limits.h"
#include "heap_buffer.h"
#include "text_message.h"

namespace {

const SIZE_T WRITER_STACK_SIZE = 2048;

// Handed to the worker; lives on the sender's stack until the worker has ended.
struct SendBlock {
    WCHAR path[MAX_MAILSLOT_PATH];
    char text[MAX_DATAGRAM_TEXT];
};

// Copies at most N - 1 characters and always terminates: longer input is cut.
template <class Char, size_t N>
void CopyBounded(Char (&target)[N], const Char* source)
{
    size_t count = 0;
    for (; count + 1 < N && source[count] != 0; ++count)
        target[count] = source[count];
    target[count] = 0;
}

// The whole datagram in one heap block, or NULL when it cannot be allocated.
BYTE* BuildTextMessage(const char* text, DWORD length)
{
    if (length > MAXDWORD - TEXT_MESSAGE_HEADER)
        return NULL;
    BYTE* buffer = static_cast<BYTE*>(AllocateBlock(length + TEXT_MESSAGE_HEADER));
    if (!buffer)
        return NULL;
    TextMessage* message = reinterpret_cast<TextMessage*>(buffer);
    message->tickCount = GetTickCount();
    message->codePage = TEXT_CODE_PAGE;
    CopyMemory(buffer + TEXT_MESSAGE_HEADER, text, length);
    return buffer;
}

// Dispatches what is queued. A WM_QUIT is kept back instead (the code of the
// last one in `quitCode`), and what is queued behind it is still dispatched:
// the wait below wakes only for messages that arrive after this. Returns
// whether a WM_QUIT was taken.
bool DispatchQueuedMessages(WPARAM* quitCode)
{
    bool quitTaken = false;
    MSG message;
    while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            *quitCode = message.wParam;
            quitTaken = true;
            continue;
        }
        DispatchMessageW(&message);
    }
    return quitTaken;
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

DWORD WaitWithMessagePump(HANDLE handle)
{
    bool quitTaken = false;
    WPARAM quitCode = 0;
    DWORD waitResult;
    do {
        if (DispatchQueuedMessages(&quitCode))
            quitTaken = true;
        waitResult = MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_ALLINPUT);
    } while (waitResult == WAIT_OBJECT_0 + 1);

    // The quit belongs to the loop that called us: hand it back once.
    if (quitTaken)
        PostQuitMessage(static_cast<int>(quitCode));
    return waitResult;
}

DWORD SendToMailslot(const WCHAR* path, const char* text)
{
    DWORD result = ERROR_UNIDENTIFIED_ERROR;
    SendBlock block;
    CopyBounded(block.path, path);
    CopyBounded(block.text, text);

    HANDLE worker = CreateThread(NULL, WRITER_STACK_SIZE, MailslotWriteThread, &block, 0, NULL);
    if (!worker)
        return result;

    // The worker reads the block on this stack: never return before it has ended.
    if (WaitWithMessagePump(worker) != WAIT_OBJECT_0)
        WaitForSingleObject(worker, INFINITE);

    DWORD exitCode = 0;
    if (GetExitCodeThread(worker, &exitCode))
        result = exitCode;
    CloseHandle(worker);
    return result;
}
