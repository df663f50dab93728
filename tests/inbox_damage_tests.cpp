// The history in use, with the keeper's work beside receiving: damage is
// mended wherever it shows and writing goes on; a newer inbox's history is
// never taken for damage, but left exactly as it is while texts are kept
// beside it; the old history file is moved over after receiving has begun.
#include <windows.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "history_export.h"
#include "history_format.h"
#include "history_import.h"
#include "history_keeper.h"
#include "history_parser.h"
#include "history_reader.h"
#include "history_store.h"
#include "inbox_ids.h"
#include "message_window.h"
#include "stored_history.h"
#include "utf8.h"

namespace {

const DWORD KEEPER_BOUND_MS = 45000;
const int SEEDED = 300;

InboxRecord Text(const std::wstring& text)
{
    InboxRecord record = {};
    record.arrival = SYSTEMTIME{2026, 12, 6, 12, 14, 35, 7, 123};
    record.size = 8 + static_cast<DWORD>(text.size());
    record.readable = true;
    record.text = text;
    return record;
}

std::wstring Seeded(int k)
{
    return L"seeded text " + std::to_wstring(k) + L" " + std::wstring(40, L'x');
}

// What the keeper told its window.
struct KeeperReports {
    bool imported;
    DWORD importError;
    int progress;       // WM_APP_IMPORT_PROGRESS messages
    bool saved;
    bool mended;
    DWORD mendError;
    bool letGo;
};
KeeperReports g_reports;
// The window's own connection, which lets go when the keeper asks.
HistoryReader* g_reader = NULL;

LRESULT CALLBACK ReportsProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP_HISTORY_DONE && wParam == HISTORY_SAVE_AS_TEXT)
        g_reports.saved = true;
    if (message == WM_APP_HISTORY_DONE && wParam == HISTORY_IMPORT) {
        g_reports.imported = true;
        g_reports.importError = static_cast<DWORD>(lParam);
    }
    if (message == WM_APP_IMPORT_PROGRESS)
        ++g_reports.progress;
    if (message == WM_APP_HISTORY_DONE && wParam == HISTORY_MEND) {
        g_reports.mended = true;
        g_reports.mendError = static_cast<DWORD>(lParam);
    } else if (message == WM_APP_HISTORY_MENDING) {
        g_reports.letGo = true;
        if (g_reader)
            g_reader->Open(std::wstring());
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class HistoryInUse : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        const std::wstring ours = std::wstring(folder) + L"scrivlet-damage-test";
        CreateDirectoryW(ours.c_str(), NULL);
        path = ours + L"\\inbox.db";
        RemoveStoredHistory(path);
        g_reports = KeeperReports();
        window = CreateMessageWindow(L"ScrivletDamageTestReports", ReportsProc);
    }
    void TearDown() override
    {
        if (window)
            DestroyWindow(window);
        RemoveStoredHistory(path);
    }

    // A history of SEEDED texts with their search forms, closed.
    void Seed()
    {
        HistoryStore history;
        HistoryOpening opening = {};
        ASSERT_EQ(0u, history.Open(path, &opening));
        std::vector<InboxRecord> batch;
        for (int k = 0; k < SEEDED; ++k)
            batch.push_back(Text(Seeded(k)));
        std::vector<KeptRecord> kept;
        history.Add(batch, &kept);
        ASSERT_EQ(0u, history.State().waiting);
        ASSERT_EQ(0u, MakeAllSearchForms(&history));
    }

    std::vector<std::wstring> Texts(const std::wstring& database) const
    {
        std::vector<std::wstring> texts;
        for (const KeptRecord& kept : StoredRecords(database))
            texts.push_back(kept.record.text);
        return texts;
    }

    std::wstring path;
    HWND window;
};

// What finds the damage first.
enum Finder {
    FOUND_BY_SEARCH,  // the window's search, which asks the keeper to mend
    FOUND_BY_SAVE,    // the keeper's save as text, which reads every record
};

struct ZeroedPage {
    const char* name;
    const char* page;   // the table or index whose page is zeroed
    ZeroedPart part;
    Finder finder;
    bool recordsLost;
};

