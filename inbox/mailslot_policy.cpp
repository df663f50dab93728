#include "mailslot_policy.h"

#include "inbox_strings.h"
#include "ui_text.h"

namespace {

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

// The paragraph `id` for the policy under `keyName`: its value and key are
// inserted as they are, in every language.
std::wstring PolicyParagraph(UINT id, const wchar_t* keyName)
{
    return UiText(id, MAILSLOT_POLICY_VALUE, std::wstring(L"HKEY_LOCAL_MACHINE\\") + keyName);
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
        notice = PolicyParagraph(IDS_POLICY_RECEIVING_OFF, RECEIVING_POLICY_KEY);
    if (policy.sendingOff)
        notice += (notice.empty() ? L"" : L"\n\n") + PolicyParagraph(IDS_POLICY_SENDING_OFF, SENDING_POLICY_KEY);
    return notice;
}

std::wstring CurrentMailslotPolicyNotice()
{
    return MailslotPolicyNotice(ReadMailslotPolicy());
}
