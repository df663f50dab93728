// The inbox window's reading pane: the selected text whole, with its
// heading and the words searched for marked, and Copy.
#include "inbox_window.h"

#include "clipboard.h"
#include "inbox_ids.h"
#include "inbox_strings.h"
#include "mailslot_server.h"
#include "reading_box.h"
#include "ui_text.h"

void InboxWindow::ShowSelected()
{
    const KeptRecord* kept = selected >= 0 ? shown.At(static_cast<size_t>(selected)) : NULL;
    const InboxRecord* record = kept ? &kept->record : NULL;
    SetDlgItemTextW(window, IDC_TEXT_LABEL, record ? HeadingOf(*record).c_str() : UiText(IDS_TEXT_LABEL).c_str());
    ShowReplyCommands(record);
    const std::wstring text = record ? FullText(*record) : L"";
    ShowText(textBox, text, shown.Searching() ? MatchRanges(text, shown.Words()) : std::vector<MatchRange>());
    MendIfDamageSeen();
}

// As text only: the marks of the search are not the text's.
void InboxWindow::Copy()
{
    std::wstring text = GetFocus() == textBox ? SelectedText(textBox) : std::wstring();
    if (text.empty()) {
        const KeptRecord* kept = selected >= 0 ? shown.At(static_cast<size_t>(selected)) : NULL;
        if (!kept)
            return;
        text = FullText(kept->record);
    }
    const DWORD error = CopyToClipboard(window, text);
    status.SetActionResult(error == ERROR_SUCCESS ? UiText(IDS_COPIED) : UiText(IDS_NOT_COPIED, SystemMessage(error)));
}
