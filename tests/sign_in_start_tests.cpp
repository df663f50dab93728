// Starting the inbox at sign-in: the state read back from the real registry
// (Wine's), with the machine's value as the package installs it and this
// user's as the inbox's own switch writes it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "inbox_ids.h"
#include "sign_in_start.h"
#include "tray_icon.h"
#include "registry_value.h"

namespace {

// Reads the value under root's run key into a zeroed buffer of 1024 wide characters. The size
// given is one character short, so a string stored without a terminator still ends at a zero.
// Returns false when the key is missing; *command and *type are then left alone. Otherwise
// *command is set and the result is whether the query succeeded.
bool ReadRunValue(HKEY root, std::wstring* command, DWORD* type)
{
    wchar_t data[1024] = L"";
    DWORD size = sizeof data - sizeof data[0];
    HKEY key = NULL;
    if (RegOpenKeyExW(root, SIGN_IN_RUN_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const LONG read = RegQueryValueExW(key, SIGN_IN_VALUE, NULL, type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    *command = data;
    return read == ERROR_SUCCESS;
}

// Any value of that name counts, whatever its type, including an empty string.
bool HasRunValue(HKEY root)
{
    std::wstring command;
    DWORD type = 0;
    return ReadRunValue(root, &command, &type);
}

// The byte count includes the terminator: an empty string writes 2 bytes. It uses EXPECT, so a
// failed write does not end the test.
void WriteRunValue(HKEY root, DWORD type, const std::wstring& command)
{
    EXPECT_EQ(ERROR_SUCCESS, WriteRegistryValue(root, SIGN_IN_RUN_KEY, SIGN_IN_VALUE, type, command.c_str(),
                                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))));
}

// A missing key or value is ignored, so Clear works on a registry that holds neither.
void DeleteRunValue(HKEY root)
{
    HKEY key = NULL;
    if (RegOpenKeyExW(root, SIGN_IN_RUN_KEY, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, SIGN_IN_VALUE);
        RegCloseKey(key);
    }
}

std::wstring ThisProgram()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    // The length comes from GetModuleFileNameW, so the string carries no trailing zeros from the
    // buffer.
    return std::wstring(path, length);
}

const wchar_t INSTALLED_COMMAND[] = L"\"C:\\Program Files\\Scrivlet\\scrivlet-inbox.exe\"";

// These tests use the real registry, shared across tests. Both values are removed before and after
// each test, so every test starts with neither and leaves neither behind.
class SignInStartTest : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    static void Clear()
    {
        DeleteRunValue(HKEY_LOCAL_MACHINE);
        DeleteRunValue(HKEY_CURRENT_USER);
    }
};

// A NULL machine or user means no value is written. An empty string means a value is written but
// empty.
struct StateCase {
    const char* name;
    const wchar_t* machine; // NULL: no value
    const wchar_t* user;
    SignInStart expected;
};

// Lets gtest print a failing case by its name instead of as raw bytes.
void PrintTo(const StateCase& param, std::ostream* out)
{
    *out << param.name;
}

class SignInState : public SignInStartTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(SignInState, FollowsTheRunValues)
{
    // Only the values a case names are written; the fixture's SetUp has already removed both.
    if (GetParam().machine)
        WriteRunValue(HKEY_LOCAL_MACHINE, REG_SZ, GetParam().machine);
    if (GetParam().user)
        WriteRunValue(HKEY_CURRENT_USER, REG_SZ, GetParam().user);
    EXPECT_EQ(GetParam().expected, QuerySignInStart());

    // The icon's menu item says the same: checked when the inbox starts at
    // sign-in, and not this user's to change when it is set up for every user.
    HMENU menu = CreateTrayMenu(QuerySignInStart());
    ASSERT_TRUE(menu != NULL);
    // The item is looked up by its command id, not by its position in the menu.
    const UINT state = GetMenuState(menu, ID_SIGN_IN_START, MF_BYCOMMAND);
    // The item is checked for both on states. It is grayed only when the start is set up for every
    // user.
    EXPECT_EQ(GetParam().expected != SIGN_IN_START_OFF, (state & MF_CHECKED) != 0) << state;
    EXPECT_EQ(GetParam().expected == SIGN_IN_START_EVERY_USER, (state & MF_GRAYED) != 0) << state;
    DestroyMenu(menu);
}

// The machine's value outranks the user's. An empty value counts as absent for its own hive, so
// the other hive decides.
const StateCase kStateCases[] = {
    {"Neither", NULL, NULL, SIGN_IN_START_OFF},
    {"ThisUserOnly", NULL, L"\"D:\\Tools\\Scrivlet\\scrivlet-inbox.exe\"", SIGN_IN_START_THIS_USER},
    {"MachineOnly", INSTALLED_COMMAND, NULL, SIGN_IN_START_EVERY_USER},
    {"MachineCountsFirst", INSTALLED_COMMAND, L"\"D:\\Tools\\Scrivlet\\scrivlet-inbox.exe\"", SIGN_IN_START_EVERY_USER},
    {"EmptyMachineValueStartsNothing", L"", L"\"D:\\Tools\\Scrivlet\\scrivlet-inbox.exe\"", SIGN_IN_START_THIS_USER},
    {"EmptyUserValueStartsNothing", NULL, L"", SIGN_IN_START_OFF},
};

