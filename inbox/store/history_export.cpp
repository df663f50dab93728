/*
 * Saves the whole history as text: pieces read from the store are formatted and written to a side
 * file named with a .partial suffix, which is flushed and moved over the target only when every
 * step succeeds, and deleted otherwise. A stop flag, checked before each piece, cancels the save.
 * Targets that the old history's import reads or leaves are refused.
 */
#include "history_export.h"

#include <new>

#include "history_format.h"
#include "history_import.h"
#include "history_store.h"
#include "time_text.h"

namespace {

const wchar_t PARTIAL_SUFFIX[] = L".partial";
const wchar_t SAVED_NAME_START[] = L"Scrivlet history ";
const wchar_t SAVED_NAME_END[] = L".txt";

struct Writing {
    HANDLE file;
    const volatile LONG* stop;
};

// A whole piece is formatted before one WriteFile, so a write that ends early is reported as
// ERROR_WRITE_FAULT.
DWORD WritePiece(void* context, const std::vector<KeptRecord>& piece)
{
    const Writing* writing = static_cast<const Writing*>(context);
    if (writing->stop && *writing->stop != 0)
        return ERROR_CANCELLED;
    std::string bytes;
    try {
        for (const KeptRecord& kept : piece)
            bytes += FormatHistoryRecord(kept.record);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    DWORD written = 0;
    if (!WriteFile(writing->file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL))
        return GetLastError();
    return written == bytes.size() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// The full path, with every "." and ".." taken out, as the file system would find it.
std::wstring FullPath(const std::wstring& path)
{
    const DWORD size = GetFullPathNameW(path.c_str(), 0, NULL, NULL);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), size, &full[0], NULL);
    // On success the count leaves out the terminating null and so is below size; any other result
    // leaves the string empty.
    full.resize(written < size ? written : 0);
    return full;
}

bool SamePath(const std::wstring& one, const std::wstring& other)
{
    const std::wstring a = FullPath(one);
    const std::wstring b = FullPath(other);
    // Case is ignored, as Windows file names ignore it.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE)
        == CSTR_EQUAL;
}

// The names the import of the old history takes and leaves in the history's
// folder: a file saved there would be imported, or replace the one imported.
bool IsImportFile(const std::wstring& database, const std::wstring& target)
{
    // The folder is everything through the last separator; with none, find_last_of gives npos,
    // npos + 1 is 0, and the bare old file name is used.
    const std::wstring old = database.substr(0, database.find_last_of(L"\\/") + 1) + OLD_HISTORY_FILE;
    return SamePath(target, old) || SamePath(target, old + IMPORTED_SUFFIX);
}

} // namespace

DWORD SaveHistoryAsText(HistoryStore* history, const std::wstring& target, size_t* unread, const volatile LONG* stop)
{
    *unread = 0;
    if (IsImportFile(history->Path(), target))
        return ERROR_FILE_EXISTS;
    const std::wstring partial = target + PARTIAL_SUFFIX;
    // Share mode 0 keeps other openers out while writing, and CREATE_ALWAYS empties any file
    // already there.
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    Writing writing = {file, stop};
    DWORD error = history->ReadAll(WritePiece, &writing, unread);
    if (error == ERROR_SUCCESS && !FlushFileBuffers(file))
        error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_SUCCESS
        && !MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    // The side file is removed on every failure, a failed move included.
    if (error != ERROR_SUCCESS)
        DeleteFileW(partial.c_str());
    return error;
}

std::wstring SavedHistoryName()
{
    SYSTEMTIME today = {};
    GetLocalTime(&today);
    const std::wstring stamp = StampText(today, false);
    // Only the stamp's text before its first space goes into the name; with no space, find gives
    // npos and substr keeps the whole stamp.
    return SAVED_NAME_START + stamp.substr(0, stamp.find(L' ')) + SAVED_NAME_END;
}
