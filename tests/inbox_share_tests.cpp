// Tests of each sender's share of the history's bound and of a flood kept as
// its first texts and a count record: no sender pushes out the others.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "history_store.h"
#include "history_view.h"
#include "record_list.h"
#include "record_row.h"
#include "sender_share.h"
#include "stored_history.h"

namespace {

// Each case gives senders as a name, a count of records and a pinned flag, plus the bound, and
// expects how many records each sender loses. For the flood case, 55 + 2 + 20 = 77 is 27 past 50,
// and all 27 come from the flood. Two alike at 30 each are 10 past, so each loses 5. A pinned
// sender is cut only when the unpinned ones cannot cover it: 60 + 5 is 15 past, so b loses its 5
// and the pinned one loses 10.
TEST(SenderShare, CutsTheSendersPastTheirShareAndThePinnedLast)
{
    const struct {
        const char* what;
        std::vector<SenderCount> senders;
        size_t bound;
        std::vector<size_t> over;
    } cases[] = {
        {"one sender past the bound", {{L"a", 55, false}}, 50, {5}},
        {"within the bound", {{L"a", 30, false}, {L"b", 20, false}}, 50, {0, 0}},
        {"a flood beside two others", {{L"flood", 55, false}, {L"b", 2, false}, {L"c", 20, false}}, 50, {27, 0, 0}},
        {"two alike", {{L"a", 30, false}, {L"b", 30, false}}, 50, {5, 5}},
        {"a pinned sender beside a flood", {{L"pinned", 10, true}, {L"flood", 55, false}}, 50, {0, 15}},
        {"pinned ones past the bound", {{L"pinned", 60, true}, {L"b", 5, false}}, 50, {10, 5}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(test.over, RecordsOverShare(test.senders, test.bound)) << test.what;
}

// A key of 32 bytes, 01 AB and then thirty FF, becomes 64 upper-case hex digits. It names the same
// sender whether it came from an IPv4 or a link-local IPv6 address.
TEST(SenderShare, ASignedTextsSenderIsItsKeyFromAnyAddressAnUnsignedOnesItsAddress)
{
    InboxRecord signedHere;
    signedHere.senderAddress = L"10.9.7.10";
    signedHere.senderKey = std::string("\x01\xAB", 2) + std::string(30, '\xFF');
    InboxRecord signedThere = signedHere;
    signedThere.senderAddress = L"fe80::1%3";
    EXPECT_EQ(L"01AB" + std::wstring(60, L'F'), SenderOf(signedHere));
    EXPECT_EQ(SenderOf(signedHere), SenderOf(signedThere));

    InboxRecord unsignedOne;
    unsignedOne.senderAddress = L"10.9.7.10";
    EXPECT_EQ(L"10.9.7.10", SenderOf(unsignedOne));
}

// Each test gets its own history file in a folder under the temp path. The file is removed before
// the test and after it. If the folder already exists, CreateDirectoryW fails and that result is
// ignored.
class SharedHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        CreateDirectoryW((std::wstring(folder) + L"scrivlet-share-test").c_str(), NULL);
        path = std::wstring(folder) + L"scrivlet-share-test\\inbox.db";
        RemoveStoredHistory(path);
    }
    void TearDown() override { RemoveStoredHistory(path); }

    std::wstring path;
};

// Builds a readable direct text with a fixed arrival, varying only the minute and second. The size
// is 8 plus the number of characters, so "genuine 5" gives 17.
InboxRecord From(const std::wstring& address, const std::wstring& text, WORD minute, WORD second)
{
    InboxRecord record = {};
    record.arrival = SYSTEMTIME{2026, 12, 1, 14, 15, minute, second, 0};
    record.size = 8 + static_cast<DWORD>(text.size());
    record.readable = true;
    record.text = text;
    record.origin = ORIGIN_DIRECT;
    record.senderAddress = address;
    record.senderComputer = L"PC-" + address;
    record.senderUser = L"anna";
    return record;
}

// Adds the records to the store in slices of at most 1000; 2,500 records go in as 1000, 1000 and
// 500. The kept records Add returns are not looked at.
void AddAll(HistoryStore* history, const std::vector<InboxRecord>& records)
{
    const size_t BATCH = 1000;
    for (size_t at = 0; at < records.size(); at += BATCH) {
        std::vector<KeptRecord> kept;
        history->Add(std::vector<InboxRecord>(records.begin() + at, records.begin() + std::min(records.size(), at + BATCH)),
                     &kept);
    }
}

// 60,000 texts from one address: the first of the flood are kept, the rest
// counted in one record (its sender, number and times kept as numbers, the
// words made when shown); each text of the other senders, before and during
// the flood, is kept; and once the history passes its bound, the flood loses
// its own oldest texts, never another sender's.
TEST_F(SharedHistory, AFloodIsKeptAsItsFirstTextsAndACountAndPushesOutNoOtherSender)
{
    const std::wstring flooder = L"10.9.7.10";
    // The flood is 60,000 texts in all. The first FLOOD_KEPT - 500 are seeded straight into the
    // file and the rest go through Add. Only 500 more fit under FLOOD_KEPT, so the count record
    // should hold THROUGH_THE_WRITE - 500.
    const int SEEDED = static_cast<int>(FLOOD_KEPT) - 500;
    const int THROUGH_THE_WRITE = 60000 - SEEDED;
    {
        // A store is opened and closed in its own scope before the seeding writes into the file at
        // this path.
        HistoryStore schema;
        HistoryOpening opening = {};
        ASSERT_EQ(0u, schema.Open(path, &opening));
    }
    // The flood's start, in the minute before the rest of it.
    ASSERT_TRUE(SeedDirectTexts(path, "10.9.7.10", SEEDED, ArrivalUtcMs(From(flooder, L"", 1, 0).arrival)));
    HistoryStore history;
    HistoryOpening opening = {};
    ASSERT_EQ(0u, history.Open(path, &opening));
    std::vector<InboxRecord> genuine;
    for (int k = 0; k < 300; ++k)
        genuine.push_back(From(L"10.0.0." + std::to_wstring(1 + k % 3), L"genuine " + std::to_wstring(k), 0,
                               static_cast<WORD>(k % 60)));
    AddAll(&history, genuine);
    std::vector<InboxRecord> flood;
    // The flood's seconds run from 0 for the first text to 59 for the last, as k * 60 /
    // THROUGH_THE_WRITE. This spread is what the count record's first and last arrivals are
    // checked against.
    for (int k = 0; k < THROUGH_THE_WRITE; ++k)
        flood.push_back(From(flooder, L"flood " + std::to_wstring(k), 3, static_cast<WORD>(k * 60 / THROUGH_THE_WRITE)));
    // Genuine texts arrive in the middle of it.
    std::vector<InboxRecord> during;
    for (int k = 300; k < 600; ++k)
        during.push_back(From(L"10.0.0." + std::to_wstring(1 + k % 3), L"genuine " + std::to_wstring(k), 3, 30));
    // The 300 texts that come during the flood are placed halfway through it, in the same write.
    flood.insert(flood.begin() + THROUGH_THE_WRITE / 2, during.begin(), during.end());
    AddAll(&history, flood);
    // Nothing is left waiting once both writes have returned.
    EXPECT_EQ(0u, history.State().waiting);

    // The count record is tested first, because it carries the flooder's address too and would
    // otherwise be counted as a flood text.
    auto look = [this](size_t* genuineKept, size_t* floodKept, std::vector<InboxRecord>* counts) {
        *genuineKept = 0;
        *floodKept = 0;
        counts->clear();
        for (const KeptRecord& kept : StoredRecords(path)) {
            if (kept.record.notKept > 0)
                counts->push_back(kept.record);
            else if (kept.record.senderAddress == L"10.9.7.10")
                ++*floodKept;
            else if (kept.record.text.compare(0, 8, L"genuine ") == 0)
                ++*genuineKept;
        }
    };
    size_t genuineKept = 0;
    size_t floodKept = 0;
    std::vector<InboxRecord> counts;
    look(&genuineKept, &floodKept, &counts);
    EXPECT_EQ(600u, genuineKept);
    EXPECT_EQ(FLOOD_KEPT, floodKept);
    ASSERT_EQ(1u, counts.size());
    EXPECT_EQ(static_cast<DWORD>(THROUGH_THE_WRITE - 500), counts[0].notKept);
    EXPECT_EQ(flooder, counts[0].senderAddress);
    EXPECT_EQ(3, counts[0].arrival.wMinute);
    EXPECT_EQ(0, counts[0].arrival.wSecond);
    EXPECT_EQ(3, counts[0].lastArrival.wMinute);
    EXPECT_EQ(59, counts[0].lastArrival.wSecond);
    EXPECT_EQ(L"and " + std::to_wstring(THROUGH_THE_WRITE - 500) + L" more from 10.9.7.10 within a minute",
              Summary(counts[0]));

    // Earlier floods from the same address bring the history past its bound.
    ASSERT_TRUE(SeedDirectTexts(path, "10.9.7.10", 45000, ArrivalUtcMs(From(flooder, L"", 0, 0).arrival) - 24LL * 3600 * 1000));
    HistoryStore later;
    ASSERT_EQ(0u, later.Open(path, &opening));
    ASSERT_TRUE(later.NeedsCompaction());
    ASSERT_EQ(0u, later.Compact());
    const std::vector<KeptRecord> stayed = StoredRecords(path);
    EXPECT_LE(stayed.size(), MAX_HISTORY_RECORDS);
    look(&genuineKept, &floodKept, &counts);
    EXPECT_EQ(600u, genuineKept);
    ASSERT_EQ(1u, counts.size());
    EXPECT_EQ(static_cast<DWORD>(THROUGH_THE_WRITE - 500), counts[0].notKept);
    // After compaction the history is full to its bound. It holds the 600 genuine texts and the
    // one count record, and the flood keeps only what is left.
    EXPECT_EQ(MAX_HISTORY_RECORDS - 600 - 1, floodKept);
}

// The list shows a flood's count record once, in place of the texts counted
// into it, with the count the history has now; the others' texts as they came.
TEST_F(SharedHistory, TheListShowsAFloodsCountOnceInPlaceOfItsTexts)
{
    const std::wstring flooder = L"10.9.7.10";
    {
        HistoryStore schema;
        HistoryOpening opening = {};
        ASSERT_EQ(0u, schema.Open(path, &opening));
    }
    // The flooder is seeded at exactly FLOOD_KEPT, so each later text from it is counted, not
    // kept.
    ASSERT_TRUE(SeedDirectTexts(path, "10.9.7.10", static_cast<int>(FLOOD_KEPT),
                                ArrivalUtcMs(From(flooder, L"", 1, 0).arrival)));
    HistoryStore history;
    HistoryOpening opening = {};
    ASSERT_EQ(0u, history.Open(path, &opening));
    HistoryView list;
    ASSERT_EQ(0u, list.Open(path));
    ASSERT_EQ(FLOOD_KEPT, list.Total());
    const std::vector<std::vector<InboxRecord>> rounds = {
        {From(flooder, L"flood a", 2, 0), From(flooder, L"flood b", 2, 1), From(L"10.0.0.1", L"genuine", 2, 2)},
        {From(flooder, L"flood c", 2, 3), From(flooder, L"flood d", 2, 4), From(flooder, L"flood e", 2, 5)},
    };
    // For each round, the store's kept records become list rows and are added to the view.
    // Recorded is then called with the store; picked receives an id that is not checked.
    for (const std::vector<InboxRecord>& round : rounds) {
        std::vector<KeptRecord> kept;
        history.Add(round, &kept);
        std::vector<ListedRecord> listed;
        for (const KeptRecord& record : kept)
            listed.push_back(MakeListed(record));
        list.Add(&listed);
        RecordId picked = 0;
        list.Recorded(history, &picked);
    }
    // There are two new rows, not six: the genuine text and a single count row. The count row
    // shows 5, the total after the second round, although the first round created it with 2.
    ASSERT_EQ(FLOOD_KEPT + 2, list.Total());
    ASSERT_NE(static_cast<const KeptRecord*>(NULL), list.At(0));
    EXPECT_EQ(L"genuine", list.At(0)->record.text);
    const KeptRecord* count = list.At(1);
    ASSERT_NE(static_cast<const KeptRecord*>(NULL), count);
    EXPECT_EQ(5u, count->record.notKept);
    EXPECT_EQ(L"and 5 more from 10.9.7.10 within a minute", Summary(count->record));
}

} // namespace