void PrintTo(const ZeroedPage& param, std::ostream* out)
{
    *out << param.name;
}

class ZeroedPageInUse : public HistoryInUse, public ::testing::WithParamInterface<ZeroedPage> {};

// A page zeroed as a failing disk leaves it, found while the history is in
// use (by a search in the window, by a save as text that reads the records):
// the history is mended, nothing that could be read is lost, a damaged file
// is kept aside, and writing goes on.
TEST_P(ZeroedPageInUse, IsMendedAndWritingGoesOn)
{
    const ZeroedPage& damage = GetParam();
    Seed();
    ASSERT_TRUE(ZeroPageOf(path, damage.page, damage.part));

    HistoryStore history;
    HistoryOpening opening = {};
    ASSERT_EQ(0u, history.Open(path, &opening));
    ASSERT_TRUE(opening.mended.movedAside.empty()) << "not found at the start";
    HistoryReader reader;
    ASSERT_EQ(0u, reader.Open(path));
    g_reader = &reader;
    const std::wstring saved = path + L".saved.txt";
    size_t unread = 0;
    {
        HistoryKeeper keeper(&history, window);
        ASSERT_EQ(0u, keeper.Start());
        if (damage.finder == FOUND_BY_SEARCH) {
            std::vector<RecordId> found;
            ASSERT_EQ(static_cast<DWORD>(ERROR_FILE_CORRUPT), reader.FindMatches({L"seeded"}, 1, 1000000, &found));
            keeper.Mend();
        }
        std::vector<KeptRecord> kept;
        history.Add({Text(L"after the damage")}, &kept);
        keeper.Wake();
        keeper.SaveAsText(saved);
        ASSERT_TRUE(PumpMessagesUntil([] { return g_reports.mended && g_reports.saved; }, NULL, KEEPER_BOUND_MS));
        EXPECT_EQ(0u, g_reports.mendError);
        EXPECT_TRUE(g_reports.letGo) << "the window was asked to let go of the file first";
        const HistoryMend mend = keeper.TakeMend();
        EXPECT_TRUE(keeper.TakeMend().movedAside.empty()) << "told once";
        EXPECT_TRUE(mend.indexRebuilt || !mend.movedAside.empty());
        if (!mend.movedAside.empty()) {
            EXPECT_EQ(0u, mend.movedAside.find(path + L".damaged-")) << "named for the time it was found";
            EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(mend.movedAside.c_str())) << "kept, never deleted";
        }
        unread = keeper.LastUnread();
        // As the window does once the mending is done.
        ASSERT_EQ(0u, reader.Open(history.Path()));
        std::vector<RecordId> found;
        EXPECT_EQ(0u, reader.FindMatches({L"seeded"}, 1, 1000000, &found)) << "the window reads again";
        EXPECT_EQ(static_cast<size_t>(SEEDED) - mend.lost, found.size()) << "every seeded text that could be read";
        if (damage.recordsLost) {
            EXPECT_GT(mend.lost, 0u);
            EXPECT_GT(unread, 0u) << "the save says how many it could not read";
        } else {
            EXPECT_EQ(0u, mend.lost);
        }
        history.Add({Text(L"after the mending")}, &kept);
        keeper.Wake();
        ASSERT_TRUE(PumpMessagesUntil([&] { return history.State().waiting == 0; }, NULL, KEEPER_BOUND_MS))
            << history.State().writeError;
        EXPECT_TRUE(keeper.EndSession(KEEPER_BOUND_MS));
    }
    g_reader = NULL;

    const std::vector<std::wstring> texts = Texts(path);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(L"after the mending", texts.back());
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), L"after the damage"));
    if (damage.recordsLost) {
        EXPECT_LT(texts.size(), static_cast<size_t>(SEEDED + 2));
    } else {
        EXPECT_EQ(static_cast<size_t>(SEEDED + 2), texts.size()) << "every record kept";
    }
    // Those that were saved are those that could be read, in order.
    const std::vector<InboxRecord> back = ParseHistory(ReadWholeFile(saved), SEEDED + 2);
    EXPECT_NE(back.end(), std::find_if(back.begin(), back.end(),
                                       [](const InboxRecord& record) { return record.text == Seeded(SEEDED - 1); }));
    if (damage.recordsLost) {
        EXPECT_EQ(static_cast<size_t>(SEEDED + 1), back.size() + unread);
    }
    DeleteFileW(saved.c_str());

    // The mended history searches as well.
    ASSERT_EQ(0u, MakeAllSearchForms(&history));
    std::vector<RecordId> found;
    ASSERT_EQ(0u, history.FindMatches({L"mending"}, &found));
    EXPECT_EQ(1u, found.size());
}

