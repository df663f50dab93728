// "Save history as text...": every record the history keeps, oldest first,
// written in the readable format of history_format.h, the same that earlier
// versions kept their history in (and that the import reads back).
#pragma once

#include <windows.h>

#include <string>

class HistoryStore;

// Writes the history to `target` through a file beside it, which takes its
// place once whole: a failure leaves any earlier file of that name as it was.
// Records that cannot be read are passed over, and counted in `*unread`.
// Once `*stop` is set, it gives up between two pieces (ERROR_CANCELLED). The
// names of the old history file that the import takes from the history's
// folder are refused (ERROR_FILE_EXISTS).
DWORD SaveHistoryAsText(HistoryStore* history, const std::wstring& target, size_t* unread,
                        const volatile LONG* stop = NULL);

// What "Save history as text..." offers: "Scrivlet history 2026-12-12.txt",
// by the local date, never a name the import takes.
std::wstring SavedHistoryName();
