// Starting the inbox when a person signs in, so that no text is missed: a
// value under the Run key, in HKEY_LOCAL_MACHINE for every user (the MSI
// package installs it) or in HKEY_CURRENT_USER for this user (the inbox's own
// switch, for those who run it from the zip). The value holds the program's
// path in quotes.
#pragma once

#include <windows.h>

#include <string>

#define SIGN_IN_RUN_KEY L"Software\\Microsoft\\Windows\\CurrentVersion\\Run"
// The package writes the machine's value under this name, and the next
// version's package and inbox look for it: it never changes.
#define SIGN_IN_VALUE L"Scrivlet Inbox"

enum SignInStart {
    SIGN_IN_START_OFF,
    SIGN_IN_START_THIS_USER,  // this user's Run value
    SIGN_IN_START_EVERY_USER, // the machine's Run value, installed with the package
};

// Where the inbox starts from at sign-in; the machine's value counts first.
SignInStart QuerySignInStart();

// What a Run value holds for the program at `programPath`: the path in quotes.
std::wstring SignInCommand(const std::wstring& programPath);

// Makes the inbox start once at this user's sign-in: writes this user's Run
// value for the running program, or, when the machine's value is there,
// removes this user's own value instead of adding a second start.
DWORD TurnOnSignInStartForThisUser();

// Removes this user's Run value; ERROR_SUCCESS also when there was none.
// The machine's value stays: only an administrator's uninstall removes it.
DWORD TurnOffSignInStartForThisUser();
