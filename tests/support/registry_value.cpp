/*
 * Creates, sets and deletes registry values and keys for test setup, returning the registry's
 * error code where a caller needs it.
 */
#include "registry_value.h"

LONG WriteRegistryValue(HKEY root, const wchar_t* keyName, const wchar_t* valueName, DWORD type, const void* data,
                        DWORD size)
{
    HKEY key = NULL;
    // Opens the key when it exists or creates it, asking only for the right to set values.
    const LONG created = RegCreateKeyExW(root, keyName, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL);
    if (created != ERROR_SUCCESS)
        return created;
    const LONG written = RegSetValueExW(key, valueName, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return written;
}

LONG WriteRegistryDword(HKEY root, const wchar_t* keyName, const wchar_t* valueName, DWORD value)
{
    return WriteRegistryValue(root, keyName, valueName, REG_DWORD, &value, sizeof value);
}

void DeleteRegistryValue(HKEY root, const wchar_t* keyName, const wchar_t* valueName)
{
    HKEY key = NULL;
    // A key that cannot be opened leaves nothing to delete, so the function simply returns.
    if (RegOpenKeyExW(root, keyName, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, valueName);
    RegCloseKey(key);
}

void DeleteRegistryKey(HKEY root, const wchar_t* keyName)
{
    // The result is ignored, so a key that is already gone is not reported.
    RegDeleteKeyW(root, keyName);
}
