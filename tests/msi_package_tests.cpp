// The MSI package as an administrator deploys it: installed, used, upgraded
// and removed by the system's msiexec in this Wine prefix. The package is the
// build's (Scrivlet-<version>-win32.msi beside bin/); packages of an older and
// a newer version and another build of the same version, made from the same
// files, are in tests/msi/ of the build.
// Each msiexec is awaited to its end; what it did is then seen here at once,
// through the same wineserver.
// The installer's firewall actions run the system's netsh.exe: a stand-in
// (netsh/standin_netsh.cpp) takes its place in this prefix while these tests
// run and records each run's arguments, so that the rule each install adds
// and each removal deletes is seen here.
#include <windows.h>
#include <msi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "datagrams.h"
#include "direct_datagram.h"
#include "file_bytes.h"
#include "file_version.h"
#include "history_store.h"
#include "inbox_ids.h"
#include "registry_value.h"
#include "remote_window.h"
#include "scrivlet_version.h"
#include "sign_in_start.h"
#include "stored_history.h"
#include "window_placement.h"

namespace {

// package/scrivlet.wxs: the upgrade code, and the inbox's component.
const wchar_t UPGRADE_CODE[] = L"{C93554C5-ACBA-4D3D-81F2-790CB820D5A0}";
const wchar_t INBOX_COMPONENT[] = L"{D4BFC645-AF85-443F-A4E5-F6C383830C39}";

const wchar_t TEXT_SLOT[] = L"\\\\.\\mailslot\\scrivlet_text";
const wchar_t INBOX_PROGRAM[] = L"scrivlet-inbox.exe";
const wchar_t SHORTCUT_NAME[] = L"\\Scrivlet Inbox.lnk";
const wchar_t* const INSTALLED_FILES[] = {L"Scrivlet.dll", L"ScrivletLang.dll", L"scrivlet-inbox.exe",
                                          L"scrivlet-listen.exe", L"readme.txt"};
const wchar_t* const VERSIONED_FILES[] = {L"Scrivlet.dll", L"ScrivletLang.dll", L"scrivlet-inbox.exe",
                                          L"scrivlet-listen.exe"};
const wchar_t REFUSAL[] = L"A newer version of Scrivlet is already installed on this computer.";
// The firewall rule's name, never changed once shipped (package/scrivlet.wxs).
const wchar_t FIREWALL_RULE[] = L"Scrivlet Inbox (UDP-In)";

// An install runs for seconds natively; emulated, many times that.
const DWORD MSIEXEC_BOUND_MS = 240000;
const DWORD GUID_TEXT_SIZE = 39;
const DWORD PATH_CAPACITY = 1024;

std::wstring FullPath(const std::wstring& path)
{
    wchar_t full[PATH_CAPACITY];
    const DWORD length = GetFullPathNameW(path.c_str(), PATH_CAPACITY, full, NULL);
    return length > 0 && length < PATH_CAPACITY ? std::wstring(full, length) : path;
}

std::wstring ReleasePackage()
{
    return FullPath(TestProgramFolder() + L"..\\Scrivlet-" SCRIVLET_VERSION_WTEXT L"-win32.msi");
}

std::wstring OtherPackage(const wchar_t* version)
{
    return FullPath(TestProgramFolder() + L"..\\tests\\msi\\Scrivlet-" + version + L"-win32.msi");
}

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring ShellFolder(int csidl)
{
    wchar_t folder[MAX_PATH] = L"";
    SHGetFolderPathW(NULL, csidl, NULL, SHGFP_TYPE_CURRENT, folder);
    return folder;
}

std::wstring InstallFolder()
{
    return ShellFolder(CSIDL_PROGRAM_FILES) + L"\\Scrivlet";
}

// ---- msiexec ----------------------------------------------------------------------

class Msiexec {
public:
    explicit Msiexec(const std::wstring& arguments) : process(NULL), id(0)
    {
        std::wstring command = L"msiexec.exe " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        if (CreateProcessW(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info)) {
            CloseHandle(info.hThread);
            process = info.hProcess;
            id = info.dwProcessId;
        }
    }
    ~Msiexec()
    {
        if (process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT)
            TerminateProcess(process, 99);
        if (process)
            CloseHandle(process);
    }

