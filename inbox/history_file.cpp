/*
 * Keeps the history as an append-only text file, with each record's id, offset and length in
 * `entries` and the records not yet written in `waiting`. Load numbers records in file order, so
 * entries ascend by id and by offset; FirstEntryAfter's binary search and the range arithmetic
 * rely on that. Add and WriteWaiting append everything waiting in one write. Delete, ClearThrough
 * and Compact choose byte ranges under the lock and hand them to Rewrite, which copies the rest
 * beside the file and moves it into place. `published` is copied under `stateLock`, taken inside
 * `lock` or alone, never the other way round.
 */
#include "history_file.h"

#include <shlobj.h>

#include <algorithm>
#include <new>

#include "history_format.h"
#include "history_parser.h"
#include "history_syntax.h"
#include "scoped_lock.h"

namespace {

const wchar_t HISTORY_FOLDER[] = L"\\Scrivlet";
const wchar_t HISTORY_FILE[] = L"\\inbox-history.txt";
const wchar_t REPLACEMENT_SUFFIX[] = L".new";

// The file is read and copied in pieces of this size, whatever its size.
const DWORD CHUNK_BYTES = 1024 * 1024;
// A record takes at most a few KB; bytes without a whole record in this many
// are damaged, and are read as they are rather than waited on.
const size_t MAX_CARRIED_BYTES = 4 * CHUNK_BYTES;
// The file's end when it is not known to follow a whole line of ours.
const ULONGLONG UNKNOWN_END = ~0ULL;

HANDLE OpenForReading(const std::wstring& path)
{
    // Shares writing and deleting so the file can be read while the append handle is open.
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

DWORD SizeOf(HANDLE file, ULONGLONG* size)
{
    LARGE_INTEGER value = {};
    if (!GetFileSizeEx(file, &value))
        return GetLastError();
    *size = static_cast<ULONGLONG>(value.QuadPart);
    return ERROR_SUCCESS;
}

// The offset goes in the OVERLAPPED, split into its low and high halves, so no file pointer is
// moved; a read at or past the end is a success with *read 0, which callers take as the end.
DWORD ReadAt(HANDLE file, ULONGLONG offset, char* bytes, DWORD size, DWORD* read)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    *read = 0;
    if (!ReadFile(file, bytes, size, read, &at) && GetLastError() != ERROR_HANDLE_EOF)
        return GetLastError();
    return ERROR_SUCCESS;
}

DWORD WriteAll(HANDLE file, const char* bytes, size_t size)
{
    DWORD written = 0;
    if (size == 0)
        return ERROR_SUCCESS;
    if (!WriteFile(file, bytes, static_cast<DWORD>(size), &written, NULL))
        return GetLastError();
    // A short write counts as a failure, so no caller takes a partly written record as written.
    return written == size ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

DWORD CopyRange(HANDLE from, HANDLE to, ULONGLONG start, ULONGLONG end, std::vector<char>* buffer)
{
    while (start < end) {
        const DWORD wanted = static_cast<DWORD>(std::min<ULONGLONG>(end - start, buffer->size()));
        DWORD read = 0;
        DWORD error = ReadAt(from, start, buffer->data(), wanted, &read);
        // A file shorter than `end` would otherwise loop forever on zero-byte reads.
        if (error == ERROR_SUCCESS && read == 0)
            error = ERROR_HANDLE_EOF;
        if (error == ERROR_SUCCESS)
            error = WriteAll(to, buffer->data(), read);
        if (error != ERROR_SUCCESS)
            return error;
        start += read;
    }
    return ERROR_SUCCESS;
}

} // namespace

DWORD LocalHistoryPath(std::wstring* path)
{
    wchar_t folder[MAX_PATH];
    // CSIDL_FLAG_CREATE has the folder made when it is missing; a failure whose code part is 0 is
    // reported as a missing path rather than as success.
    const HRESULT result = SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, NULL, SHGFP_TYPE_CURRENT,
                                            folder);
    if (FAILED(result))
        return HRESULT_CODE(result) != 0 ? HRESULT_CODE(result) : ERROR_PATH_NOT_FOUND;
    const std::wstring ours = std::wstring(folder) + HISTORY_FOLDER;
    // A folder that already exists is fine.
    if (!CreateDirectoryW(ours.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
        return GetLastError();
    *path = ours + HISTORY_FILE;
    return ERROR_SUCCESS;
}

HistoryFile::HistoryFile()
    : file(INVALID_HANDLE_VALUE), end(UNKNOWN_END), nextId(1), writeError(ERROR_SUCCESS), published()
{
    InitializeCriticalSection(&lock);
    InitializeCriticalSection(&stateLock);
}

HistoryFile::~HistoryFile()
{
    CloseForAppending();
    DeleteCriticalSection(&stateLock);
    DeleteCriticalSection(&lock);
}

DWORD HistoryFile::Load(const std::wstring& path_, std::vector<KeptRecord>* latest)
{
    ScopedLock hold(&lock);
    path = path_;
    latest->clear();
    HANDLE reader = OpenForReading(path);
    if (reader == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : GetLastError();
    std::deque<KeptRecord> newest;
    std::vector<ParsedRecord> parsed;
    std::string carried;
    std::vector<char> chunk(CHUNK_BYTES);
    ULONGLONG base = 0;
    DWORD error = ERROR_SUCCESS;
    char last = '\n';
    // `carried` holds the bytes the parser has not used yet and `base` is the file offset of its
    // first byte, so each read continues at base + carried.size(). When the file ends, or carried
    // passes MAX_CARRIED_BYTES, the parser is told the input is whole and takes what it can; the
    // loop ends only once nothing is carried.
    for (bool whole = false; !whole;) {
        DWORD read = 0;
        error = ReadAt(reader, base + carried.size(), chunk.data(), CHUNK_BYTES, &read);
        if (error != ERROR_SUCCESS)
            break;
        last = read > 0 ? chunk[read - 1] : last;
        carried.append(chunk.data(), read);
        whole = read == 0 || carried.size() > MAX_CARRIED_BYTES;
        parsed.clear();
        const size_t used = ParseHistoryRecords(carried, whole, &parsed);
        for (const ParsedRecord& record : parsed) {
            // Every parsed record gets an id and an entry; `newest` keeps only the latest
            // MAX_HISTORY_RECORDS. With 50,003 in the file, ids 1 to 3 leave `newest` but stay in
            // `entries`, for Compact to drop.
            const KeptRecord kept = {nextId++, record.record};
            entries.push_back(Entry{kept.id, base + record.offset, record.length});
            newest.push_back(kept);
            if (newest.size() > MAX_HISTORY_RECORDS)
                newest.pop_front();
        }
        carried.erase(0, used);
        base += used;
        whole = whole && carried.empty();
    }
    ULONGLONG size = 0;
    // Anything but a whole last line is looked at again before the next write.
    if (error == ERROR_SUCCESS && last == '\n' && SizeOf(reader, &size) == ERROR_SUCCESS)
        end = size;
    else
        end = UNKNOWN_END;
    CloseHandle(reader);
    latest->assign(newest.begin(), newest.end());
    return error;
}

void HistoryFile::Add(const std::vector<InboxRecord>& records, std::vector<KeptRecord>* kept)
{
    kept->clear();
    ScopedLock hold(&lock);
    for (const InboxRecord& record : records) {
        const KeptRecord numbered = {nextId++, record};
        // Formatted now, so a later write appends bytes already fixed.
        waiting.push_back(Waiting{numbered.id, FormatHistoryRecord(record)});
        kept->push_back(numbered);
    }
    WriteWaitingLocked();
    PublishStateLocked();
}

HistoryState HistoryFile::WriteWaiting()
{
    ScopedLock hold(&lock);
    WriteWaitingLocked();
    PublishStateLocked();
    return StateLocked();
}

HistoryState HistoryFile::State() const
{
    ScopedLock hold(&stateLock);
    return published;
}

void HistoryFile::PublishStateLocked()
{
    // Computed under `lock`, copied under `stateLock`: State never waits for `lock`.
    const HistoryState now = StateLocked();
    ScopedLock hold(&stateLock);
    published = now;
}

HistoryState HistoryFile::StateLocked() const
{
    // firstWaiting is 0 when nothing waits.
    HistoryState state = {writeError, waiting.size(), waiting.empty() ? 0 : waiting.front().id};
    return state;
}

size_t HistoryFile::CountThrough(RecordId id) const
{
    ScopedLock hold(&lock);
    // Entries ascend by id, so the position of the first entry after `id` is the count of entries
    // up to it.
    size_t count = FirstEntryAfter(id);
    for (const Waiting& record : waiting)
        count += record.id <= id ? 1 : 0;
    return count;
}

bool HistoryFile::NeedsCompaction() const
{
    ScopedLock hold(&lock);
    return entries.size() >= COMPACT_AT;
}

size_t HistoryFile::FirstEntryAfter(RecordId id) const
{
    const Entry wanted = {id, 0, 0};
    // Only `id` is compared; the offset and length of `wanted` are unused.
    return static_cast<size_t>(std::upper_bound(entries.begin(), entries.end(), wanted,
                                                [](const Entry& a, const Entry& b) { return a.id < b.id; })
                               - entries.begin());
}

DWORD HistoryFile::OpenForAppending()
{
    // Appending only: every write goes to the end, whoever else has the file open.
    file = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    return file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
}

void HistoryFile::CloseForAppending()
{
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
}

// A record cut off mid-line (by a full disk, a killed process, a hand) must
// not swallow the header of the next one.
DWORD HistoryFile::EndWithLineBreak(ULONGLONG size)
{
    if (size == 0)
        return ERROR_SUCCESS;
    HANDLE reader = OpenForReading(path);
    if (reader == INVALID_HANDLE_VALUE)
        return GetLastError();
    char last = 0;
    DWORD read = 0;
    // The append handle has no read access, so the last byte is read through a handle of its own.
    DWORD error = ReadAt(reader, size - 1, &last, 1, &read);
    CloseHandle(reader);
    if (error == ERROR_SUCCESS && read == 1 && last != '\n')
        error = WriteAll(file, LINE_END, sizeof LINE_END - 1);
    return error;
}

DWORD HistoryFile::WriteWaitingLocked()
{
    if (waiting.empty())
        return writeError = ERROR_SUCCESS;
    // Opened lazily: Load opens nothing for writing, and a failed write or a rewrite closes the
    // handle.
    DWORD error = file == INVALID_HANDLE_VALUE ? OpenForAppending() : ERROR_SUCCESS;
    ULONGLONG size = 0;
    if (error == ERROR_SUCCESS)
        error = SizeOf(file, &size);
    // A size other than `end` means the file changed since our last write, or its last line is not
    // known to be whole.
    if (error == ERROR_SUCCESS && size != end) {
        error = EndWithLineBreak(size);
        if (error == ERROR_SUCCESS)
            error = SizeOf(file, &size);
    }
    std::string bytes;
    // Everything waiting goes out in one write; on failure all of it stays waiting, in order.
    if (error == ERROR_SUCCESS) {
        for (const Waiting& record : waiting)
            bytes += record.bytes;
        error = WriteAll(file, bytes.data(), bytes.size());
    }
    if (error != ERROR_SUCCESS) {
        // Opened afresh for the next try: the file may be back by then.
        CloseForAppending();
        // A write that failed partway may have left part of a line; with the end unknown, the next
        // try first ends it with a line break.
        end = UNKNOWN_END;
        return writeError = error;
    }
    // Offsets follow from the size before the write: at 1000 bytes, records of 120 and 80 bytes
    // are at 1000 and 1120, and `end` becomes 1200.
    for (const Waiting& record : waiting) {
        entries.push_back(Entry{record.id, size, record.bytes.size()});
        size += record.bytes.size();
    }
    end = size;
    waiting.clear();
    return writeError = ERROR_SUCCESS;
}

DWORD HistoryFile::Delete(RecordId id)
{
    std::vector<Range> dropped;
    {
        ScopedLock hold(&lock);
        // A record still waiting is only dropped from memory; the file is not touched.
        for (std::deque<Waiting>::iterator at = waiting.begin(); at != waiting.end(); ++at) {
            if (at->id == id) {
                waiting.erase(at);
                PublishStateLocked();
                return ERROR_SUCCESS;
            }
        }
        const size_t after = FirstEntryAfter(id);
        if (after == 0 || entries[after - 1].id != id)
            return ERROR_SUCCESS; // gone already
        const Entry& entry = entries[after - 1];
        // The range is copied out under the lock; the rewrite itself runs without it until its
        // final step.
        dropped.push_back(Range{entry.offset, entry.offset + entry.length});
    }
    return Rewrite(dropped);
}

DWORD HistoryFile::ClearThrough(RecordId id)
{
    std::vector<Range> dropped;
    {
        ScopedLock hold(&lock);
        // Waiting records are in id order, so those through `id` are at the front.
        while (!waiting.empty() && waiting.front().id <= id)
            waiting.pop_front();
        PublishStateLocked();
        const size_t after = FirstEntryAfter(id);
        if (after == 0)
            return ERROR_SUCCESS;
        const Entry& last = entries[after - 1];
        // Entries ascend by offset, so one range from the start drops every record through `id`.
        dropped.push_back(Range{0, last.offset + last.length});
    }
    return Rewrite(dropped);
}

DWORD HistoryFile::Compact()
{
    std::vector<Range> dropped;
    {
        ScopedLock hold(&lock);
        if (entries.size() <= MAX_HISTORY_RECORDS)
            return ERROR_SUCCESS;
        // With 55,000 entries, everything before entries[5000].offset goes, leaving the latest
        // 50,000.
        dropped.push_back(Range{0, entries[entries.size() - MAX_HISTORY_RECORDS].offset});
    }
    return Rewrite(dropped);
}

// Copies the file without the `dropped` ranges (in order, within what the file
// held when they were chosen) to a file beside it, then, holding the lock,
// what was appended meanwhile, and puts the copy in the file's place: a
// failure on the way leaves the old file whole.
DWORD HistoryFile::Rewrite(const std::vector<Range>& dropped)
{
    const std::wstring replacement = path + REPLACEMENT_SUFFIX;
    HANDLE reader = OpenForReading(path);
    if (reader == INVALID_HANDLE_VALUE)
        return GetLastError();
    // No sharing: nothing else may open the copy while it is written.
    HANDLE out = CreateFileW(replacement.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (out == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        CloseHandle(reader);
        return error;
    }
    std::vector<char> buffer(CHUNK_BYTES);
    ULONGLONG from = 0;
    ULONGLONG removed = 0;
    DWORD error = ERROR_SUCCESS;
    for (const Range& range : dropped) {
        if (error == ERROR_SUCCESS)
            error = CopyRange(reader, out, from, range.start, &buffer);
        // `removed` sums every range, even after a failed copy, and is used only when all copies
        // succeeded.
        removed += range.end - range.start;
        from = range.end;
    }
    // All the file held by now is copied and made durable before the lock is
    // taken; under it, only what was appended since.
    ULONGLONG held = 0;
    if (error == ERROR_SUCCESS)
        error = SizeOf(reader, &held);
    if (error == ERROR_SUCCESS && held > from) {
        error = CopyRange(reader, out, from, held, &buffer);
        from = held;
    }
    if (error == ERROR_SUCCESS && !FlushFileBuffers(out))
        error = GetLastError();
    {
        ScopedLock hold(&lock);
        ULONGLONG size = 0;
        if (error == ERROR_SUCCESS)
            error = SizeOf(reader, &size);
        if (error == ERROR_SUCCESS)
            error = CopyRange(reader, out, from, size, &buffer);
        if (error == ERROR_SUCCESS && !FlushFileBuffers(out))
            error = GetLastError();
        CloseHandle(out);
        CloseHandle(reader);
        // The append handle is closed so the move can replace the file; the next write opens the
        // new one.
        CloseForAppending();
        if (error == ERROR_SUCCESS
            && !MoveFileExW(replacement.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            error = GetLastError();
        if (error != ERROR_SUCCESS) {
            // On failure, `entries` and `end` stay as they were, matching the old file, which
            // stays in place.
            DeleteFileW(replacement.c_str());
            return error;
        }
        std::deque<Entry> kept;
        // An entry starting inside a dropped range is dropped; the others move back by the ranges
        // wholly before them. With [0, 500) dropped, an entry at 800 moves to 300.
        for (const Entry& entry : entries) {
            ULONGLONG before = 0;
            bool inside = false;
            for (const Range& range : dropped) {
                inside = inside || (entry.offset >= range.start && entry.offset < range.end);
                before += range.end <= entry.offset ? range.end - range.start : 0;
            }
            if (!inside)
                kept.push_back(Entry{entry.id, entry.offset - before, entry.length});
        }
        entries.swap(kept);
        end = size - removed;
        // Opened again with the next write.
    }
    return ERROR_SUCCESS;
}
