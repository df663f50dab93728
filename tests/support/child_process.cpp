/*
 * Starts a program of the build with its stdout and stderr sent to a temporary file of its own,
 * then lets a test wait for the program to serve a mailslot, wait for it to exit and read what it
 * wrote. Every wait is capped by the constants below. The destructor ends a program that is still
 * running and deletes the output file, so an instance owns both its process handle and its file.
 */
#include "child_process.h"

namespace {

// Also caps the destructor's wait after it terminates the program.
const DWORD SERVE_BOUND_MS = 15000;
const DWORD EXIT_BOUND_MS = 25000;
const DWORD POLL_MS = 20;

// The process id and a per-process counter keep files apart between instances and between test
// processes; the second instance in process 1234 writes scrivlet-child-1234-2.txt.
std::wstring UniqueOutputPath()
{
    static unsigned serial = 0;
    wchar_t folder[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder, length) + L"scrivlet-child-" + std::to_wstring(GetCurrentProcessId()) + L"-"
        + std::to_wstring(++serial) + L".txt";
}

// Counts as full a path with a drive letter and something after it, such as C:\x, or one starting
// with \\. Any other name is taken as relative to the test program's folder.
bool IsFullPath(const std::wstring& path)
{
    return (path.size() > 2 && path[1] == L':') || path.compare(0, 2, L"\\\\") == 0;
}

} // namespace

std::wstring TestProgramFolder()
{
    wchar_t exe[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, exe, MAX_PATH);
    std::wstring path(exe, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

ChildProcess::ChildProcess(const std::wstring& program)
    : programPath(IsFullPath(program) ? program : TestProgramFolder() + program), outputPath(UniqueOutputPath()),
      process(NULL)
{
}

// A program still running is ended with exit code 99. The output file is deleted even if Start was
// never called.
ChildProcess::~ChildProcess()
{
    if (process) {
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process, 99);
            WaitForSingleObject(process, SERVE_BOUND_MS);
        }
        CloseHandle(process);
    }
    DeleteFileW(outputPath.c_str());
}

bool ChildProcess::Start(const std::wstring& arguments, DWORD creation)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
    // The handle is inheritable and opened with CREATE_ALWAYS, so the child gets it and any
    // earlier output is cut away.
    HANDLE output = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (output == INVALID_HANDLE_VALUE)
        return false;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    // The program path is quoted so a path with spaces stays one argument. CreateProcessW may
    // write to the command line, which is why it gets the string's own buffer.
    std::wstring commandLine = L"\"" + programPath + L"\" " + arguments;
    PROCESS_INFORMATION info = {};
    BOOL started = CreateProcessW(NULL, &commandLine[0], NULL, NULL, TRUE, creation, NULL, NULL, &startup,
                                  &info);
    // The child holds its own copy, so this process's handle is closed whether or not the start
    // succeeded.
    CloseHandle(output);
    if (!started)
        return false;
    CloseHandle(info.hThread);
    process = info.hProcess;
    return true;
}

// Opening the mailslot for writing succeeds once the program serves it. Between tries, the wait on
// the process returns early if the program has ended, and the call then gives false.
bool ChildProcess::WaitUntilMailslotServed(const wchar_t* mailslot) const
{
    const ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < SERVE_BOUND_MS) {
        HANDLE slot = CreateFileW(mailslot, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (slot != INVALID_HANDLE_VALUE) {
            CloseHandle(slot);
            return true;
        }
        if (WaitForSingleObject(process, POLL_MS) != WAIT_TIMEOUT)
            return false;
    }
    return false;
}

DWORD ChildProcess::WaitForExit() const
{
    // Stays STILL_ACTIVE when the program outlives EXIT_BOUND_MS.
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process, EXIT_BOUND_MS) == WAIT_OBJECT_0)
        GetExitCodeProcess(process, &code);
    return code;
}

std::string ChildProcess::Output() const
{
    // The share flags let the file be read while the program may still be writing to it. A missing
    // file gives an empty string.
    HANDLE file = CreateFileW(outputPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string text;
    char chunk[4096];
    DWORD size = 0;
    while (ReadFile(file, chunk, sizeof chunk, &size, NULL) && size > 0)
        text.append(chunk, size);
    CloseHandle(file);
    return text;
}
