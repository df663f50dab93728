// "Save history as text...": every record the history keeps, oldest first,
// written in the readable format of history_format.h, the same that earlier
// versions kept their history in (and that the import reads back).
#pragma once

#include <windows.h>

#include <string>

class HistoryStore;

// Writes the history to `target` through a file beside it, which takes its
// place once whole: a failure leaves any earlier file of that name as it was.
// Once `*stop` is set, it gives up between two pieces (ERROR_CANCELLED).
DWORD SaveHistoryAsText(HistoryStore* history, const std::wstring& target, const volatile LONG* stop = NULL);