    // The exit code, or STILL_ACTIVE when it did not end in time.
    DWORD WaitForExit() const
    {
        DWORD code = STILL_ACTIVE;
        if (process && WaitForSingleObject(process, MSIEXEC_BOUND_MS) == WAIT_OBJECT_0)
            GetExitCodeProcess(process, &code);
        return code;
    }

    HANDLE process;
    DWORD id;

private:
    Msiexec(const Msiexec&);
    Msiexec& operator=(const Msiexec&);
};

DWORD RunMsiexec(const std::wstring& arguments)
{
    return Msiexec(arguments).WaitForExit();
}

// Unattended, as group policy or a script installs it.
DWORD Install(const std::wstring& package)
{
    return RunMsiexec(L"/i \"" + package + L"\" /qn");
}

// With the installer's full interface, as a person installs it.
DWORD InstallInteractively(const std::wstring& package)
{
    return RunMsiexec(L"/i \"" + package + L"\"");
}

struct Product {
    std::wstring code;
    std::wstring version;
};

std::vector<Product> InstalledProducts()
{
    std::vector<Product> products;
    wchar_t code[GUID_TEXT_SIZE];
    for (DWORD index = 0; MsiEnumRelatedProductsW(UPGRADE_CODE, 0, index, code) == ERROR_SUCCESS; ++index) {
        wchar_t version[64] = L"";
        DWORD length = 64;
        MsiGetProductInfoW(code, INSTALLPROPERTY_VERSIONSTRING, version, &length);
        products.push_back(Product{code, version});
    }
    return products;
}

void UninstallEverything()
{
    for (const Product& product : InstalledProducts())
        EXPECT_EQ(0u, RunMsiexec(L"/x " + product.code + L" /qn")) << product.version.c_str();
}

// ---- what an install leaves ---------------------------------------------------------

// Where the installer put the inbox, as Windows Installer knows it.
std::wstring InstalledInbox(const std::wstring& productCode)
{
    wchar_t path[PATH_CAPACITY] = L"";
    DWORD length = PATH_CAPACITY;
    const INSTALLSTATE state = MsiGetComponentPathW(productCode.c_str(), INBOX_COMPONENT, path, &length);
    return state == INSTALLSTATE_LOCAL ? std::wstring(path) : std::wstring();
}

// A per-machine package puts its shortcut among every user's programs on
// Windows; Wine's installer puts it among the installing user's.
std::vector<std::wstring> StartMenuShortcuts()
{
    std::vector<std::wstring> found;
    for (int csidl : {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS}) {
        const std::wstring path = ShellFolder(csidl) + SHORTCUT_NAME;
        if (Exists(path))
            found.push_back(path);
    }
    return found;
}

std::wstring ShortcutTarget(const std::wstring& shortcut)
{
    std::wstring target;
    const HRESULT initialized = CoInitialize(NULL);
    IShellLinkW* link = NULL;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        IPersistFile* file = NULL;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            wchar_t path[MAX_PATH] = L"";
            if (SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ)) && SUCCEEDED(link->GetPath(path, MAX_PATH, NULL, 0)))
                target = path;
            file->Release();
        }
        link->Release();
    }
    if (SUCCEEDED(initialized))
        CoUninitialize();
    return target;
}

bool ReadMachineRunValue(std::wstring* command)
{
    wchar_t data[PATH_CAPACITY] = L"";
    DWORD size = sizeof data;
    const LONG read = RegGetValueW(HKEY_LOCAL_MACHINE, SIGN_IN_RUN_KEY, SIGN_IN_VALUE, RRF_RT_REG_SZ, NULL, data,
                                   &size);
    *command = data;
    return read == ERROR_SUCCESS;
}

