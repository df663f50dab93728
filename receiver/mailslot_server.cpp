/*
 * Creates this computer's mailslot, reads its datagrams into a reusable buffer, and turns failure
 * codes into text for the user. ReadDatagram waits on the handle from ServeTextMailslot, using
 * that handle's read timeout.
 */
#include "mailslot_server.h"

#include "receiver_strings.h"
#include "text_message.h"
#include "ui_text.h"

std::wstring LocalTextMailslot()
{
    std::wstring name = MAILSLOT_PATH_FORMAT;
    // The format's first %s takes the server name, and a dot names the local computer.
    name.replace(name.find(L"%s"), 2, L".");
    return name;
}

DWORD ServeTextMailslot(DWORD readTimeoutMs, HANDLE* slot)
{
    *slot = CreateMailslotW(LocalTextMailslot().c_str(), MAX_READ_SIZE, readTimeoutMs, NULL);
    return *slot == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
}

DWORD ReadDatagram(HANDLE slot, std::vector<BYTE>* buffer, DWORD* size)
{
    // The buffer only grows, so a caller that reuses it across reads allocates once.
    if (buffer->size() < MAX_READ_SIZE)
        buffer->resize(MAX_READ_SIZE);
    *size = 0;
    if (!ReadFile(slot, buffer->data(), MAX_READ_SIZE, size, NULL))
        return GetLastError();
    return ERROR_SUCCESS;
}

std::wstring SystemMessage(DWORD error)
{
    std::wstring number = UiText(IDS_ERROR_NUMBER, std::to_wstring(static_cast<unsigned long>(error)));
    WCHAR* message = NULL;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        NULL, error, 0, reinterpret_cast<WCHAR*>(&message), 0, NULL);
    if (length == 0)
        return number;
    std::wstring described(message, length);
    LocalFree(message);
    // System texts end with a line break, and trimming it keeps the number on the same line.
    while (!described.empty() && (described.back() == L'\r' || described.back() == L'\n' || described.back() == L' '))
        described.pop_back();
    return described + L" (" + number + L")";
}
