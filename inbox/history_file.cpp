#include "history_file.h"

#include <shlobj.h>
#include <stdio.h>
#include <string.h>

#include <cstddef>

#include "mailslot_server.h"
#include "utf8.h"
#include "visible_text.h"

namespace {

const wchar_t HISTORY_FOLDER[] = L"\\Scrivlet";
const wchar_t HISTORY_FILE[] = L"\\inbox-history.txt";
const wchar_t REPLACEMENT_SUFFIX[] = L".new";

// A record takes at most about 4 KB (a 423-byte text whose every byte is a
// line break or is shown as a symbol): the latest 1,000 are always within
// this much of the end of the file.
const ULONGLONG HISTORY_TAIL_BYTES = 8 * 1024 * 1024;
// Deleting a record rewrites the file; beyond this size it is left as it is.
const ULONGLONG MAX_REWRITE_BYTES = 64 * 1024 * 1024;

const size_t MAX_RECORD_LINES = 1000;
const size_t MAX_REASON_LENGTH = 200;
const size_t MAX_NUMBER_DIGITS = 9;
const size_t STAMP_SIZE = 32;

const char RECORD_START[] = "--- ";
const char FIELD_SEPARATOR[] = " | ";
const char LINE_INDENT[] = "  ";
const char UNREADABLE[] = "unreadable: ";
const char LINE_END[] = "\r\n";

// ---- writing ----------------------------------------------------------------

std::string ToUtf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
    if (size <= 0)
        return std::string();
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, NULL, NULL);
    return bytes;
}

std::string Stamp(const SYSTEMTIME& time)
{
    char text[STAMP_SIZE];
    snprintf(text, STAMP_SIZE, "%04u-%02u-%02u %02u:%02u:%02u.%03u", time.wYear, time.wMonth, time.wDay, time.wHour,
             time.wMinute, time.wSecond, time.wMilliseconds);
    return text;
}

