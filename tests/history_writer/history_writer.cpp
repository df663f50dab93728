// scrivlet-test-history-writer: one more inbox of the same user, as far as the
// history goes. It opens the database, sets the event START-EVENT.TAG when
// there is one, waits for START-EVENT, which starts every writer at once, adds its texts "TAG N" (N from 0) a few at a time as a
// receiving thread does, and writes what waited until nothing does, as the
// keeper does. It prints what it saw and ends with 0 once every text is
// written and none was let go, else 1.
// Usage: scrivlet-test-history-writer DATABASE TAG COUNT BATCH START-EVENT
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "history_store.h"

namespace {

const DWORD START_BOUND_MS = 60000;
// Tries of writing what waits at the end; each waits for the other writers
// as long as the history's busy timeout.
const int FINAL_WRITES = 200;

InboxRecord Text(const std::wstring& text)
{
    InboxRecord record = {};
    GetLocalTime(&record.arrival);
    record.readable = true;
    record.text = text;
    record.size = static_cast<DWORD>(text.size() + 8);
    return record;
}

} // namespace

int wmain(int count, wchar_t** arguments)
{
    if (count != 6) {
        fprintf(stderr, "usage: scrivlet-test-history-writer DATABASE TAG COUNT BATCH START-EVENT\n");
        return 2;
    }
    const std::wstring tag = arguments[2];
    const int texts = _wtoi(arguments[3]);
    const int batchSize = _wtoi(arguments[4]);
    HANDLE start = OpenEventW(SYNCHRONIZE, FALSE, arguments[5]);
    HistoryStore history;
    HistoryOpening opening = {};
    const DWORD opened = history.Open(arguments[1], &opening);
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, (std::wstring(arguments[5]) + L"." + tag).c_str());
    if (ready) {
        SetEvent(ready);
        CloseHandle(ready);
    }
    if (opened != ERROR_SUCCESS || !start || WaitForSingleObject(start, START_BOUND_MS) != WAIT_OBJECT_0) {
        fprintf(stderr, "not started: open %lu, event %p\n", opened, static_cast<void*>(start));
        return 1;
    }
    size_t waitedAtMost = 0;
    std::vector<KeptRecord> kept;
    for (int first = 0; first < texts; first += batchSize) {
        std::vector<InboxRecord> batch;
        for (int k = first; k < first + batchSize && k < texts; ++k)
            batch.push_back(Text(tag + L" " + std::to_wstring(k)));
        history.Add(batch, &kept);
        const HistoryState state = history.State();
        waitedAtMost = state.waiting > waitedAtMost ? state.waiting : waitedAtMost;
    }
    HistoryState state = history.WriteWaiting();
    for (int tries = 1; tries < FINAL_WRITES && state.waiting > 0; ++tries)
        state = history.WriteWaiting();
    printf("%ls: waited at most %u, waiting %u, lost %u, error %lu\n", tag.c_str(),
           static_cast<unsigned>(waitedAtMost), static_cast<unsigned>(state.waiting),
           static_cast<unsigned>(state.lost), state.writeError);
    CloseHandle(start);
    return state.waiting == 0 && state.lost == 0 ? 0 : 1;
}