bool HasInboxSettings()
{
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, INBOX_SETTINGS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::vector<InboxRecord> HistoryRecords()
{
    return StoredHistory();
}

void DeleteHistory()
{
    RemoveStoredHistory(StoredHistoryPath());
}

// ---- inboxes running ----------------------------------------------------------------

std::vector<DWORD> RunningInboxes()
{
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        const wchar_t* name = wcsrchr(entry.szExeFile, L'\\');
        if (SamePath(name ? name + 1 : entry.szExeFile, INBOX_PROGRAM))
            ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

std::wstring ProcessPath(DWORD id)
{
    std::wstring path;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process)
        return path;
    wchar_t buffer[PATH_CAPACITY];
    DWORD length = PATH_CAPACITY;
    if (QueryFullProcessImageNameW(process, 0, buffer, &length))
        path.assign(buffer, length);
    CloseHandle(process);
    return path;
}

HWND InboxWindow()
{
    HWND window = FindWindowW(INBOX_WINDOW_CLASS, NULL);
    return window && IsWindowVisible(window) ? window : NULL;
}

// Ends the inbox the way its menu's Exit does (closing the window only hides
// it) and waits for its process to end; true when it ended with 0.
bool ExitInbox(DWORD id)
{
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, id);
    if (!process)
        return false;
    HWND window = NULL;
    WaitUntil([&] { return (window = InboxWindow()) != NULL; });
    DWORD code = STILL_ACTIVE;
    if (window)
        PostMessageW(window, WM_COMMAND, ID_EXIT, 0);
    if (WaitForSingleObject(process, MSIEXEC_BOUND_MS) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process, &code);
    } else {
        TerminateProcess(process, 99);
        WaitForSingleObject(process, MSIEXEC_BOUND_MS);
    }
    CloseHandle(process);
    return code == 0;
}

struct MessageBoxSearch {
    DWORD process;
    const wchar_t* text;
    HWND found;
};

BOOL CALLBACK CheckMessageBox(HWND window, LPARAM param)
{
    MessageBoxSearch* search = reinterpret_cast<MessageBoxSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[16] = L"";
    GetClassNameW(window, className, 16);
    if (owner != search->process || wcscmp(className, L"#32770") != 0
        || MessageBoxText(window).find(search->text) == std::wstring::npos)
        return TRUE;
    search->found = window;
    return FALSE;
}

