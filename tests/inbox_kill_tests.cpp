// scrivlet-inbox killed (TerminateProcess) in the middle of its longest
// writes to the history: while it moves the old history file over, and while
// it deletes the oldest records past the bound. After the restart every text
// the history held before the kill is there, none twice, none made up.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_bytes.h"
#include "history_format.h"
#include "history_import.h"
#include "history_store.h"
#include "inbox_process.h"
#include "stored_history.h"

namespace {

// Records of the old file; enough that moving them over takes a while.
const int OLD_RECORDS = 30000;
// More than the history keeps before it deletes the oldest.
const int PAST_THE_BOUND = static_cast<int>(COMPACT_AT) + 10;
const int SEED_BATCH = 1000;

InboxRecord Numbered(int number)
{
    InboxRecord record = {};
    // A millisecond apart, in the order of their numbers: the oldest by arrival go first.
    record.arrival = SYSTEMTIME{2026, 12, 6, 13, 10, static_cast<WORD>(number / 60000 % 60),
                                static_cast<WORD>(number / 1000 % 60), static_cast<WORD>(number % 1000)};
    record.readable = true;
    record.text = L"kept " + std::to_wstring(number);
    record.size = static_cast<DWORD>(record.text.size() + 8);
    return record;
}

// The numbers of the history's texts, oldest first; -1 for any other text.
std::vector<int> StoredNumbers()
{
    std::vector<int> numbers;
    for (const InboxRecord& record : StoredHistory()) {
        const bool ours = record.text.compare(0, 5, L"kept ") == 0;
        numbers.push_back(ours ? _wtoi(record.text.c_str() + 5) : -1);
    }
    return numbers;
}

// Whether `numbers` runs from `first` to `last` without a gap or a repeat.
bool RunsFromTo(const std::vector<int>& numbers, int first, int last)
{
    if (numbers.size() != static_cast<size_t>(last - first + 1))
        return false;
    for (size_t k = 0; k < numbers.size(); ++k) {
        if (numbers[k] != first + static_cast<int>(k))
            return false;
    }
    return true;
}

class InboxKilled : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = StoredHistoryPath();
        RemoveStoredHistory(path);
    }
    void TearDown() override { RemoveStoredHistory(path); }

    std::wstring path;
};

// Killed once the import's first piece has begun to reach the disk (its log
// grows) or the import has ended: the restart moves the rest over, so that
// every record of the file is there once; the file is renamed either way.
TEST_F(InboxKilled, DuringTheImportOfTheOldFile)
{
    std::string old;
    for (int k = 0; k < OLD_RECORDS; ++k)
        old += FormatHistoryRecord(Numbered(k));
    ASSERT_TRUE(WriteOldHistory(path, old));
    const std::wstring log = path + L"-wal";
    {
        Inbox inbox;
        ASSERT_TRUE(inbox.Start(L""));
        ASSERT_TRUE(WaitUntil([&] {
            WIN32_FILE_ATTRIBUTE_DATA data = {};
            return (GetFileAttributesExW(log.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > 0)
                || GetFileAttributesW((OldHistoryPath(path) + IMPORTED_SUFFIX).c_str()) != INVALID_FILE_ATTRIBUTES;
        }));
        // Killed here.
    }
    Inbox again;
    ASSERT_TRUE(again.Open()) << again.Output();
    EXPECT_TRUE(again.WaitForCount(OLD_RECORDS));
    EXPECT_TRUE(RunsFromTo(StoredNumbers(), 0, OLD_RECORDS - 1)) << StoredNumbers().size();
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(OldHistoryPath(path).c_str()));
    EXPECT_TRUE(old == ReadWholeFile(OldHistoryPath(path) + IMPORTED_SUFFIX)) << "kept as it was, renamed";
    EXPECT_EQ(0u, again.Exit());
}

// Killed once the first step of deleting the oldest is on disk: the restart
// finds the latest records of a run without a gap or a repeat, at least the
// latest MAX_HISTORY_RECORDS, and finishes the deleting.
TEST_F(InboxKilled, DuringACompaction)
{
    {
        HistoryStore seeding;
        HistoryOpening opening = {};
        ASSERT_EQ(0u, seeding.Open(path, &opening));
        std::vector<InboxRecord> batch;
        std::vector<KeptRecord> kept;
        for (int k = 0; k < PAST_THE_BOUND; ++k) {
            batch.push_back(Numbered(k));
            if (batch.size() == SEED_BATCH || k + 1 == PAST_THE_BOUND) {
                seeding.Add(batch, &kept);
                batch.clear();
            }
        }
        ASSERT_EQ(0u, seeding.State().waiting);
    }
    {
        Inbox inbox;
        ASSERT_TRUE(inbox.Start(L""));
        ASSERT_TRUE(WaitUntil([&] { return GlanceAtHistory(path).count < static_cast<size_t>(PAST_THE_BOUND); },
                              240000));
        // Killed here, between two steps or in one.
    }
    const std::vector<int> numbers = StoredNumbers();
    ASSERT_GE(numbers.size(), MAX_HISTORY_RECORDS);
    ASSERT_LT(numbers.size(), static_cast<size_t>(PAST_THE_BOUND));
    EXPECT_TRUE(RunsFromTo(numbers, PAST_THE_BOUND - static_cast<int>(numbers.size()), PAST_THE_BOUND - 1))
        << "the latest, each once";

    Inbox again;
    ASSERT_TRUE(again.Open()) << again.Output();
    ASSERT_TRUE(WaitUntil([&] { return GlanceAtHistory(path).count == MAX_HISTORY_RECORDS; }, 240000));
    EXPECT_TRUE(RunsFromTo(StoredNumbers(), PAST_THE_BOUND - static_cast<int>(MAX_HISTORY_RECORDS),
                           PAST_THE_BOUND - 1));
    EXPECT_EQ(0u, again.Exit());
}

} // namespace
