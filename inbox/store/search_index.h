// Finding records by their search forms (history_schema.h), on any
// connection to the history: the store's and the window's own.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "inbox_record.h"

struct sqlite3;

// Of the records `from` through `through`, those whose search form holds
// every one of `words` (each in search form, QueryWords), oldest first; those
// without a search form yet are not among them. Words of three characters or
// more are looked up in the index; shorter ones are looked for in its
// candidates, or in every form.
DWORD FindIndexedMatches(sqlite3* db, const std::vector<std::wstring>& words, RecordId from, RecordId through,
                         std::vector<RecordId>* ids);

// Of the same, those without a search form yet whose text, folded here,
// holds every one of `words`, oldest first.
DWORD FindUnindexedMatches(sqlite3* db, const std::vector<std::wstring>& words, RecordId from, RecordId through,
                           std::vector<RecordId>* ids);
