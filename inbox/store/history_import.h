// Moving the history file of earlier versions (inbox-history.txt, read by
// history_parser.h) into the database, once: every record in one
// transaction, byte for byte as the parser reads it, then the file renamed
// to inbox-history.txt.imported and never written again. An import that
// fails leaves the file as it was, to be tried at the next start.
#pragma once

#include <windows.h>

#include <string>

#include "inbox_record.h"

struct sqlite3;

// The history file of earlier versions, beside the database; "Save history
// as text..." never writes it (history_export.h).
const wchar_t OLD_HISTORY_FILE[] = L"inbox-history.txt";
const wchar_t IMPORTED_SUFFIX[] = L".imported";

// Imports `file` (if it is there) with numbers from `*nextId` on, which it
// advances; `*imported` gets the count. The result is why it failed.
DWORD ImportOldHistory(sqlite3* db, const std::wstring& file, RecordId* nextId, size_t* imported);
