/*
 * Builds the inbox's About text: its title and version, this computer's name with a note that
 * colleagues type it, and the history file's path. A name or path that cannot be had is shown as
 * "unknown" followed by the system's message for its error.
 */
#include "about_text.h"

#include "computer_name.h"
#include "history_file.h"
#include "inbox_ids.h"
#include "mailslot_server.h"
#include "scrivlet_version.h"

namespace {

std::wstring Unknown(DWORD error)
{
    return L"unknown (" + SystemMessage(error) + L")";
}

} // namespace

std::wstring AboutText(const std::wstring& computerName, const std::wstring& historyPath)
{
    return INBOX_TITLE L" " SCRIVLET_VERSION_WTEXT L"\n"
           L"\n"
           L"This computer's name: " + computerName + L"\n"
           L"Colleagues type this name to send texts here.\n"
           L"\n"
           L"History: " + historyPath;
}

std::wstring InboxAboutText()
{
    std::wstring name;
    const DWORD nameError = ThisComputerName(&name);
    std::wstring history;
    const DWORD historyError = LocalHistoryPath(&history);
    return AboutText(nameError == ERROR_SUCCESS ? name : Unknown(nameError),
                     historyError == ERROR_SUCCESS ? history : Unknown(historyError));
}
