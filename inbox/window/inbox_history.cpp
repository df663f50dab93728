// The inbox window and the history's keeper: what opening, recording,
// mending, importing and saving as text came to, in the list and the
// status line.
#include "inbox_window.h"

#include <commdlg.h>
#include <strsafe.h>

#include "history_export.h"
#include "inbox_strings.h"
#include "mailslot_server.h"
#include "ui_text.h"

namespace {

std::wstring DoneText(HistoryWork work, DWORD error)
{
    if (error == ERROR_SUCCESS)
        return std::wstring();
    switch (work) {
    case HISTORY_DELETE:
        return UiText(IDS_DELETE_NOT_IN_FILE, SystemMessage(error));
    case HISTORY_CLEAR:
        return UiText(IDS_CLEAR_NOT_IN_FILE, SystemMessage(error));
    case HISTORY_COMPACT:
        return UiText(IDS_COMPACT_FAILED, SystemMessage(error));
    case HISTORY_SAVE_AS_TEXT:
        return UiText(IDS_NOT_SAVED_AS_TEXT, SystemMessage(error));
    case HISTORY_MEND:
        return UiText(IDS_NOT_MENDED, SystemMessage(error));
    case HISTORY_IMPORT:
        return UiText(IDS_IMPORT_FAILED, SystemMessage(error));
    }
    return std::wstring();
}

// What mending the history did, said once; empty when nothing was damaged.
std::wstring MendText(const HistoryMend& mend)
{
    if (mend.indexRebuilt)
        return UiText(IDS_INDEX_REBUILT);
    if (mend.movedAside.empty())
        return std::wstring();
    std::wstring said = UiText(IDS_HISTORY_MOVED_ASIDE, mend.movedAside, TextCount(mend.kept));
    if (mend.lost > 0)
        said += L" " + UiText(IDS_HISTORY_NOT_RECOVERED, TextCount(mend.lost));
    return said;
}

} // namespace

// What opening the history found, in the status line.
void InboxWindow::ShowOpening(DWORD loadError, const HistoryOpening& opening)
{
    std::wstring said = MendText(opening.mended);
    if (!opening.newerKept.empty())
        said += (said.empty() ? L"" : L" ") + UiText(IDS_HISTORY_NEWER, opening.newerKept, history->Path());
    if (opening.importError != ERROR_SUCCESS)
        said += (said.empty() ? L"" : L" ") + UiText(IDS_IMPORT_FAILED, SystemMessage(opening.importError));
    if (loadError != ERROR_SUCCESS)
        said += (said.empty() ? L"" : L" ") + UiText(IDS_HISTORY_UNREADABLE, SystemMessage(loadError));
    if (!said.empty())
        status.SetActionResult(said);
}

void InboxWindow::OnHistoryState()
{
    const HistoryState now = history->State();
    const bool stopped = recording.waiting == 0 && now.waiting > 0;
    const bool resumed = recording.waiting > 0 && now.waiting == 0;
    recording = now;
    const int before = selected;
    RecordId picked = selected >= 0 ? shown.IdAt(static_cast<size_t>(selected)) : 0;
    shown.Recorded(*history, &picked);
    // A text written after it waited may move up past others written before it was.
    const size_t index = picked ? shown.IndexOf(picked) : NOT_LISTED;
    if (index != NOT_LISTED && static_cast<int>(index) != before)
        ShowCount(index);
    status.SetHistory(history->Path(), now);
    InvalidateRect(list, NULL, FALSE);
    UpdateTrayTip();
    // Told once when recording stops and once when it resumes, also while the window is closed.
    if (stopped && tray)
        tray->Notify(UiText(IDS_NOT_RECORDED_TITLE), status.Recording());
    else if (resumed && tray)
        tray->Notify(UiText(IDS_RECORDING_AGAIN_TITLE), UiText(IDS_RECORDING_AGAIN, history->Path()));
}

void InboxWindow::OnHistoryDone(HistoryWork work, DWORD error)
{
    if (work == HISTORY_MEND)
        OnMended(error);
    else if (work == HISTORY_IMPORT)
        OnImported(error);
    else if (work == HISTORY_SAVE_AS_TEXT && error == ERROR_SUCCESS)
        status.SetActionResult(SavedText());
    else if (error != ERROR_SUCCESS || work != HISTORY_COMPACT)
        status.SetActionResult(DoneText(work, error));
}

// The window's connection let go of the history for the mending: it reads again in any case.
void InboxWindow::OnMended(DWORD error)
{
    mendAsked = false;
    ReopenHistory();
    const std::wstring said = error == ERROR_SUCCESS ? MendText(keeper->TakeMend()) : DoneText(HISTORY_MEND, error);
    if (!said.empty())
        status.SetActionResult(said);
}

// The old history's texts are listed in their place in time, among those that arrived meanwhile.
void InboxWindow::OnImported(DWORD error)
{
    ReopenHistory();
    const size_t imported = keeper ? keeper->Imported() : 0;
    status.SetActionResult(error == ERROR_SUCCESS ? UiText(IDS_IMPORTED, TextCount(imported))
                                                  : DoneText(HISTORY_IMPORT, error));
}

std::wstring InboxWindow::SavedText() const
{
    const size_t unread = keeper ? keeper->LastUnread() : 0;
    return unread > 0 ? UiText(IDS_SAVED_AS_TEXT_UNREAD, savingTo, TextCount(unread)) : UiText(IDS_SAVED_AS_TEXT, savingTo);
}

// Asks where to save the history as text; the keeper writes it, away from the window.
void InboxWindow::AskAndSaveAsText()
{
    wchar_t file[MAX_PATH] = L"";
    StringCchCopyW(file, MAX_PATH, SavedHistoryName().c_str());
    // Pairs of a name and a pattern, the list ended by an empty name.
    std::wstring filter = UiText(IDS_TEXT_FILES);
    filter += L'\0';
    filter += L"*.txt";
    filter += L'\0';
    filter += L'\0';
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window;
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrDefExt = L"txt";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!keeper || !GetSaveFileNameW(&dialog))
        return;
    savingTo = file;
    keeper->SaveAsText(savingTo);
}

void InboxWindow::OnImportProgress(DWORD percent)
{
    status.SetActionResult(UiText(IDS_IMPORTING, std::to_wstring(static_cast<unsigned long long>(percent))));
}
