// The inbox's history: every datagram appended, as it arrives, to a UTF-8
// text file that a person can read in any editor. One record:
//
//   --- 2026-12-12 14:35:07.123 | 13 bytes | 2 lines
//     Hello
//     world
//   (an empty line)
//
// or, for a datagram that could not be read:
//
//   --- 2026-12-12 14:35:08.456 | 3 bytes | unreadable: too short ...
//   (an empty line)
//
// Each line of a text is indented by two spaces, so no text can make a line
// that reads as the start of a record.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "inbox_record.h"

// How many records the inbox shows from its history at start.
const size_t HISTORY_RECORDS_SHOWN = 1000;

// The history file in the user's local application data folder, with the
// folder created; an error code when there is no such folder.
DWORD LocalHistoryPath(std::wstring* path);

// The record as it is written to the file, in UTF-8.
std::string FormatHistoryRecord(const InboxRecord& record);

// The last `latest` complete, well-formed records in `bytes`, oldest first.
// Anything else (a damaged or cut record, bytes that are not UTF-8) is skipped.
std::vector<InboxRecord> ParseHistory(const std::string& bytes, size_t latest);

// The file, shared by the receiving thread (appends) and the window (loads,
// deletes, clears). Each append is one write straight to the system, before
// the records are shown: a killed process loses nothing it showed.
class HistoryFile {
public:
    HistoryFile();
    ~HistoryFile();

    DWORD Open(const std::wstring& path);
    const std::wstring& Path() const { return path; }

    DWORD LoadLatest(size_t latest, std::vector<InboxRecord>* records);
    DWORD Append(const std::vector<InboxRecord>& records);
    // Rewrites the file without the newest record that reads exactly as
    // `record`; ERROR_NOT_FOUND when there is none.
    DWORD Remove(const InboxRecord& record);
    // The file's size now: what ClearBefore keeps comes after it.
    ULONGLONG Size();
    // Rewrites the file with only what was written after it had `size` bytes.
    DWORD ClearBefore(ULONGLONG size);

private:
    DWORD OpenHandle();
    DWORD ReadTail(ULONGLONG limit, std::string* bytes);
    DWORD Replace(const std::string& bytes);

    CRITICAL_SECTION lock;
    HANDLE file;
    std::wstring path;

    HistoryFile(const HistoryFile&);
    HistoryFile& operator=(const HistoryFile&);
};