const ZeroedPage kZeroedPages[] = {
    // Where a search looks up its words; the start and the writes read the index's other tables.
    {"TheSearchIndex", "search_idx", ZERO_ROOT, FOUND_BY_SEARCH, false},
    {"TheRecords", "records", ZERO_FIRST_CHILD, FOUND_BY_SAVE, true},
};

INSTANTIATE_TEST_SUITE_P(Pages, ZeroedPageInUse, ::testing::ValuesIn(kZeroedPages),
                         [](const ::testing::TestParamInfo<ZeroedPage>& info) { return info.param.name; });

struct DamageAtStart {
    const char* name;
    const char* page;  // the table or index whose page is zeroed
    ZeroedPart part;
    bool recordsLost;
};

void PrintTo(const DamageAtStart& param, std::ostream* out)
{
    *out << param.name;
}

class DamageAtStartCases : public HistoryInUse, public ::testing::WithParamInterface<DamageAtStart> {};

// Damage already there at the start (the search index's root, which every
// write reads; the newest records) is mended the
// same way: the readable records are kept, the damaged file is put aside.
TEST_P(DamageAtStartCases, IsMendedBeforeAnyWrite)
{
    Seed();
    ASSERT_TRUE(ZeroPageOf(path, GetParam().page, GetParam().part));

    HistoryStore history;
    HistoryOpening opening = {};
    ASSERT_EQ(0u, history.Open(path, &opening));
    EXPECT_TRUE(opening.mended.indexRebuilt || !opening.mended.movedAside.empty());
    EXPECT_EQ(opening.mended.kept, StoredRecords(path).size());
    EXPECT_EQ(GetParam().recordsLost, opening.mended.lost > 0);
    EXPECT_EQ(static_cast<size_t>(SEEDED), opening.mended.kept + opening.mended.lost);
    EXPECT_EQ(Seeded(0), Texts(path).front());
    std::vector<KeptRecord> kept;
    history.Add({Text(L"after the damage")}, &kept);
    EXPECT_EQ(0u, history.State().waiting);
    EXPECT_EQ(L"after the damage", Texts(path).back());
}

const DamageAtStart kDamageAtStart[] = {
    {"TheSearchIndexRoot", "search_data", ZERO_ROOT, false},
    // The newest records, where the start looks for the next number.
    {"TheNewestRecords", "records", ZERO_LAST_CHILD, true},
};

INSTANTIATE_TEST_SUITE_P(Pages, DamageAtStartCases, ::testing::ValuesIn(kDamageAtStart),
                         [](const ::testing::TestParamInfo<DamageAtStart>& info) { return info.param.name; });

struct NewerHistory {
    const char* name;
    const char* change;  // what the newer inbox did to the database
};

void PrintTo(const NewerHistory& param, std::ostream* out)
{
    *out << param.name;
}

class NewerHistoryCases : public HistoryInUse, public ::testing::WithParamInterface<NewerHistory> {};

