/*
 * Gathers the recipients whose direct send brought no receipt and shows them together in one error
 * box. The first Add takes a heap array with room for the most names a run can hold, and Report
 * shows every line under the IDS_DIRECT_FAILED heading and then empties the list. A failure that
 * finds no room is shown alone at once, so none is lost. Each line comes from a resource text
 * picked by outcome, with the port or the system's error text as its reason.
 */
#include "direct_failures.h"

#include <strsafe.h>

#include "buffer_limits.h"
#include "error_text.h"
#include "heap_buffer.h"
#include "module_state.h"
#include "resource.h"

namespace {

// Names are separated by spaces: a run holds at most this many.
const DWORD MAX_RECIPIENTS = MAX_NAMES / 2;
// One line: the name and the texts around it.
const DWORD MAX_FAILURE_LINE = MAX_RECIPIENT_NAME + 2 * MAX_MESSAGE_TEXT;

UINT ReasonTextId(DirectOutcome outcome)
{
    switch (outcome) {
    case DIRECT_NOT_RESOLVED:
        return IDS_DIRECT_NOT_RESOLVED;
    case DIRECT_NO_ANSWER:
        return IDS_DIRECT_NO_ANSWER;
    case DIRECT_NO_KEY:
        return IDS_DIRECT_NO_KEY;
    // DIRECT_NOT_SENT and every outcome not named above share the general text.
    default:
        return IDS_DIRECT_NOT_SENT;
    }
}

// "NAME: why" from the resource module's text, %1 the name, %2 the system's
// reason or the port.
void FormatFailureLine(const DirectFailure& failure, WORD port, WCHAR* line, DWORD capacity)
{
    WCHAR format[MAX_MESSAGE_TEXT];
    LoadResourceText(GetResourceModule(), ReasonTextId(failure.result.outcome), format, MAX_MESSAGE_TEXT);
    WCHAR reason[MAX_MESSAGE_TEXT];
    // A recipient that did not answer has no system error to tell, so the port it was sent to is
    // given instead.
    if (failure.result.outcome == DIRECT_NO_ANSWER)
        FormatDecimal(port, reason, MAX_MESSAGE_TEXT);
    else
        SystemErrorLine(failure.result.error, reason, MAX_MESSAGE_TEXT);
    const DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(failure.name), reinterpret_cast<DWORD_PTR>(reason)};
    // If the format fails, the line falls back to the bare name, so the recipient is still listed.
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, format, 0, 0, line, capacity,
                        reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(inserts))))
        static_cast<void>(StringCchCopyW(line, capacity, failure.name));
}

void ShowFailures(const DirectFailure* failures, DWORD count, HWND owner, const WCHAR* caption, WORD port)
{
    // The heading takes at most MAX_MESSAGE_TEXT, then each line takes a line feed and at most
    // MAX_FAILURE_LINE: for 3 failures, MAX_MESSAGE_TEXT + 3 * (MAX_FAILURE_LINE + 1) units.
    const DWORD capacity = MAX_MESSAGE_TEXT + count * (MAX_FAILURE_LINE + 1);
    HeapBuffer<WCHAR> text;
    if (!text.Allocate(capacity))
        return;
    LoadResourceText(GetResourceModule(), IDS_DIRECT_FAILED, text.Get(), MAX_MESSAGE_TEXT);
    DWORD length = lstrlenW(text.Get());
    for (DWORD i = 0; i < count; ++i) {
        text.Get()[length++] = L'\n';
        FormatFailureLine(failures[i], port, text.Get() + length, MAX_FAILURE_LINE);
        length += lstrlenW(text.Get() + length);
    }
    MessageBoxW(owner, text.Get(), caption, MB_ICONERROR);
}

} // namespace

DirectFailures::DirectFailures() : failures(NULL), count(0) {}

DirectFailures::~DirectFailures()
{
    FreeBlock(failures);
}

void DirectFailures::Add(const WCHAR* name, const DirectResult& result, HWND owner, const WCHAR* caption, WORD port)
{
    const DirectFailure failure = {name, result};
    if (!failures)
        failures = static_cast<DirectFailure*>(AllocateBlock(MAX_RECIPIENTS * sizeof(DirectFailure)));
    if (!failures || count == MAX_RECIPIENTS) {
        ShowFailures(&failure, 1, owner, caption, port);
        return;
    }
    failures[count++] = failure;
}

void DirectFailures::Report(HWND owner, const WCHAR* caption, WORD port)
{
    if (count)
        ShowFailures(failures, count, owner, caption, port);
    // The count is reset even when nothing failed, and the block is kept for the next run.
    count = 0;
}
