// The recipient choice kept in the host's settings store: the records the
// module sends, the configuration name, the defaults and the limits.
#include <gtest/gtest.h>

#include <string.h>
#include <string>

#include "frame.h"
#include "module_state.h"
#include "settings.h"
#include "standin_host.h"

namespace {

// Returns the running program's folder with its trailing separator, so file names can be appended
// directly: a path such as C:\t\settings_tests.exe gives C:\t\. When the path has no separator,
// npos + 1 wraps to 0 and the result is empty.
std::wstring ExeFolder()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// Each test gets a fresh StandInHost and a frame on that host's window. The configuration name is
// read once in SetUp, and every record the test checks is compared against it.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = host.CreateFrame();
        // The window has to exist before the frame is built on it.
        frame = new CMyFrame(window.frame);
        ASSERT_TRUE(GetConfigName(config));
    }
    void TearDown() override
    {
        frame->Release();
        // Clearing the own module makes the next test's configuration name come from the test
        // program again, even after a test that set one.
        SetOwnModule(NULL);
    }

    // Every record carries the host's key, the plug-in's configuration name and
    // goes to the frame window.
    void ExpectRecord(const HostMessage& m, const wchar_t* valueName, DWORD type)
    {
        EXPECT_EQ(window.frame, m.window);
        EXPECT_EQ(0u, m.wParam);
        ASSERT_TRUE(m.hasRecord);
        // The record declares its own size, and it must match sizeof(SettingRecord) exactly.
        EXPECT_EQ(sizeof(SettingRecord), m.record.size);
        EXPECT_EQ(SETTINGS_ROOT, m.record.key);
        EXPECT_EQ(std::wstring(config), m.config);
        EXPECT_EQ(std::wstring(valueName), m.valueName);
        EXPECT_EQ(type, m.record.type);
        EXPECT_EQ(0u, m.record.reserved);
    }

    // Records every message the module sends and answers reads from its own stored settings.
    StandInHost host;
    HostFrame window;
    CMyFrame* frame;
    // Filled in SetUp; ExpectRecord checks each record's configuration name against it.
    WCHAR config[MAX_MESSAGE_TEXT];
};

TEST_F(Settings, ConfigNameIsTheModuleFileNameUpToTheFirstDot)
{
    EXPECT_STREQ(L"settings_tests", config) << "the test program itself while no module is set";

    const struct {
        const wchar_t* file;
        const wchar_t* config;
    } cases[] = {{L"Foo.Bar.dll", L"Foo"}, {L"Scrivlet.dll", L"Scrivlet"}, {L"My.Plug.In.dll", L"My"}};
    // Each case copies ScrivletLang.dll under the case's file name, loads the copy and makes it
    // the own module. CreateDirectoryW fails harmlessly when the folder already exists, and
    // CopyFileW overwrites any earlier copy.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        std::wstring copy = ExeFolder() + L"config-name\\" + cases[i].file;
        CreateDirectoryW((ExeFolder() + L"config-name").c_str(), NULL);
        ASSERT_TRUE(CopyFileW((ExeFolder() + L"ScrivletLang.dll").c_str(), copy.c_str(), FALSE));
        HMODULE module = LoadLibraryExW(copy.c_str(), NULL, 0);
        ASSERT_TRUE(module != NULL) << GetLastError();
        SetOwnModule(module);
        WCHAR name[MAX_MESSAGE_TEXT];
        EXPECT_TRUE(GetConfigName(name));
        EXPECT_STREQ(cases[i].config, name);
        // The own module is unset before FreeLibrary, so it never names a module that is no longer
        // loaded.
        SetOwnModule(NULL);
        FreeLibrary(module);
        DeleteFileW(copy.c_str());
    }
}

TEST_F(Settings, NothingStoredGivesEmptyNamesAndSendToAllOff)
{
    // Prefilling the buffer shows that a read which finds nothing clears the names rather than
    // leaving them as they were.
    wcscpy(frame->names, L"stale");
    ReadComputerNames(frame);
    EXPECT_STREQ(L"", frame->names);
    EXPECT_EQ(0, ReadSendToAll(frame));

    // Exactly two reads are expected, in this order: the names first, then the switch.
    std::vector<HostMessage> reads = host.Messages(HM_READ_SETTING);
    ASSERT_EQ(2u, reads.size());
    ExpectRecord(reads[0], L"ComputerName", REG_SZ);
    // 2000 bytes is 1000 wide characters, the terminator included; the tests at the end rely on
    // this limit.
    EXPECT_EQ(2000u, reads[0].readCapacity);
    // The host writes straight into frame->names; no copy is made.
    EXPECT_EQ(reinterpret_cast<void*>(frame->names), reads[0].record.data);
    ExpectRecord(reads[1], L"SendToAll", REG_DWORD);
    // 4 bytes is one DWORD.
    EXPECT_EQ(4u, reads[1].readCapacity);
    EXPECT_NE(0u, reads[1].record.count) << "a read passes the address of its byte count";
}

