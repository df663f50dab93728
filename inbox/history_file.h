// The inbox's history: the one place where the texts are kept. The file
// (format in history_format.h) holds every record that is recorded; records
// that cannot be written yet (a full disk, a file held by another program)
// wait here in memory, in order, and are written as soon as the file can be
// written again. The window lists what the history keeps, and marks what is
// still waiting.
//
// Shared by the receiving thread (Add), the keeper's thread (writing what
// waits, Delete, ClearThrough, Compact) and the window (State, CountThrough);
// one lock guards it, and no rewrite holds it longer than it takes to copy
// what was appended meanwhile.
#pragma once

#include <windows.h>

#include <deque>
#include <string>
#include <vector>

#include "inbox_record.h"

// The history keeps the latest this many records, as the list does. Older
// ones are dropped in steps, once there are COMPACT_AT.
const size_t MAX_HISTORY_RECORDS = 50000;
const size_t COMPACT_AT = 55000;

// What the history is doing, for the window and the notification area.
struct HistoryState {
    DWORD writeError;           // why the waiting records cannot be written; 0 when none wait
    size_t waiting;             // records not yet in the file
    RecordId firstWaiting;      // the oldest of them
};

// The history file in the user's local application data folder, with the
// folder created; an error code when there is no such folder.
DWORD LocalHistoryPath(std::wstring* path);

class HistoryFile {
public:
    HistoryFile();
    ~HistoryFile();

    // Reads what can be read of the file: the latest MAX_HISTORY_RECORDS go to
    // `latest`, oldest first. The result is the read's error; the file is
    // opened for writing with the first write.
    DWORD Load(const std::wstring& path, std::vector<KeptRecord>* latest);
    const std::wstring& Path() const { return path; }

    // Numbers the records and writes them after those still waiting; what
    // cannot be written waits. `kept` gets them with their numbers.
    void Add(const std::vector<InboxRecord>& records, std::vector<KeptRecord>* kept);
    // Writes what waits; the state afterwards.
    HistoryState WriteWaiting();
    // As of the last change; never waits for a write or a rewrite.
    HistoryState State() const;
    // Records up to `id` (in the file or waiting).
    size_t CountThrough(RecordId id) const;
    bool NeedsCompaction() const;

    // Rewrites of the file through a file beside it, never on the window's
    // thread. Each removes the record(s) from what waits as well.
    DWORD Delete(RecordId id);
    DWORD ClearThrough(RecordId id);
    // Drops all but the latest MAX_HISTORY_RECORDS.
    DWORD Compact();

private:
    struct Entry {
        RecordId id;
        ULONGLONG offset;
        ULONGLONG length;
    };
    struct Waiting {
        RecordId id;
        std::string bytes;
    };
    struct Range {
        ULONGLONG start;
        ULONGLONG end;
    };

    DWORD WriteWaitingLocked();
    DWORD OpenForAppending();
    void CloseForAppending();
    DWORD EndWithLineBreak(ULONGLONG size);
    DWORD Rewrite(const std::vector<Range>& dropped);
    void ForgetRemoved(RecordId first, RecordId last);
    size_t FirstEntryAfter(RecordId id) const;
    HistoryState StateLocked() const;
    void PublishStateLocked();

    mutable CRITICAL_SECTION lock;
    std::wstring path;
    HANDLE file;
    ULONGLONG end;               // the file's size after our last write
    std::deque<Entry> entries;   // what the file holds, oldest first
    std::deque<Waiting> waiting; // what it does not hold yet, oldest first
    RecordId nextId;
    DWORD writeError;
    // The state as last published, under a lock of its own, held only to
    // copy it: the window reads it while a write or rewrite holds `lock`.
    mutable CRITICAL_SECTION stateLock;
    HistoryState published;

    HistoryFile(const HistoryFile&);
    HistoryFile& operator=(const HistoryFile&);
};
