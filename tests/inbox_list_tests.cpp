// The inbox window's list over a history it reads as it shows it: the rows
// it shows are those of the history, newest first, wherever the list is
// scrolled to, while texts arrive, are deleted and cleared, and while a
// search is typed. The window runs in this process, so that the list can be
// asked directly; Clear all's question is answered by a stand-in.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "import_patch.h"
#include "in_process_inbox.h"
#include "message_window.h"
#include "stored_history.h"

namespace {

const DWORD PUMP_BOUND_MS = 30000;
const int SEEDED = 300;
const int CELL_CAPACITY = 256;

int WINAPI AnswerYes(HWND, LPCWSTR, LPCWSTR, UINT)
{
    return IDYES;
}

bool PumpUntil(const std::function<bool()>& done)
{
    return PumpMessagesUntil(done, NULL, PUMP_BOUND_MS);
}

InboxRecord Text(const std::wstring& text)
{
    InboxRecord record = {};
    GetLocalTime(&record.arrival);
    record.readable = true;
    record.text = text;
    record.size = static_cast<DWORD>(8 + text.size());
    return record;
}

class InboxList : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        path = std::wstring(folder) + L"scrivlet-list-test-" + std::to_wstring(GetCurrentProcessId()) + L".db";
        RemoveStoredHistory(path);
        // An earlier run's history: the oldest two hundred with their search
        // forms, the newest hundred still without.
        HistoryStore earlier;
        HistoryOpening opening = {};
        ASSERT_EQ(0u, earlier.Open(path, &opening));
        std::vector<InboxRecord> batch;
        for (int k = 1; k <= SEEDED; ++k)
            batch.push_back(Text(L"text " + std::to_wstring(k)));
        std::vector<KeptRecord> kept;
        earlier.Add(batch, &kept);
        ASSERT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), earlier.MakeSearchForms());
        ASSERT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), earlier.MakeSearchForms());
    }
    void TearDown() override { RemoveStoredHistory(path); }

    // The list's rows, newest first, as it shows them (the text's column).
    static std::vector<std::wstring> Rows(HWND list)
    {
        std::vector<std::wstring> rows;
        const int count = ListView_GetItemCount(list);
        for (int item = 0; item < count; ++item) {
            wchar_t cell[CELL_CAPACITY] = L"";
            ListView_GetItemText(list, item, 1, cell, CELL_CAPACITY);
            rows.push_back(cell);
        }
        return rows;
    }
    // What the history holds, newest first, as the list shows it: only
    // those that contain every word of `query` (all of them lower case).
    static std::vector<std::wstring> Expected(const std::vector<std::wstring>& texts, const std::wstring& query)
    {
        std::vector<std::wstring> words;
        for (size_t start = 0, end = 0; start < query.size(); start = end + 1) {
            end = std::min(query.find(L' ', start), query.size());
            words.push_back(query.substr(start, end - start));
        }
        std::vector<std::wstring> rows;
        for (size_t k = texts.size(); k-- > 0;) {
            bool all = true;
            for (const std::wstring& word : words)
                all = all && texts[k].find(word) != std::wstring::npos;
            if (all)
                rows.push_back(texts[k]);
        }
        return rows;
    }
    static std::wstring Shown(HWND window)
    {
        wchar_t text[CELL_CAPACITY] = L"";
        GetDlgItemTextW(window, IDC_TEXT, text, CELL_CAPACITY);
        return text;
    }
    static void Select(HWND list, int item)
    {
        ListView_SetItemState(list, item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    static void Press(HWND window, int id)
    {
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
    }
    // Texts that arrive as the direct port's thread hands them over.
    static void Arrive(InProcessInbox* inbox, const std::vector<std::wstring>& texts)
    {
        std::vector<InboxRecord> batch;
        for (const std::wstring& text : texts)
            batch.push_back(Text(text));
        inbox->receiver.Keep(&batch);
    }

    std::wstring path;
};

TEST_F(InboxList, ShowsTheHistorysRowsAsTextsArriveAndLeave)
{
    ScopedImportPatch question(GetModuleHandleW(NULL), "USER32.dll", "MessageBoxW", reinterpret_cast<void*>(AnswerYes));
    ASSERT_TRUE(question.Applied());
    std::vector<std::wstring> texts;
    for (int k = 1; k <= SEEDED; ++k)
        texts.push_back(L"text " + std::to_wstring(k));

    InProcessInbox inbox(path);
    ASSERT_TRUE(inbox.started);
    HWND window = inbox.inbox.Window();
    HWND list = GetDlgItem(window, IDC_LIST);
    ASSERT_EQ(Expected(texts, L""), Rows(list)) << "the whole history, newest first";
    EXPECT_EQ(L"text 300", Shown(window)) << "the newest is shown";
    ListView_EnsureVisible(list, SEEDED - 1, FALSE);
    EXPECT_EQ(Expected(texts, L""), Rows(list)) << "scrolled to the oldest";

    Arrive(&inbox, {L"new 1", L"new 2"});
    texts.push_back(L"new 1");
    texts.push_back(L"new 2");
    ASSERT_TRUE(PumpUntil([&] { return ListView_GetItemCount(list) == SEEDED + 2; }));
    EXPECT_EQ(Expected(texts, L""), Rows(list));
    EXPECT_EQ(L"new 2", Shown(window));

    // A text picked in the middle stays picked as texts arrive; deleted, the next one down is.
    Select(list, 10);
    EXPECT_EQ(L"text 292", Shown(window));
    Arrive(&inbox, {L"new 3"});
    texts.push_back(L"new 3");
    ASSERT_TRUE(PumpUntil([&] { return ListView_GetItemCount(list) == SEEDED + 3; }));
    EXPECT_EQ(11, ListView_GetNextItem(list, -1, LVNI_SELECTED));
    Press(window, IDC_DELETE);
    texts.erase(texts.begin() + 291);
    EXPECT_EQ(Expected(texts, L""), Rows(list));
    EXPECT_EQ(L"text 291", Shown(window));
    EXPECT_EQ(11, ListView_GetNextItem(list, -1, LVNI_SELECTED));

    // Searching: the history's matches, those not yet in its index as well, and what arrives.
    SetDlgItemTextW(window, IDC_SEARCH, L"text 29");
    EXPECT_LT(0, ListView_GetItemCount(list)) << "the newest matches at once";
    ASSERT_TRUE(PumpUntil([&] { return Rows(list) == Expected(texts, L"text 29"); })) << "and then the older ones";
    Arrive(&inbox, {L"new text 29x", L"new 4"});
    texts.push_back(L"new text 29x");
    texts.push_back(L"new 4");
    ASSERT_TRUE(PumpUntil([&] { return ListView_GetItemCount(list) == static_cast<int>(Expected(texts, L"text 29").size()); }));
    EXPECT_EQ(Expected(texts, L"text 29"), Rows(list));
    Select(list, 3);
    const std::wstring picked = Shown(window);
    Press(window, IDC_DELETE);
    texts.erase(std::find(texts.begin(), texts.end(), picked));
    EXPECT_EQ(Expected(texts, L"text 29"), Rows(list));
    SetDlgItemTextW(window, IDC_SEARCH, L"");
    EXPECT_EQ(Expected(texts, L""), Rows(list));

    Press(window, IDC_CLEAR);
    EXPECT_EQ(0, ListView_GetItemCount(list));
    Arrive(&inbox, {L"after clearing"});
    ASSERT_TRUE(PumpUntil([&] { return ListView_GetItemCount(list) == 1; }));
    EXPECT_EQ(std::vector<std::wstring>{L"after clearing"}, Rows(list));
    ASSERT_TRUE(PumpUntil([&] { return StoredRecords(path).size() == 1; })) << "the history agrees";
}

} // namespace