// Each case's name becomes the test's name suffix.
INSTANTIATE_TEST_SUITE_P(Cases, SignInState, ::testing::ValuesIn(kStateCases),
                         [](const ::testing::TestParamInfo<StateCase>& info) { return info.param.name; });

// Both REG_SZ and REG_EXPAND_SZ count as on. Replacing the value with a DWORD of the same name
// turns it off.
TEST_F(SignInStartTest, CountsStringValuesOnly)
{
    // An administrator may write the path with %ProgramFiles%.
    WriteRunValue(HKEY_LOCAL_MACHINE, REG_EXPAND_SZ, L"\"%ProgramFiles%\\Scrivlet\\scrivlet-inbox.exe\"");
    EXPECT_EQ(SIGN_IN_START_EVERY_USER, QuerySignInStart());

    ASSERT_EQ(ERROR_SUCCESS, WriteRegistryDword(HKEY_LOCAL_MACHINE, SIGN_IN_RUN_KEY, SIGN_IN_VALUE, 1));
    EXPECT_EQ(SIGN_IN_START_OFF, QuerySignInStart());
}

TEST_F(SignInStartTest, TurnedOnForThisUserStartsTheRunningProgramQuoted)
{
    // 0 means success here, for both the on and the off call.
    ASSERT_EQ(0u, TurnOnSignInStartForThisUser());

    std::wstring command;
    DWORD type = 0;
    ASSERT_TRUE(ReadRunValue(HKEY_CURRENT_USER, &command, &type));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    // The running program's path wrapped in double quotes, with nothing else on the command line.
    EXPECT_EQ(L"\"" + ThisProgram() + L"\"", command);
    EXPECT_FALSE(HasRunValue(HKEY_LOCAL_MACHINE));
    EXPECT_EQ(SIGN_IN_START_THIS_USER, QuerySignInStart());

    // Twice on is still one value, and off removes it.
    ASSERT_EQ(0u, TurnOnSignInStartForThisUser());
    EXPECT_EQ(SIGN_IN_START_THIS_USER, QuerySignInStart());
    ASSERT_EQ(0u, TurnOffSignInStartForThisUser());
    EXPECT_FALSE(HasRunValue(HKEY_CURRENT_USER));
    EXPECT_EQ(SIGN_IN_START_OFF, QuerySignInStart());
}

TEST_F(SignInStartTest, TurningOffWhatIsOffSucceeds)
{
    // Turning off when nothing is set still returns 0 and leaves the state off.
    EXPECT_EQ(0u, TurnOffSignInStartForThisUser());
    EXPECT_EQ(SIGN_IN_START_OFF, QuerySignInStart());
}

TEST_F(SignInStartTest, WithTheMachineStartTurningOnAddsNoSecondStart)
{
    // With the machine value present, turning on writes nothing for this user. It also deletes a
    // user value that is already there, and leaves the machine value unchanged.
    WriteRunValue(HKEY_LOCAL_MACHINE, REG_SZ, INSTALLED_COMMAND);
    ASSERT_EQ(0u, TurnOnSignInStartForThisUser());
    EXPECT_FALSE(HasRunValue(HKEY_CURRENT_USER));
    EXPECT_EQ(SIGN_IN_START_EVERY_USER, QuerySignInStart());

    // One left from before the package was installed goes.
    WriteRunValue(HKEY_CURRENT_USER, REG_SZ, L"\"D:\\Tools\\Scrivlet\\scrivlet-inbox.exe\"");
    ASSERT_EQ(0u, TurnOnSignInStartForThisUser());
    EXPECT_FALSE(HasRunValue(HKEY_CURRENT_USER));

    std::wstring command;
    DWORD type = 0;
    ASSERT_TRUE(ReadRunValue(HKEY_LOCAL_MACHINE, &command, &type));
    EXPECT_EQ(INSTALLED_COMMAND, command);
}

TEST_F(SignInStartTest, TurningOffLeavesTheMachineStart)
{
    WriteRunValue(HKEY_LOCAL_MACHINE, REG_SZ, INSTALLED_COMMAND);
    WriteRunValue(HKEY_CURRENT_USER, REG_SZ, L"\"D:\\Tools\\Scrivlet\\scrivlet-inbox.exe\"");
    // Turning off deletes only this user's value.
    ASSERT_EQ(0u, TurnOffSignInStartForThisUser());
    EXPECT_FALSE(HasRunValue(HKEY_CURRENT_USER));
    EXPECT_TRUE(HasRunValue(HKEY_LOCAL_MACHINE));
    EXPECT_EQ(SIGN_IN_START_EVERY_USER, QuerySignInStart());
}

} // namespace
