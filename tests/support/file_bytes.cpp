/*
 * Reads and writes whole files, and reports a file's size, for tests whose files another program
 * may be using.
 */
#include "file_bytes.h"

#include <vector>

namespace {

const DWORD READ_CHUNK = 1024 * 1024;

} // namespace

std::string ReadWholeFile(const std::wstring& path)
{
    std::string bytes;
    // Sharing read, write and delete lets the file be opened while another program writes to it or
    // replaces it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    LARGE_INTEGER size = {};
    // The reserve is only a hint. The loop reads until ReadFile returns zero bytes, so the result
    // holds what the reads found even if the size changed meanwhile.
    if (GetFileSizeEx(file, &size))
        bytes.reserve(static_cast<size_t>(size.QuadPart));
    std::vector<char> chunk(READ_CHUNK);
    DWORD read = 0;
    while (ReadFile(file, chunk.data(), READ_CHUNK, &read, NULL) && read > 0)
        bytes.append(chunk.data(), read);
    CloseHandle(file);
    return bytes;
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes)
{
    // Share mode 0 keeps others out while writing, and CREATE_ALWAYS truncates any existing file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
    CloseHandle(file);
    // Both the call and a full byte count must hold, so a short write returns false.
    return wrote && written == bytes.size();
}

ULONGLONG FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    // Joins the two 32-bit halves, so high 1 and low 16 give 4294967312. A missing file also gives
    // 0, the same as an empty one.
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}
