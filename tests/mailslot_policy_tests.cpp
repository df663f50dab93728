// The notice about remote mailslots turned off by policy, with the policy
// values set in the registry (Wine's) as a group policy sets them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "mailslot_policy.h"
#include "registry_value.h"

namespace {

// ABSENT deletes the value; STRING_0 stores "0" as text rather than as a DWORD.
enum PolicyValue { ABSENT, DWORD_0, DWORD_1, STRING_0 };

// A fatal assertion here ends only this helper, not the calling test.
void SetPolicy(const wchar_t* keyName, PolicyValue value)
{
    HKEY key = NULL;
    if (value == ABSENT) {
        // If the key cannot be opened there is no value to delete, so that case is ignored.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, MAILSLOT_POLICY_VALUE);
            RegCloseKey(key);
        }
        return;
    }
    const wchar_t text[] = L"0";
    // The text size is in bytes and includes the terminator: two wide characters.
    const LONG written = value == STRING_0
        ? WriteRegistryValue(HKEY_LOCAL_MACHINE, keyName, MAILSLOT_POLICY_VALUE, REG_SZ, text, sizeof text)
        : WriteRegistryDword(HKEY_LOCAL_MACHINE, keyName, MAILSLOT_POLICY_VALUE, value == DWORD_1 ? 1 : 0);
    ASSERT_EQ(ERROR_SUCCESS, written);
}

bool Contains(const std::wstring& text, const wchar_t* part)
{
    return text.find(part) != std::wstring::npos;
}

// One row of the table: the values to write under each key and which directions must then read as
// off.
struct PolicyCase {
    const char* name;
    PolicyValue receiving; // Bowser
    PolicyValue sending;   // NetworkProvider
    bool receivingOff;
    bool sendingOff;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const PolicyCase& param, std::ostream* out)
{
    *out << param.name;
}

class MailslotPolicyNoticeTest : public ::testing::TestWithParam<PolicyCase> {
protected:
    // Clearing before and after keeps each case from seeing values left by another or by an
    // earlier run.
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    static void Clear()
    {
        SetPolicy(RECEIVING_POLICY_KEY, ABSENT);
        SetPolicy(SENDING_POLICY_KEY, ABSENT);
    }
};

TEST_P(MailslotPolicyNoticeTest, SaysWhatIsOffAndHowToTurnItOn)
{
    SetPolicy(RECEIVING_POLICY_KEY, GetParam().receiving);
    SetPolicy(SENDING_POLICY_KEY, GetParam().sending);

    const MailslotPolicy policy = ReadMailslotPolicy();
    EXPECT_EQ(GetParam().receivingOff, policy.receivingOff);
    EXPECT_EQ(GetParam().sendingOff, policy.sendingOff);

    const std::wstring notice = CurrentMailslotPolicyNotice();
    // The notice is empty exactly when neither direction is off.
    EXPECT_EQ(!GetParam().receivingOff && !GetParam().sendingOff, notice.empty()) << notice.c_str();

    // Each paragraph appears only for its own direction, together with its remedy and the key it
    // names.
    const size_t receivingAt = notice.find(L"Texts from other computers cannot arrive here");
    EXPECT_EQ(GetParam().receivingOff, receivingAt != std::wstring::npos) << notice.c_str();
    EXPECT_EQ(GetParam().receivingOff, Contains(notice, L"UDP port 138")) << notice.c_str();
    EXPECT_EQ(GetParam().receivingOff, Contains(notice, L"\\Bowser)")) << notice.c_str();

    const size_t sendingAt = notice.find(L"Texts sent from this computer cannot reach other computers");
    EXPECT_EQ(GetParam().sendingOff, sendingAt != std::wstring::npos) << notice.c_str();
    EXPECT_EQ(GetParam().sendingOff, Contains(notice, L"Set-SmbClientConfiguration -EnableMailslots $true"))
        << notice.c_str();
    EXPECT_EQ(GetParam().sendingOff, Contains(notice, L"\\NetworkProvider)")) << notice.c_str();

    // With both off, the receiving paragraph comes first and a blank line separates it from the
    // sending paragraph.
    if (GetParam().receivingOff && GetParam().sendingOff) {
        EXPECT_EQ(0u, receivingAt);
        EXPECT_EQ(L"\n\n", notice.substr(sendingAt - 2, 2));
    }
}

// The notice word for word, as the English string table says it.
TEST(MailslotPolicyNotice, SaysBothDirectionsWordForWord)
{
    // Both fields are true, so their order in the struct does not matter here.
    const MailslotPolicy bothOff = {true, true};
    EXPECT_EQ(L"Texts from other computers cannot arrive here: a policy turns remote mailslots off on this computer "
              L"(EnableMailslots = 0 under HKEY_LOCAL_MACHINE\\Software\\Policies\\Microsoft\\Windows\\Bowser). "
              L"An administrator can turn them on: set that value to 1 (or remove it) and let NetBIOS datagrams "
              L"(UDP port 138) in through the firewall.\n"
              L"\n"
              L"Texts sent from this computer cannot reach other computers: a policy turns remote mailslots off for "
              L"sending (EnableMailslots = 0 under "
              L"HKEY_LOCAL_MACHINE\\Software\\Policies\\Microsoft\\Windows\\NetworkProvider). "
              L"An administrator can turn them on: set that value to 1 (or remove it) and run "
              L"Set-SmbClientConfiguration -EnableMailslots $true in an administrator PowerShell.",
              MailslotPolicyNotice(bothOff));
}

// Only a DWORD 0 turns a direction off: a DWORD 1, a missing value, or a text "0" all leave it on.
// The mixed case shows the two directions are read separately.
const PolicyCase kPolicyCases[] = {
    {"NoPolicy", ABSENT, ABSENT, false, false},
    {"BothOn", DWORD_1, DWORD_1, false, false},
    {"ReceivingOff", DWORD_0, ABSENT, true, false},
    {"SendingOff", ABSENT, DWORD_0, false, true},
    {"BothOff", DWORD_0, DWORD_0, true, true},
    {"ReceivingOffSendingOn", DWORD_0, DWORD_1, true, false},
    {"NotADwordIsNotOff", STRING_0, STRING_0, false, false},
};

// Each case name becomes the test's name suffix, so names must be unique and valid gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, MailslotPolicyNoticeTest, ::testing::ValuesIn(kPolicyCases),
                         [](const ::testing::TestParamInfo<PolicyCase>& info) { return info.param.name; });

} // namespace
