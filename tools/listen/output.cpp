/*
 * Output decides once, at construction, whether its standard handle is a console. Write then sends
 * the UTF-16 text to the console in chunks, or encodes it to UTF-8 for a file or pipe. An absent
 * handle or empty text writes nothing, and a failed or zero-length write drops the rest silently.
 */
#include "output.h"

#include "utf8.h"

namespace {

// Console writes are kept short; very long writes fail on some systems.
const DWORD CONSOLE_CHUNK = 8192;

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

} // namespace

Output::Output(DWORD which) : handle(GetStdHandle(which)), console(IsConsole(handle))
{
}

void Output::Write(const std::wstring& text)
{
    if (handle == NULL || handle == INVALID_HANDLE_VALUE || text.empty())
        return;
    if (console)
        WriteToConsole(text);
    else
        WriteUtf8(text);
}

void Output::WriteToConsole(const std::wstring& text)
{
    for (size_t start = 0; start < text.size();) {
        // When a chunk would end on a high surrogate, it is cut one shorter so the pair goes whole
        // into the next.
        DWORD chunk = static_cast<DWORD>(text.size() - start < CONSOLE_CHUNK ? text.size() - start : CONSOLE_CHUNK);
        // Keep a surrogate pair in one piece.
        if (chunk > 1 && start + chunk < text.size() && IS_HIGH_SURROGATE(text[start + chunk - 1]))
            --chunk;
        DWORD written = 0;
        if (!WriteConsoleW(handle, text.data() + start, chunk, &written, NULL) || written == 0)
            return;
        // Advancing by what was written resumes a partial write.
        start += written;
    }
}

void Output::WriteUtf8(const std::wstring& text)
{
    const std::string bytes = EncodeUtf8(text);
    for (DWORD start = 0; start < bytes.size();) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + start, static_cast<DWORD>(bytes.size() - start), &written, NULL)
            || written == 0)
            return;
        start += written;
    }
}
