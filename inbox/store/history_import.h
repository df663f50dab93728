// Moving the history file of earlier versions (inbox-history.txt, read by
// history_parser.h) into the database, once, a piece at a time on the
// keeper's thread after receiving has begun: each piece's records, byte for
// byte as the parser reads them, in one transaction with how far the file is
// moved over, so that a kill loses nothing and repeats nothing; at the end the
// file is renamed to inbox-history.txt.imported and never written again. A
// piece that fails leaves the rest of the file to be tried at the next start.
//
// The old records arrived before any of this inbox's, and are numbered so:
// at the start, before receiving, as many numbers as the file could hold
// records are kept for them, and the arrivals are numbered after those.
#pragma once

#include <windows.h>

#include <string>

#include "inbox_record.h"

struct sqlite3;

// The history file of earlier versions, beside the database; "Save history
// as text..." never writes it (history_export.h).
const wchar_t OLD_HISTORY_FILE[] = L"inbox-history.txt";
const wchar_t IMPORTED_SUFFIX[] = L".imported";

// At the start, before receiving: whether `file` is still to be moved over
// (`*pending`). Numbers from `nextId` on are kept for its records (the facts
// FACT_IMPORT_NEXT_ID and FACT_IMPORT_IDS_END), so that arrivals, numbered
// after FACT_IMPORT_IDS_END, come after them.
DWORD PrepareImport(sqlite3* db, const std::wstring& file, RecordId nextId, bool* pending);

// Moves the next piece of `file` over: `*imported` gets how many records it
// held, `*percent` how much of the file is moved over now. ERROR_MORE_DATA
// while some is left.
DWORD ImportPiece(sqlite3* db, const std::wstring& file, size_t* imported, DWORD* percent);