std::vector<std::wstring> SplitLines(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    if (text.empty())
        return lines;
    size_t start = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != L'\r' && text[at] != L'\n')
            continue;
        lines.push_back(text.substr(start, at - start));
        if (text[at] == L'\r' && at + 1 < text.size() && text[at + 1] == L'\n')
            ++at;
        start = at + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string Counted(size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// ---- reading ----------------------------------------------------------------

struct Line {
    size_t start;
    size_t length;
};

// The lines that end in a line feed, without their CR LF; a last line
// without one was cut off and is left out.
std::vector<Line> CompleteLines(const std::string& bytes)
{
    std::vector<Line> lines;
    size_t start = 0;
    for (size_t end = bytes.find('\n'); end != std::string::npos; end = bytes.find('\n', start)) {
        size_t length = end - start;
        if (length > 0 && bytes[end - 1] == '\r')
            --length;
        lines.push_back(Line{start, length});
        start = end + 1;
    }
    return lines;
}

bool Expect(const std::string& text, size_t* at, const char* expected)
{
    const size_t length = strlen(expected);
    if (text.compare(*at, length, expected) != 0)
        return false;
    *at += length;
    return true;
}

bool Number(const std::string& text, size_t* at, size_t digits, DWORD* value)
{
    size_t end = *at;
    DWORD number = 0;
    while (end < text.size() && end - *at < digits && text[end] >= '0' && text[end] <= '9')
        number = number * 10 + static_cast<DWORD>(text[end++] - '0');
    if (end == *at || (digits == MAX_NUMBER_DIGITS && end < text.size() && text[end] >= '0' && text[end] <= '9'))
        return false;
    *at = end;
    *value = number;
    return true;
}

// One field of the time stamp: exactly `digits` digits within [low, high],
// then `separator` unless it is empty.
bool StampField(const std::string& text, size_t* at, size_t digits, DWORD low, DWORD high, const char* separator,
                WORD* field)
{
    const size_t start = *at;
    DWORD value = 0;
    if (!Number(text, at, digits, &value) || *at - start != digits || value < low || value > high)
        return false;
    *field = static_cast<WORD>(value);
    return Expect(text, at, separator);
}

bool ParseStamp(const std::string& text, size_t* at, SYSTEMTIME* time)
{
    *time = SYSTEMTIME();
    return StampField(text, at, 4, 1601, 30827, "-", &time->wYear) && StampField(text, at, 2, 1, 12, "-", &time->wMonth)
        && StampField(text, at, 2, 1, 31, " ", &time->wDay) && StampField(text, at, 2, 0, 23, ":", &time->wHour)
        && StampField(text, at, 2, 0, 59, ":", &time->wMinute) && StampField(text, at, 2, 0, 59, ".", &time->wSecond)
        && StampField(text, at, 3, 0, 999, "", &time->wMilliseconds);
}

bool CountWord(const std::string& text, size_t* at, DWORD count, const char* one, const char* many)
{
    return Expect(text, at, count == 1 ? one : many);
}

// "--- <stamp> | <n> bytes | <k> lines" or "... | unreadable: <reason>".
bool ParseHeader(const std::string& header, InboxRecord* record, size_t* lineCount)
{
    size_t at = 0;
    DWORD lines = 0;
    if (!Expect(header, &at, RECORD_START) || !ParseStamp(header, &at, &record->arrival)
        || !Expect(header, &at, FIELD_SEPARATOR) || !Number(header, &at, MAX_NUMBER_DIGITS, &record->size)
        || record->size > MAX_READ_SIZE || !CountWord(header, &at, record->size, " byte", " bytes")
        || !Expect(header, &at, FIELD_SEPARATOR))
        return false;
    if (Expect(header, &at, UNREADABLE)) {
        std::wstring reason;
        const std::string rest = header.substr(at);
        if (rest.empty() || rest.size() > MAX_REASON_LENGTH
            || !DecodeStrictUtf8(reinterpret_cast<const BYTE*>(rest.data()), static_cast<DWORD>(rest.size()), &reason))
            return false;
        record->readable = false;
        record->text = MakeVisible(reason);
        *lineCount = 0;
        return true;
    }
    if (!Number(header, &at, MAX_NUMBER_DIGITS, &lines) || lines > MAX_RECORD_LINES
        || !CountWord(header, &at, lines, " line", " lines") || at != header.size())
        return false;
    record->readable = true;
    *lineCount = lines;
    return true;
}

bool AppendTextLine(const std::string& line, bool first, std::wstring* text)
{
    size_t at = 0;
    std::wstring decoded;
    if (!Expect(line, &at, LINE_INDENT)
        || !DecodeStrictUtf8(reinterpret_cast<const BYTE*>(line.data() + at), static_cast<DWORD>(line.size() - at),
                             &decoded))
        return false;
    if (!first)
        *text += L"\r\n";
    *text += decoded;
    return true;
}

// The record whose header is line `first`; false when it is not whole.
bool ParseRecord(const std::string& bytes, const std::vector<Line>& lines, size_t first, InboxRecord* record,
                 size_t* used)
{
    size_t lineCount = 0;
    const std::string header = bytes.substr(lines[first].start, lines[first].length);
    if (!ParseHeader(header, record, &lineCount) || first + lineCount + 1 >= lines.size())
        return false;
    std::wstring text;
    for (size_t k = 0; k < lineCount; ++k) {
        const Line& line = lines[first + 1 + k];
        if (!AppendTextLine(bytes.substr(line.start, line.length), k == 0, &text))
            return false;
    }
    if (lines[first + 1 + lineCount].length != 0)
        return false;
    if (record->readable)
        record->text = MakeVisible(text);
    *used = lineCount + 2;
    return true;
}

// ---- files ------------------------------------------------------------------

class ScopedLock {
public:
    explicit ScopedLock(CRITICAL_SECTION* lock_) : lock(lock_) { EnterCriticalSection(lock); }
    ~ScopedLock() { LeaveCriticalSection(lock); }

private:
    CRITICAL_SECTION* lock;
    ScopedLock(const ScopedLock&);
    ScopedLock& operator=(const ScopedLock&);
};

DWORD WriteAll(HANDLE file, const std::string& bytes)
{
    DWORD written = 0;
    if (bytes.empty())
        return ERROR_SUCCESS;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL))
        return GetLastError();
    return written == bytes.size() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

ULONGLONG FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return static_cast<ULONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

} // namespace

DWORD LocalHistoryPath(std::wstring* path)
{
    wchar_t folder[MAX_PATH];
    const HRESULT result = SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, NULL, SHGFP_TYPE_CURRENT,
                                            folder);
    if (FAILED(result))
        return HRESULT_CODE(result) != 0 ? HRESULT_CODE(result) : ERROR_PATH_NOT_FOUND;
    const std::wstring ours = std::wstring(folder) + HISTORY_FOLDER;
    if (!CreateDirectoryW(ours.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
        return GetLastError();
    *path = ours + HISTORY_FILE;
    return ERROR_SUCCESS;
}

std::string FormatHistoryRecord(const InboxRecord& record)
{
    std::string text = RECORD_START + Stamp(record.arrival) + FIELD_SEPARATOR
        + Counted(record.size, "byte", "bytes") + FIELD_SEPARATOR;
    if (!record.readable)
        return text + UNREADABLE + ToUtf8(record.text) + LINE_END + LINE_END;
    const std::vector<std::wstring> lines = SplitLines(record.text);
    text += Counted(lines.size(), "line", "lines") + LINE_END;
    for (const std::wstring& line : lines)
        text += LINE_INDENT + ToUtf8(line) + LINE_END;
    return text + LINE_END;
}

std::vector<InboxRecord> ParseHistory(const std::string& bytes, size_t latest)
{
    const std::vector<Line> lines = CompleteLines(bytes);
    std::vector<InboxRecord> records;
    for (size_t at = 0; at < lines.size();) {
        InboxRecord record = {};
        size_t used = 0;
        if (ParseRecord(bytes, lines, at, &record, &used)) {
            records.push_back(record);
            at += used;
        } else {
            ++at;
        }
    }
    if (records.size() > latest)
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(latest));
    return records;
}

