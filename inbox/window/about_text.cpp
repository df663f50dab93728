/*
 * Builds the About box text: title and version, then the computer name and history path, and the
 * fingerprint paragraph only when one is given.
 */
#include "about_text.h"

#include "computer_name.h"
#include "history_store.h"
#include "inbox_ids.h"
#include "inbox_strings.h"
#include "mailslot_server.h"
#include "scrivlet_version.h"
#include "ui_text.h"

namespace {

std::wstring Unknown(DWORD error)
{
    return UiText(IDS_UNKNOWN, SystemMessage(error));
}

} // namespace

std::wstring AboutText(const std::wstring& computerName, const std::wstring& historyPath,
                       const std::wstring& fingerprint)
{
    return INBOX_TITLE L" " SCRIVLET_VERSION_WTEXT L"\n\n" + UiText(IDS_ABOUT_TEXT, computerName, historyPath)
        + (fingerprint.empty() ? std::wstring() : UiText(IDS_ABOUT_FINGERPRINT, fingerprint));
}

std::wstring InboxAboutText(const std::wstring& fingerprint)
{
    std::wstring name;
    const DWORD nameError = ThisComputerName(&name);
    std::wstring history;
    const DWORD historyError = LocalHistoryPath(&history);
    // A lookup that fails shows its system error, through Unknown, in place of the missing value.
    return AboutText(nameError == ERROR_SUCCESS ? name : Unknown(nameError),
                     historyError == ERROR_SUCCESS ? history : Unknown(historyError), fingerprint);
}
