// A stand-in for the system's netsh.exe, put in its place by the package
// tests: it records the arguments the installer's actions run it with and
// answers with the exit code the test asks for, so that the actions are seen
// without a firewall to change.
//
// SCRIVLET_NETSH_LOG names the file it appends to, in UTF-16: each argument
// on a line of its own, as the real netsh receives it, and an empty line
// after each run. SCRIVLET_NETSH_EXIT (a number) is the exit code; 0 when it
// is not set, as when the real netsh succeeds.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

const DWORD VALUE_CAPACITY = 1024;

std::wstring EnvironmentValue(const wchar_t* name)
{
    wchar_t value[VALUE_CAPACITY];
    const DWORD length = GetEnvironmentVariableW(name, value, VALUE_CAPACITY);
    return length > 0 && length < VALUE_CAPACITY ? std::wstring(value, length) : std::wstring();
}

std::wstring RecordOfThisRun()
{
    std::wstring record;
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; arguments && i < count; ++i)
        record += std::wstring(arguments[i]) + L"\n";
    LocalFree(arguments);
    return record + L"\n";
}

bool AppendToLog(const std::wstring& path, const std::wstring& record)
{
    HANDLE log = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
    if (log == INVALID_HANDLE_VALUE)
        return false;
    const DWORD size = static_cast<DWORD>(record.size() * sizeof(wchar_t));
    DWORD written = 0;
    const BOOL wrote = WriteFile(log, record.data(), size, &written, NULL);
    CloseHandle(log);
    return wrote && written == size;
}

} // namespace

int wmain()
{
    const std::wstring log = EnvironmentValue(L"SCRIVLET_NETSH_LOG");
    if (!log.empty() && !AppendToLog(log, RecordOfThisRun()))
        return static_cast<int>(GetLastError());
    return _wtoi(EnvironmentValue(L"SCRIVLET_NETSH_EXIT").c_str());
}