// A message box of process `id` that says `text`, or NULL.
HWND MessageBoxSaying(DWORD id, const wchar_t* text)
{
    MessageBoxSearch search = {id, text, NULL};
    EnumWindows(CheckMessageBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// ---- the firewall actions, seen through the stand-in netsh ---------------------------

typedef std::vector<std::wstring> Arguments;

std::wstring SystemNetsh()
{
    wchar_t folder[MAX_PATH] = L"";
    GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + L"\\netsh.exe";
}

// The system's own netsh.exe, kept here while the stand-in takes its place.
std::wstring NetshBackup()
{
    return SystemNetsh() + L".original";
}

std::wstring NetshLog()
{
    wchar_t folder[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"scrivlet-netsh-runs.log";
}

// Every run of netsh since the log was last deleted, each with its arguments.
std::vector<Arguments> NetshRuns()
{
    const std::string bytes = ReadWholeFile(NetshLog());
    const std::wstring log(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    std::vector<Arguments> runs;
    Arguments run;
    size_t start = 0;
    for (size_t end; (end = log.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
        if (end == start) {
            runs.push_back(run);
            run.clear();
        } else {
            run.push_back(log.substr(start, end - start));
        }
    }
    return runs;
}

Arguments DeleteRule()
{
    return {L"advfirewall", L"firewall", L"delete", L"rule", std::wstring(L"name=") + FIREWALL_RULE};
}

Arguments AddRule(const std::wstring& inbox)
{
    return {L"advfirewall", L"firewall", L"add", L"rule", std::wstring(L"name=") + FIREWALL_RULE,
            L"dir=in", L"action=allow", L"program=" + inbox, L"protocol=UDP",
            L"localport=" + std::to_wstring(DIRECT_PORT), L"remoteip=localsubnet", L"profile=domain,private",
            L"enable=yes"};
}

// The runs since `before` runs had been recorded.
std::vector<Arguments> RunsSince(size_t before)
{
    const std::vector<Arguments> runs = NetshRuns();
    return runs.size() > before ? std::vector<Arguments>(runs.begin() + before, runs.end()) : std::vector<Arguments>();
}

// Puts the stand-in in place of the system's netsh.exe, and the original
// back afterwards. The original is moved aside, never written over: a prefix
// made of hard links to this one's files keeps its own. Wine runs its own built-in program for a file of the
// system folder unless its overrides say otherwise; the override goes in the
// prefix's registry, since Wine hands WINEDLLOVERRIDES to the programs a
// program starts only from its own start, never from a value set on the way.
class NetshStandIn {
    static constexpr const wchar_t* WINE_OVERRIDES_KEY = L"Software\\Wine\\DllOverrides";
    static constexpr wchar_t NATIVE[] = L"native";

public:
    static void PutInPlace()
    {
        ASSERT_TRUE(Exists(NetshBackup()) || MoveFileW(SystemNetsh().c_str(), NetshBackup().c_str())) << GetLastError();
        ASSERT_TRUE(CopyFileW((TestProgramFolder() + L"standin-netsh.exe").c_str(), SystemNetsh().c_str(), FALSE))
            << GetLastError();
        ASSERT_EQ(ERROR_SUCCESS, WriteRegistryValue(HKEY_CURRENT_USER, WINE_OVERRIDES_KEY, L"netsh.exe", REG_SZ,
                                                    NATIVE, sizeof NATIVE));
        SetEnvironmentVariableW(L"SCRIVLET_NETSH_LOG", NetshLog().c_str());
    }

    static void PutOriginalBack()
    {
        if (Exists(NetshBackup()))
            MoveFileExW(NetshBackup().c_str(), SystemNetsh().c_str(), MOVEFILE_REPLACE_EXISTING);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, WINE_OVERRIDES_KEY, L"netsh.exe");
    }

    // What the stand-in answers, as the real netsh fails where the firewall
    // service is off.
    static void Answer(DWORD exitCode)
    {
        SetEnvironmentVariableW(L"SCRIVLET_NETSH_EXIT", std::to_wstring(exitCode).c_str());
    }
};

// ---- the tests ------------------------------------------------------------------------

class MsiPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { NetshStandIn::PutInPlace(); }
    static void TearDownTestSuite() { NetshStandIn::PutOriginalBack(); }

    void SetUp() override
    {
        ASSERT_TRUE(Exists(ReleasePackage())) << "the build's package is missing beside its bin folder";
        NetshStandIn::Answer(0);
        UninstallEverything();
        DeleteFileW(NetshLog().c_str());
        TurnOffSignInStartForThisUser();
        DeleteHistory();
        RegDeleteKeyW(HKEY_CURRENT_USER, INBOX_SETTINGS_KEY);
    }

    void TearDown() override
    {
        for (DWORD id : startedInboxes)
            ExitInbox(id);
        UninstallEverything();
    }

    // The single product installed, with its version.
    Product OnlyProduct()
    {
        const std::vector<Product> products = InstalledProducts();
        EXPECT_EQ(1u, products.size());
        return products.empty() ? Product() : products[0];
    }

    void ExpectInstalledFor(const Product& product)
    {
        const std::wstring inbox = InstalledInbox(product.code);
        EXPECT_TRUE(SamePath(InstallFolder() + L"\\" + INBOX_PROGRAM, inbox)) << inbox.c_str();
        for (const wchar_t* file : INSTALLED_FILES)
            EXPECT_TRUE(Exists(InstallFolder() + L"\\" + file)) << file;

        const std::vector<std::wstring> shortcuts = StartMenuShortcuts();
        ASSERT_EQ(1u, shortcuts.size());
        EXPECT_TRUE(SamePath(inbox, ShortcutTarget(shortcuts[0]))) << ShortcutTarget(shortcuts[0]).c_str();

        std::wstring command;
        ASSERT_TRUE(ReadMachineRunValue(&command));
        EXPECT_TRUE(SamePath(SignInCommand(inbox), command)) << command.c_str();
        EXPECT_EQ(SIGN_IN_START_EVERY_USER, QuerySignInStart());
    }

    std::vector<DWORD> startedInboxes;
};

// The administrator's install, a user's inbox from it, the administrator's
// removal: one run, as each install and removal takes seconds.
TEST_F(MsiPackage, InstallsUnattendedRunsTheInboxAndUninstallsLeavingTheHistory)
{
    ASSERT_EQ(0u, Install(ReleasePackage()));

    const Product product = OnlyProduct();
    EXPECT_EQ(SCRIVLET_VERSION_WTEXT, product.version);
    ExpectInstalledFor(product);
    const std::wstring version = std::to_wstring(SCRIVLET_VERSION_MAJOR) + L"."
        + std::to_wstring(SCRIVLET_VERSION_MINOR) + L"." + std::to_wstring(SCRIVLET_VERSION_PATCH) + L".0";
    for (const wchar_t* file : VERSIONED_FILES)
        EXPECT_EQ(version, FixedFileVersion(InstallFolder() + L"\\" + file)) << file;
    // The inbox starts after an install that a person watched, not after an
    // unattended one: its start would be under way before msiexec ended.
    EXPECT_TRUE(RunningInboxes().empty());

    const std::wstring inboxPath = InstalledInbox(product.code);
    ASSERT_FALSE(inboxPath.empty());
    // Any rule of its name deleted, then the rule added for the installed inbox.
    EXPECT_EQ((std::vector<Arguments>{DeleteRule(), AddRule(inboxPath)}), NetshRuns());
    {
        ChildProcess inbox(inboxPath);
        ASSERT_TRUE(inbox.Start(L""));
        ASSERT_TRUE(inbox.WaitUntilMailslotServed(TEXT_SLOT)) << inbox.Output();
        ASSERT_TRUE(WaitUntil([] { return InboxWindow() != NULL; }));
        ASSERT_TRUE(WriteDatagram(TEXT_SLOT, TextDatagram(GetTickCount(), 65001, "Sent to the installed inbox")));
        EXPECT_TRUE(WaitUntil([] { return HistoryRecords().size() == 1; }));
        PostMessageW(InboxWindow(), WM_COMMAND, ID_EXIT, 0);
        EXPECT_EQ(0u, inbox.WaitForExit());
    }
    ASSERT_TRUE(HasInboxSettings()) << "the inbox keeps its place when it exits";

    ASSERT_EQ(0u, RunMsiexec(L"/x \"" + ReleasePackage() + L"\" /qn"));

    EXPECT_TRUE(InstalledProducts().empty());
    EXPECT_FALSE(Exists(InstallFolder()));
    EXPECT_TRUE(StartMenuShortcuts().empty());
    std::wstring command;
    EXPECT_FALSE(ReadMachineRunValue(&command)) << command.c_str();
    EXPECT_EQ(SIGN_IN_START_OFF, QuerySignInStart());
    EXPECT_EQ((std::vector<Arguments>{DeleteRule(), AddRule(inboxPath), DeleteRule()}), NetshRuns());
    // What belongs to the user stays.
    const std::vector<InboxRecord> history = HistoryRecords();
    ASSERT_EQ(1u, history.size());
    EXPECT_EQ(L"Sent to the installed inbox", history[0].text);
    EXPECT_TRUE(HasInboxSettings());
}

TEST_F(MsiPackage, AnInteractiveInstallStartsTheInboxOnce)
{
    ASSERT_EQ(0u, InstallInteractively(ReleasePackage()));
    const std::wstring inboxPath = InstalledInbox(OnlyProduct().code);

    ASSERT_TRUE(WaitUntil([] { return !RunningInboxes().empty(); }));
    startedInboxes = RunningInboxes();
    ASSERT_EQ(1u, startedInboxes.size());
    EXPECT_TRUE(SamePath(inboxPath, ProcessPath(startedInboxes[0]))) << ProcessPath(startedInboxes[0]).c_str();
    EXPECT_TRUE(WaitUntil([] { return InboxWindow() != NULL; }));
    ASSERT_TRUE(WriteDatagram(TEXT_SLOT, TextDatagram(GetTickCount(), 65001, "Right after the install")));
    EXPECT_TRUE(WaitUntil([] { return HistoryRecords().size() == 1; }));
    EXPECT_TRUE(ExitInbox(startedInboxes[0]));
    startedInboxes.clear();

    // Run again on an installed product (a repair): no second start.
    ASSERT_EQ(0u, InstallInteractively(ReleasePackage()));
    EXPECT_TRUE(RunningInboxes().empty());
    EXPECT_EQ(SCRIVLET_VERSION_WTEXT, OnlyProduct().version);
}

// Each install replaces the one before: the release over an older version,
// another build of the same version (a new product code) over the release
// rather than beside it, a newer version over that. Each time the old
// package's removal deletes the firewall rule before the new package adds its
// own, so the rule stays.
TEST_F(MsiPackage, EachNewerOrEqualVersionReplacesTheInstalledOneInPlace)
{
    ASSERT_EQ(0u, Install(OtherPackage(SCRIVLET_OLDER_VERSION)));
    const Product older = OnlyProduct();
    EXPECT_EQ(SCRIVLET_OLDER_VERSION, older.version);
    EXPECT_EQ((std::vector<Arguments>{DeleteRule(), AddRule(InstalledInbox(older.code))}), NetshRuns());

    size_t runs = NetshRuns().size();
    ASSERT_EQ(0u, Install(ReleasePackage()));
    const Product release = OnlyProduct();
    EXPECT_EQ(SCRIVLET_VERSION_WTEXT, release.version);
    ExpectInstalledFor(release);
    EXPECT_EQ((std::vector<Arguments>{DeleteRule(), DeleteRule(), AddRule(InstalledInbox(release.code))}),
              RunsSince(runs));

    runs = NetshRuns().size();
    ASSERT_EQ(0u, Install(OtherPackage(SCRIVLET_VERSION_WTEXT)));
    const Product rebuilt = OnlyProduct();
    EXPECT_NE(release.code, rebuilt.code);
    EXPECT_EQ(SCRIVLET_VERSION_WTEXT, rebuilt.version);
    EXPECT_EQ((std::vector<Arguments>{DeleteRule(), DeleteRule(), AddRule(InstalledInbox(rebuilt.code))}),
              RunsSince(runs));

    runs = NetshRuns().size();
    ASSERT_EQ(0u, Install(OtherPackage(SCRIVLET_NEWER_VERSION)));
    const Product newer = OnlyProduct();
    EXPECT_EQ(SCRIVLET_NEWER_VERSION, newer.version);
    ExpectInstalledFor(newer);
    EXPECT_EQ((std::vector<Arguments>{DeleteRule(), DeleteRule(), AddRule(InstalledInbox(newer.code))}),
              RunsSince(runs));
}

// Here netsh fails throughout, as where the firewall service is off: the
// install and the removal go on all the same.
TEST_F(MsiPackage, AnOlderVersionIsRefusedOverANewerWithAMessage)
{
    NetshStandIn::Answer(1);
    ASSERT_EQ(0u, Install(ReleasePackage()));
    const Product installed = OnlyProduct();
    const std::vector<Arguments> installRuns{DeleteRule(), AddRule(InstalledInbox(installed.code))};
    EXPECT_EQ(installRuns, NetshRuns());

    EXPECT_EQ(static_cast<DWORD>(ERROR_INSTALL_FAILURE), Install(OtherPackage(SCRIVLET_OLDER_VERSION)));

    // A person installing it is told why.
    {
        Msiexec interactive(L"/i \"" + OtherPackage(SCRIVLET_OLDER_VERSION) + L"\"");
        HWND box = NULL;
        ASSERT_TRUE(WaitUntil([&] { return (box = MessageBoxSaying(interactive.id, REFUSAL)) != NULL; }));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(static_cast<DWORD>(ERROR_INSTALL_FAILURE), interactive.WaitForExit());
    }

    const Product after = OnlyProduct();
    EXPECT_EQ(installed.code, after.code);
    EXPECT_EQ(SCRIVLET_VERSION_WTEXT, after.version);
    ExpectInstalledFor(after);
    EXPECT_EQ(installRuns, NetshRuns()) << "a refused package runs no firewall action";

    ASSERT_EQ(0u, RunMsiexec(L"/x " + after.code + L" /qn"));
    EXPECT_TRUE(InstalledProducts().empty());
    std::vector<Arguments> removalRuns = installRuns;
    removalRuns.push_back(DeleteRule());
    EXPECT_EQ(removalRuns, NetshRuns());
}

} // namespace
