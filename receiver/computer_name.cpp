/*
 * Fetches the computer's and the user's names from the system, leaving a string empty on failure.
 */
#include "computer_name.h"

#include <lmcons.h>

DWORD ThisComputerName(std::wstring* name)
{
    name->clear();
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buffer, &length))
        return GetLastError();
    name->assign(buffer, length);
    return ERROR_SUCCESS;
}

DWORD ThisUserName(std::wstring* name)
{
    name->clear();
    wchar_t buffer[UNLEN + 1];
    DWORD length = UNLEN + 1;
    if (!GetUserNameW(buffer, &length))
        return GetLastError();
    // GetUserNameW's count includes the terminator, so the text is taken up to it instead.
    name->assign(buffer);
    return ERROR_SUCCESS;
}