TEST_F(Settings, HostAnsweringNonZeroGivesTheDefaults)
{
    host.StoreString(config, L"ComputerName", L"PC1 PC2");
    host.StoreDword(config, L"SendToAll", 1);
    // The values are stored, but the forced error answer must still give empty names and 0.
    host.readAnswerOverride = ERROR_ACCESS_DENIED;
    wcscpy(frame->names, L"stale");
    ReadComputerNames(frame);
    EXPECT_STREQ(L"", frame->names);
    EXPECT_EQ(0, ReadSendToAll(frame));
}

TEST_F(Settings, StoredValuesAreReadAndSendToAllIsWrittenAsOneOrZero)
{
    host.StoreString(config, L"ComputerName", L"PC1 PC2");
    // Any nonzero stored value reads as on; the write below stores it back as 1.
    host.StoreDword(config, L"SendToAll", 7);
    ReadComputerNames(frame);
    EXPECT_STREQ(L"PC1 PC2", frame->names);
    frame->sendAll = ReadSendToAll(frame);
    EXPECT_TRUE(frame->sendAll);

    WriteSendToAll(frame);
    DWORD stored = 0;
    ASSERT_TRUE(host.FindDword(config, L"SendToAll", &stored));
    EXPECT_EQ(1u, stored);
    frame->sendAll = 0;
    WriteSendToAll(frame);
    ASSERT_TRUE(host.FindDword(config, L"SendToAll", &stored));
    EXPECT_EQ(0u, stored);

    // One write per WriteSendToAll call, so two writes; checking the first is enough to cover
    // both.
    std::vector<HostMessage> writes = host.Messages(HM_WRITE_SETTING);
    ASSERT_EQ(2u, writes.size());
    ExpectRecord(writes[0], L"SendToAll", REG_DWORD);
    EXPECT_EQ(4u, writes[0].record.count);
}

TEST_F(Settings, NamesAreWrittenWithTheirTerminator)
{
    wcscpy(frame->names, L"A B");
    WriteComputerNames(frame);
    std::vector<HostMessage> writes = host.Messages(HM_WRITE_SETTING);
    ASSERT_EQ(1u, writes.size());
    ExpectRecord(writes[0], L"ComputerName", REG_SZ);
    // "A B" is 3 characters plus the terminator, 4 wide characters or 8 bytes.
    EXPECT_EQ(8u, writes[0].record.count);
    EXPECT_EQ(reinterpret_cast<void*>(frame->names), writes[0].record.data);
    const BYTE expected[] = {'A', 0, ' ', 0, 'B', 0, 0, 0};
    EXPECT_EQ(std::vector<BYTE>(expected, expected + 8), writes[0].data);
}

TEST_F(Settings, ValueFillingTheWholeBufferIsCutToKeepItsTerminator)
{
    // The stored value is 1000 wide characters with no terminator, which fills all 2000 bytes. The
    // read keeps 999 and uses the last slot for the terminator.
    StoredSetting full;
    full.type = REG_SZ;
    for (int i = 0; i < 1000; ++i) {
        full.bytes.push_back('x');
        full.bytes.push_back(0);
    }
    host.settings[SettingKey(config, L"ComputerName")] = full;
    ReadComputerNames(frame);
    EXPECT_EQ(std::wstring(999, L'x'), std::wstring(frame->names));
}

TEST_F(Settings, LongestValueThatFitsIsReadWhole)
{
    // 999 characters plus the terminator is exactly 2000 bytes; 1000 characters would need 2002.
    std::wstring longest(999, L'n');
    host.StoreString(config, L"ComputerName", longest);
    ReadComputerNames(frame);
    EXPECT_EQ(longest, std::wstring(frame->names));

    // One more does not fit the buffer: the host refuses it and the names are empty.
    host.StoreString(config, L"ComputerName", longest + L"n");
    ReadComputerNames(frame);
    EXPECT_STREQ(L"", frame->names);
}

} // namespace