// The newer inbox's database stays byte for byte as it was, the person is
// told (HistoryOpening::newerKept, which the window shows), and texts are
// kept beside it, also at the next start, until a newer inbox runs again.
TEST_P(NewerHistoryCases, IsLeftAsItIsAndTextsAreKeptBesideIt)
{
    Seed();
    ASSERT_TRUE(RunOnHistory(path, GetParam().change));
    const std::string bytes = ReadWholeFile(path);
    ASSERT_FALSE(bytes.empty());

    for (int start = 0; start < 2; ++start) {
        HistoryStore history;
        HistoryOpening opening = {};
        ASSERT_EQ(0u, history.Open(path, &opening)) << start;
        EXPECT_EQ(path, opening.newerKept) << start;
        EXPECT_TRUE(opening.mended.movedAside.empty()) << "never taken for damage";
        EXPECT_EQ(SideHistoryPath(path), history.Path());
        std::vector<KeptRecord> kept;
        history.Add({Text(L"kept beside, start " + std::to_wstring(start))}, &kept);
        EXPECT_EQ(0u, history.State().waiting);
    }
    EXPECT_TRUE(bytes == ReadWholeFile(path)) << "byte for byte as it was";
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((path + L"-wal").c_str()));
    EXPECT_EQ((std::vector<std::wstring>{L"kept beside, start 0", L"kept beside, start 1"}), Texts(SideHistoryPath(path)));
}

const NewerHistory kNewerHistories[] = {
    {"AHigherVersion", "PRAGMA user_version = 99"},
    {"ASchemaLineThisSqliteCannotParse",
     "PRAGMA writable_schema = ON;"
     "UPDATE sqlite_master SET sql = sql || ' STRICTER' WHERE name = 'records';"},
    {"ATokenizerOptionThisSqliteDoesNotKnow",
     "PRAGMA writable_schema = ON;"
     "UPDATE sqlite_master SET sql = replace(sql, 'case_sensitive 1', 'case_sensitive 1 remove_diacritics 1')"
     " WHERE name = 'search';"},
};

INSTANTIATE_TEST_SUITE_P(Changes, NewerHistoryCases, ::testing::ValuesIn(kNewerHistories),
                         [](const ::testing::TestParamInfo<NewerHistory>& info) { return info.param.name; });

// The old history file is not moved over at the start but by the keeper,
// a piece at a time with its progress told; a text that arrived first is
// listed after the old ones all the same.
TEST_F(HistoryInUse, TheOldHistoryIsMovedOverInTheBackgroundAndKeepsItsPlace)
{
    const int oldRecords = 12000;
    std::string old;
    for (int k = 0; k < oldRecords; ++k) {
        InboxRecord record = Text(Seeded(k) + std::wstring(60, L'y'));
        record.arrival.wDay = 1;
        old += FormatHistoryRecord(record);
    }
    ASSERT_GT(old.size(), 1024u * 1024u) << "more than one piece";
    ASSERT_TRUE(WriteOldHistory(path, old));

    HistoryStore history;
    HistoryOpening opening = {};
    ASSERT_EQ(0u, history.Open(path, &opening));
    ASSERT_TRUE(history.ImportPending());
    std::vector<KeptRecord> kept;
    history.Add({Text(L"arrived first")}, &kept);
    ASSERT_EQ(0u, history.State().waiting);
    {
        HistoryKeeper keeper(&history, window);
        ASSERT_EQ(0u, keeper.Start());
        ASSERT_TRUE(PumpMessagesUntil([] { return g_reports.imported; }, NULL, KEEPER_BOUND_MS));
        EXPECT_EQ(0u, g_reports.importError);
        EXPECT_GE(g_reports.progress, 1);
        EXPECT_EQ(static_cast<size_t>(oldRecords), keeper.Imported());
        EXPECT_TRUE(keeper.EndSession(KEEPER_BOUND_MS));
    }
    EXPECT_FALSE(history.ImportPending());
    const std::vector<KeptRecord> stored = StoredRecords(path);
    ASSERT_EQ(static_cast<size_t>(oldRecords + 1), stored.size());
    EXPECT_EQ(Seeded(0) + std::wstring(60, L'y'), stored.front().record.text);
    EXPECT_EQ(L"arrived first", stored.back().record.text);
    EXPECT_EQ(old, ReadWholeFile(OldHistoryPath(path) + IMPORTED_SUFFIX));
}

} // namespace
