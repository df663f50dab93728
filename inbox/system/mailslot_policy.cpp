#include "mailslot_policy.h"

#include "inbox_strings.h"
#include "ui_text.h"

namespace {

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
    policy.receivingOff = MailslotPolicyTurnsOff(RECEIVING_POLICY_KEY);
    policy.sendingOff = MailslotPolicyTurnsOff(SENDING_POLICY_KEY);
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
