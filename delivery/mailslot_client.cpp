#include "mailslot_client.h"

namespace {

// Policies and services are the system's: read in its own (64-bit) view of the
// registry, as the system reads them, whichever view this 32-bit code has.
bool ReadSystemDword(const WCHAR* keyName, const WCHAR* valueName, DWORD* value)
{
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = sizeof *value;
    const LONG read = RegGetValueW(key, NULL, valueName, RRF_RT_REG_DWORD, NULL, value, &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS;
}

bool KeyExists(const WCHAR* keyName)
{
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

} // namespace

bool MailslotPolicyTurnsOff(const WCHAR* keyName)
{
    DWORD value = 1;
    return ReadSystemDword(keyName, MAILSLOT_POLICY_VALUE, &value) && value == 0;
}

bool Smb1ClientInstalled()
{
    if (!KeyExists(SMB1_CLIENT_SERVICE_KEY))
        return false;
    DWORD start = 0;
    return !(ReadSystemDword(SMB1_CLIENT_SERVICE_KEY, SERVICE_START_VALUE, &start) && start == SERVICE_START_DISABLED);
}

bool RemoteMailslotsAvailable()
{
    return !MailslotPolicyTurnsOff(SENDING_POLICY_KEY) && Smb1ClientInstalled();
}
