// scrivlet-inbox killed (TerminateProcess) in the middle of its longest
// writes to the history: while it moves the old history file over, and while
// it deletes the oldest records past the bound; and while direct texts arrive
// and are answered. After the restart every text the history held before the
// kill is there, and every text a sender saw a receipt for, none twice, none
// made up.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery_policy.h"
#include "direct_datagram.h"
#include "file_bytes.h"
#include "history_format.h"
#include "history_import.h"
#include "history_store.h"
#include "inbox_process.h"
#include "registry_value.h"
#include "stored_history.h"
#include "udp_peer.h"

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

// The number N of the text "kept N" whose receipt `bytes` is, among the
// `sent` texts numbered from 0; -1 for anything else.
int AnsweredNumber(const std::vector<BYTE>& bytes, int sent)
{
    DirectReceipt receipt;
    if (ParseDirectReceipt(bytes.data(), static_cast<DWORD>(bytes.size()), &receipt) != DIRECT_WELL_FORMED)
        return -1;
    for (int number = 0; number < sent; ++number) {
        if (SameMessageId(receipt.id, NumberedId(static_cast<DWORD>(number))))
            return number;
    }
    return -1;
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
    void TearDown() override
    {
        RemoveStoredHistory(path);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY);
    }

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

// Killed while direct texts keep arriving, after a few receipts, after more,
// after many: each time some texts are between their arrival and their
// receipt. Every text whose receipt the sender saw, before or just after the
// kill, is in the history after the restart, once.
TEST_F(InboxKilled, WhileDirectTextsArriveEveryTextAnsweredIsKept)
{
    // Receipts seen before each kill.
    const int KILL_AFTER[] = {2, 20, 80};
    // Texts sent and not yet answered, at most.
    const int IN_FLIGHT = 30;
    const DWORD ROUND_BOUND_MS = 120000;
    const DWORD RECEIPT_WAIT_MS = 50;
    // Each round on a port of its own (the Port policy): Wine may hold a
    // killed program's socket for a while, which would keep the next inbox
    // from the same port.
    const WORD FIRST_PORT = 4601;
    ASSERT_TRUE(StartWinsock());
    UdpPeer sender;
    ASSERT_TRUE(sender.Ready());
    std::vector<int> answered;
    int sent = 0;
    for (size_t round = 0; round < sizeof KILL_AFTER / sizeof KILL_AFTER[0]; ++round) {
        const int killAfter = KILL_AFTER[round];
        const WORD port = static_cast<WORD>(FIRST_PORT + round);
        ASSERT_EQ(0, WriteRegistryDword(HKEY_LOCAL_MACHINE, DELIVERY_POLICY_KEY, DIRECT_PORT_VALUE, port));
        int seen = 0;
        {
            Inbox inbox;
            ASSERT_TRUE(inbox.Open()) << inbox.Output();
            // The port is served once a first text is answered.
            const MessageId first = NumberedId(static_cast<DWORD>(sent));
            std::vector<BYTE> bytes;
            ASSERT_TRUE(SendUntilReceipt(sender, "127.0.0.1", port,
                                         DirectTextDatagram(first, "PC-12", "anna", "kept " + std::to_string(sent)),
                                         first, ROUND_BOUND_MS, &bytes));
            answered.push_back(sent++);
            seen = 1;
            const ULONGLONG start = GetTickCount64();
            int inFlight = 0;
            while (seen < killAfter && GetTickCount64() - start < ROUND_BOUND_MS) {
                if (inFlight < IN_FLIGHT) {
                    const std::string text = "kept " + std::to_string(sent);
                    ASSERT_TRUE(sender.SendTo("127.0.0.1", port,
                                              DirectTextDatagram(NumberedId(static_cast<DWORD>(sent)), "PC-12",
                                                                 "anna", text)));
                    ++sent;
                    ++inFlight;
                }
                if (!sender.Receive(inFlight < IN_FLIGHT ? 0 : RECEIPT_WAIT_MS, &bytes)) {
                    // Those held back by the receipts' rate limits are not awaited.
                    inFlight = inFlight < IN_FLIGHT ? inFlight : 0;
                    continue;
                }
                const int number = AnsweredNumber(bytes, sent);
                if (number >= 0) {
                    answered.push_back(number);
                    ++seen;
                    --inFlight;
                }
            }
            ASSERT_GE(seen, killAfter) << "receipts came";
            // Killed here.
        }
        std::vector<BYTE> bytes;
        while (sender.Receive(0, &bytes)) {
            const int number = AnsweredNumber(bytes, sent);
            if (number >= 0)
                answered.push_back(number);
        }
    }
    const std::vector<int> numbers = StoredNumbers();
    std::vector<int> times(static_cast<size_t>(sent), 0);
    for (int number : numbers) {
        ASSERT_TRUE(number >= 0 && number < sent) << "none made up: " << number;
        ++times[static_cast<size_t>(number)];
    }
    for (int number = 0; number < sent; ++number)
        EXPECT_LE(times[static_cast<size_t>(number)], 1) << "once: " << number;
    for (int number : answered)
        EXPECT_EQ(1, times[static_cast<size_t>(number)]) << "answered, so kept: " << number;
}

} // namespace
