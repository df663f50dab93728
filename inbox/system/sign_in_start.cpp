/*
 * Reads and writes the Run values that start the inbox at sign-in. QuerySignInStart looks at the
 * machine's value before this user's. Turning on writes this user's value from the running
 * program's own path, unless the machine's value exists; then it removes this user's value
 * instead, so that only one start happens.
 */
#include "sign_in_start.h"

#include <vector>

namespace {

// The longest path a program can have on Windows, in characters.
const DWORD MAX_PROGRAM_PATH = 32768;

// A Run value counts when it is a string that is not empty.
bool HasRunValue(HKEY root)
{
    DWORD size = 0;
    const LONG read = RegGetValueW(root, SIGN_IN_RUN_KEY, SIGN_IN_VALUE,
                                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, NULL, NULL, &size);
    // The size includes the terminating NUL, so a value holding only that counts as empty.
    return read == ERROR_SUCCESS && size > sizeof(wchar_t);
}

DWORD RunningProgramPath(std::wstring* path)
{
    std::vector<wchar_t> buffer(MAX_PROGRAM_PATH);
    const DWORD length = GetModuleFileNameW(NULL, buffer.data(), MAX_PROGRAM_PATH);
    if (length == 0)
        return GetLastError();
    // A length equal to the buffer means the path was cut off.
    if (length >= MAX_PROGRAM_PATH)
        return ERROR_INSUFFICIENT_BUFFER;
    path->assign(buffer.data(), length);
    return ERROR_SUCCESS;
}

DWORD WriteUserRunValue(const std::wstring& command)
{
    HKEY key = NULL;
    LONG result = RegCreateKeyExW(HKEY_CURRENT_USER, SIGN_IN_RUN_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL);
    if (result != ERROR_SUCCESS)
        return static_cast<DWORD>(result);
    // The byte count includes the NUL terminator, as REG_SZ expects.
    const DWORD bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    result = RegSetValueExW(key, SIGN_IN_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()), bytes);
    RegCloseKey(key);
    return static_cast<DWORD>(result);
}

} // namespace

SignInStart QuerySignInStart()
{
    if (HasRunValue(HKEY_LOCAL_MACHINE))
        return SIGN_IN_START_EVERY_USER;
    return HasRunValue(HKEY_CURRENT_USER) ? SIGN_IN_START_THIS_USER : SIGN_IN_START_OFF;
}

std::wstring SignInCommand(const std::wstring& programPath)
{
    return L"\"" + programPath + L"\"";
}

DWORD TurnOnSignInStartForThisUser()
{
    if (HasRunValue(HKEY_LOCAL_MACHINE))
        return TurnOffSignInStartForThisUser();
    std::wstring path;
    const DWORD error = RunningProgramPath(&path);
    return error == ERROR_SUCCESS ? WriteUserRunValue(SignInCommand(path)) : error;
}

DWORD TurnOffSignInStartForThisUser()
{
    HKEY key = NULL;
    LONG result = RegOpenKeyExW(HKEY_CURRENT_USER, SIGN_IN_RUN_KEY, 0, KEY_SET_VALUE, &key);
    if (result == ERROR_SUCCESS) {
        result = RegDeleteValueW(key, SIGN_IN_VALUE);
        RegCloseKey(key);
    }
    // A missing key or value already means off, so it is not an error.
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(result);
}
