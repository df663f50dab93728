#include "history_export.h"

#include <new>

#include "history_format.h"
#include "history_store.h"

namespace {

const wchar_t PARTIAL_SUFFIX[] = L".partial";

struct Writing {
    HANDLE file;
    const volatile LONG* stop;
};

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

} // namespace

DWORD SaveHistoryAsText(HistoryStore* history, const std::wstring& target, const volatile LONG* stop)
{
    const std::wstring partial = target + PARTIAL_SUFFIX;
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    Writing writing = {file, stop};
    DWORD error = history->ReadAll(WritePiece, &writing);
    if (error == ERROR_SUCCESS && !FlushFileBuffers(file))
        error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_SUCCESS
        && !MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != ERROR_SUCCESS)
        DeleteFileW(partial.c_str());
    return error;
}
