// Writing a registry value as an administrator or a policy would, for the
// tests that set up the machine's settings before the program reads them.
#pragma once

#include <windows.h>

// Creates `keyName` under `root` when it is missing and sets `valueName` to
// the `size` bytes of `data` of `type`; the registry's error code.
LONG WriteRegistryValue(HKEY root, const wchar_t* keyName, const wchar_t* valueName, DWORD type, const void* data,
                        DWORD size);

// The same for a REG_DWORD.
LONG WriteRegistryDword(HKEY root, const wchar_t* keyName, const wchar_t* valueName, DWORD value);

// Removes `valueName` under `root\keyName`; gone already counts as done.
void DeleteRegistryValue(HKEY root, const wchar_t* keyName, const wchar_t* valueName);

// Removes the key `root\keyName` and its values (it has no subkeys).
void DeleteRegistryKey(HKEY root, const wchar_t* keyName);
