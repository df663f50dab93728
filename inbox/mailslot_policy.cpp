#include "mailslot_policy.h"

namespace {

const wchar_t RECEIVING_OFF[] =
    L"Texts from other computers cannot arrive here: a policy turns remote mailslots off on this computer "
    L"(EnableMailslots = 0 under HKEY_LOCAL_MACHINE\\" RECEIVING_POLICY_KEY L"). "
    L"An administrator can turn them on: set that value to 1 (or remove it) and let NetBIOS datagrams "
    L"(UDP port 138) in through the firewall.";

const wchar_t SENDING_OFF[] =
    L"Texts sent from this computer cannot reach other computers: a policy turns remote mailslots off for "
    L"sending (EnableMailslots = 0 under HKEY_LOCAL_MACHINE\\" SENDING_POLICY_KEY L"). "
    L"An administrator can turn them on: set that value to 1 (or remove it) and run "
    L"Set-SmbClientConfiguration -EnableMailslots $true in an administrator PowerShell.";

// Policies are the system's: read in its own (64-bit) view of the registry,
// as the system reads them, whichever view this 32-bit program has.
bool PolicyTurnsOff(const wchar_t* keyName)
{
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    DWORD value = 1;
    DWORD size = sizeof value;
    const LONG read = RegGetValueW(key, NULL, MAILSLOT_POLICY_VALUE, RRF_RT_REG_DWORD, NULL, &value, &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && value == 0;
}

} // namespace

MailslotPolicy ReadMailslotPolicy()
{
    MailslotPolicy policy;
    policy.receivingOff = PolicyTurnsOff(RECEIVING_POLICY_KEY);
    policy.sendingOff = PolicyTurnsOff(SENDING_POLICY_KEY);
    return policy;
}

std::wstring MailslotPolicyNotice(const MailslotPolicy& policy)
{
    std::wstring notice;
    if (policy.receivingOff)
        notice = RECEIVING_OFF;
    if (policy.sendingOff)
        notice += (notice.empty() ? L"" : L"\n\n") + std::wstring(SENDING_OFF);
    return notice;
}

std::wstring CurrentMailslotPolicyNotice()
{
    return MailslotPolicyNotice(ReadMailslotPolicy());
}
