#include "clipboard.h"

#include <string.h>

namespace {

// Another program (a clipboard viewer, a remote session) may hold the
// clipboard for a moment: it is asked again this often, this far apart.
const int OPEN_ATTEMPTS = 10;
const DWORD OPEN_RETRY_MS = 20;

bool OpenTheClipboard(HWND owner)
{
    for (int attempt = 1; attempt < OPEN_ATTEMPTS; ++attempt) {
        if (OpenClipboard(owner))
            return true;
        Sleep(OPEN_RETRY_MS);
    }
    return OpenClipboard(owner) != FALSE;
}

} // namespace

DWORD CopyToClipboard(HWND owner, const std::wstring& text)
{
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory)
        return ERROR_OUTOFMEMORY;
    void* target = GlobalLock(memory);
    if (!target) {
        GlobalFree(memory);
        return ERROR_OUTOFMEMORY;
    }
    memcpy(target, text.c_str(), bytes);
    GlobalUnlock(memory);

    if (!OpenTheClipboard(owner)) {
        const DWORD error = GetLastError();
        GlobalFree(memory);
        return error != ERROR_SUCCESS ? error : ERROR_ACCESS_DENIED;
    }
    EmptyClipboard();
    DWORD error = ERROR_SUCCESS;
    // Once set, the clipboard owns the memory.
    if (!SetClipboardData(CF_UNICODETEXT, memory)) {
        error = GetLastError();
        GlobalFree(memory);
    }
    CloseClipboard();
    return error;
}