HistoryFile::HistoryFile() : file(INVALID_HANDLE_VALUE)
{
    InitializeCriticalSection(&lock);
}

HistoryFile::~HistoryFile()
{
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    DeleteCriticalSection(&lock);
}

DWORD HistoryFile::Open(const std::wstring& path_)
{
    ScopedLock hold(&lock);
    path = path_;
    const DWORD error = OpenHandle();
    if (error != ERROR_SUCCESS)
        return error;
    // A record cut off mid-line must not swallow the header of the next one.
    std::string last;
    if (ReadTail(1, &last) == ERROR_SUCCESS && !last.empty() && last[0] != '\n')
        return WriteAll(file, LINE_END);
    return ERROR_SUCCESS;
}

DWORD HistoryFile::OpenHandle()
{
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    // Appending only: every write goes to the end, whoever else has the file open.
    file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    return file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
}

DWORD HistoryFile::ReadTail(ULONGLONG limit, std::string* bytes)
{
    bytes->clear();
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (reader == INVALID_HANDLE_VALUE)
        return GetLastError();
    LARGE_INTEGER size = {};
    DWORD error = GetFileSizeEx(reader, &size) ? ERROR_SUCCESS : GetLastError();
    const ULONGLONG total = static_cast<ULONGLONG>(size.QuadPart);
    LARGE_INTEGER start = {};
    start.QuadPart = static_cast<LONGLONG>(total > limit ? total - limit : 0);
    if (error == ERROR_SUCCESS && !SetFilePointerEx(reader, start, NULL, FILE_BEGIN))
        error = GetLastError();
    if (error == ERROR_SUCCESS) {
        bytes->resize(static_cast<size_t>(total - static_cast<ULONGLONG>(start.QuadPart)));
        DWORD read = 0;
        if (!bytes->empty() && !ReadFile(reader, &(*bytes)[0], static_cast<DWORD>(bytes->size()), &read, NULL))
            error = GetLastError();
        bytes->resize(read);
    }
    CloseHandle(reader);
    return error;
}

DWORD HistoryFile::LoadLatest(size_t latest, std::vector<InboxRecord>* records)
{
    ScopedLock hold(&lock);
    std::string bytes;
    const DWORD error = ReadTail(HISTORY_TAIL_BYTES, &bytes);
    *records = ParseHistory(bytes, latest);
    return error;
}

DWORD HistoryFile::Append(const std::vector<InboxRecord>& records)
{
    std::string bytes;
    for (const InboxRecord& record : records)
        bytes += FormatHistoryRecord(record);
    ScopedLock hold(&lock);
    if (file == INVALID_HANDLE_VALUE)
        return ERROR_INVALID_HANDLE;
    return WriteAll(file, bytes);
}

DWORD HistoryFile::Remove(const InboxRecord& record)
{
    ScopedLock hold(&lock);
    std::string bytes;
    DWORD error = ReadTail(MAX_REWRITE_BYTES + 1, &bytes);
    if (error != ERROR_SUCCESS)
        return error;
    if (bytes.size() > MAX_REWRITE_BYTES)
        return ERROR_FILE_TOO_LARGE;
    const std::string wanted = FormatHistoryRecord(record);
    size_t at = bytes.rfind(wanted);
    while (at != std::string::npos && at != 0 && bytes[at - 1] != '\n')
        at = bytes.rfind(wanted, at - 1);
    if (at == std::string::npos)
        return ERROR_NOT_FOUND;
    bytes.erase(at, wanted.size());
    return Replace(bytes);
}

// Writes the new contents beside the file and puts them in its place, so
// that a failure on the way leaves the old file whole.
DWORD HistoryFile::Replace(const std::string& bytes)
{
    const std::wstring replacement = path + REPLACEMENT_SUFFIX;
    HANDLE out = CreateFileW(replacement.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (out == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD error = WriteAll(out, bytes);
    if (error == ERROR_SUCCESS && !FlushFileBuffers(out))
        error = GetLastError();
    CloseHandle(out);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    if (error == ERROR_SUCCESS
        && !MoveFileExW(replacement.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != ERROR_SUCCESS)
        DeleteFileW(replacement.c_str());
    const DWORD reopened = OpenHandle();
    return error != ERROR_SUCCESS ? error : reopened;
}

ULONGLONG HistoryFile::Size()
{
    ScopedLock hold(&lock);
    return FileSize(path);
}

DWORD HistoryFile::ClearBefore(ULONGLONG size)
{
    ScopedLock hold(&lock);
    const ULONGLONG total = FileSize(path);
    const ULONGLONG kept = total > size ? total - size : 0;
    if (kept > MAX_REWRITE_BYTES)
        return ERROR_FILE_TOO_LARGE;
    std::string bytes;
    const DWORD error = kept > 0 ? ReadTail(kept, &bytes) : ERROR_SUCCESS;
    return error != ERROR_SUCCESS ? error : Replace(bytes);
}
