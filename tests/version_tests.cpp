// One version everywhere: each program's and DLL's version resource and
// scrivlet-listen --version say the project's version (scrivlet_version.h,
// made from CMakeLists.txt).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "file_version.h"
#include "scrivlet_version.h"

namespace {

std::wstring FourPartVersion()
{
    return std::to_wstring(SCRIVLET_VERSION_MAJOR) + L"." + std::to_wstring(SCRIVLET_VERSION_MINOR) + L"."
        + std::to_wstring(SCRIVLET_VERSION_PATCH) + L".0";
}

class BuiltFileVersion : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(BuiltFileVersion, IsTheProjectsVersion)
{
    // Each built file is found by name in the test program's folder.
    const std::wstring path = TestProgramFolder() + GetParam();
    EXPECT_EQ(FourPartVersion(), FixedFileVersion(path));
    EXPECT_EQ(FourPartVersion(), FixedProductVersion(path));
    EXPECT_EQ(SCRIVLET_VERSION_WTEXT, VersionString(path, L"FileVersion"));
    EXPECT_EQ(SCRIVLET_VERSION_WTEXT, VersionString(path, L"ProductVersion"));
    EXPECT_EQ(L"Scrivlet", VersionString(path, L"ProductName"));
    EXPECT_EQ(GetParam(), VersionString(path, L"OriginalFilename"));
}

INSTANTIATE_TEST_SUITE_P(Files, BuiltFileVersion,
                         ::testing::Values(L"Scrivlet.dll", L"ScrivletLang.dll", L"scrivlet-inbox.exe",
                                           L"scrivlet-listen.exe"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                             std::string name;
                             for (const wchar_t* c = info.param; *c; ++c)
                                 name += iswalnum(*c) ? static_cast<char>(*c) : '_';
                             return name;
                         });

TEST(ListenVersion, PrintsTheProjectsVersion)
{
    ChildProcess receiver(L"scrivlet-listen.exe");
    ASSERT_TRUE(receiver.Start(L"--version"));
    EXPECT_EQ(0u, receiver.WaitForExit());
    // The whole output must be exactly this one line, CR LF included.
    EXPECT_EQ("scrivlet-listen " SCRIVLET_VERSION_TEXT "\r\n", receiver.Output());
}

} // namespace
