// The About text and this computer's name, as the inbox shows them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "about_text.h"
#include "computer_name.h"
#include "history_store.h"
#include "import_patch.h"
#include "scrivlet_version.h"

namespace {

// Reads an environment variable into 256 units. A longer value makes GetEnvironmentVariableW
// return the size it needs, 256 or more, and gives an empty string, as an unset variable (length
// 0) does.
std::wstring Environment(const wchar_t* name)
{
    wchar_t value[256] = L"";
    const DWORD length = GetEnvironmentVariableW(name, value, 256);
    return length < 256 ? std::wstring(value, length) : std::wstring();
}

// Put in place of GetComputerNameW through the import patch: it fails with
// ERROR_NOT_ENOUGH_MEMORY, whose code 8 the tests below look for in the reports.
BOOL WINAPI FailingGetComputerNameW(LPWSTR, LPDWORD)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}

TEST(ComputerName, IsTheNameSendersType)
{
    std::wstring name;
    ASSERT_EQ(0u, ThisComputerName(&name));
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), static_cast<size_t>(MAX_COMPUTERNAME_LENGTH));
    // What the system tells every program as the computer's name.
    EXPECT_EQ(0, _wcsicmp(Environment(L"COMPUTERNAME").c_str(), name.c_str())) << name.c_str();
}

TEST(ComputerName, SaysWhyWhenTheSystemCannotTell)
{
    // The patch goes on the test program's own imports, through which ThisComputerName reaches the
    // system here.
    ScopedImportPatch patch(GetModuleHandleW(NULL), "KERNEL32.dll", "GetComputerNameW",
                            reinterpret_cast<void*>(FailingGetComputerNameW));
    ASSERT_TRUE(patch.Applied());
    // Starts non-empty so that the check below proves a failure clears it.
    std::wstring name = L"left over";
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), ThisComputerName(&name));
    EXPECT_TRUE(name.empty());
}

TEST(AboutText, NamesTheVersionTheComputerAndTheHistory)
{
    EXPECT_EQ(L"Scrivlet Inbox " SCRIVLET_VERSION_WTEXT L"\n"
              L"\n"
              L"This computer's name: ZEUS\n"
              L"Colleagues type this name to send texts here.\n"
              L"\n"
              L"History: C:\\Users\\ann\\AppData\\Local\\Scrivlet\\inbox.db",
              AboutText(L"ZEUS", L"C:\\Users\\ann\\AppData\\Local\\Scrivlet\\inbox.db", L""));
}

TEST(AboutText, GivesThisUsersFingerprintToCompare)
{
    EXPECT_EQ(L"Scrivlet Inbox " SCRIVLET_VERSION_WTEXT L"\n"
              L"\n"
              L"This computer's name: ZEUS\n"
              L"Colleagues type this name to send texts here.\n"
              L"\n"
              L"History: C:\\inbox.db\n"
              L"\n"
              L"My fingerprint: 01234 56789 01234\n"
              L"Colleagues compare it with what their inbox shows for your texts.",
              AboutText(L"ZEUS", L"C:\\inbox.db", L"01234 56789 01234"));
}

TEST(AboutText, ForThisComputerAndUser)
{
    std::wstring name;
    ASSERT_EQ(0u, ThisComputerName(&name));
    std::wstring history;
    ASSERT_EQ(0u, LocalHistoryPath(&history));
    // The inbox text is AboutText over the name and history path the two helpers report for this
    // computer and user, with the fingerprint passed through unchanged.
    EXPECT_EQ(AboutText(name, history, L"01234 56789 01234"), InboxAboutText(L"01234 56789 01234"));
}

TEST(AboutText, SaysWhenTheComputerNameIsUnknown)
{
    ScopedImportPatch patch(GetModuleHandleW(NULL), "KERNEL32.dll", "GetComputerNameW",
                            reinterpret_cast<void*>(FailingGetComputerNameW));
    ASSERT_TRUE(patch.Applied());
    // With an empty fingerprint the text ends at the history line, as in the first AboutText test.
    const std::wstring text = InboxAboutText(L"");
    EXPECT_NE(std::wstring::npos, text.find(L"This computer's name: unknown (")) << text.c_str();
    EXPECT_NE(std::wstring::npos, text.find(L"(error 8)")) << text.c_str();
    EXPECT_NE(std::wstring::npos, text.find(L"\nHistory: ")) << text.c_str();
}

} // namespace
