// A program of the build started by a test, with its output (stdout and
// stderr) going to a file the test reads afterwards. Every wait is bounded.
#pragma once

#include <windows.h>

#include <string>

class ChildProcess {
public:
    // `program` is a file name in the test program's own folder, or a full path
    // (such as an installed program's).
    explicit ChildProcess(const std::wstring& program);
    ~ChildProcess();

    // `creation` as CreateProcessW takes it: a console program started
    // DETACHED_PROCESS gets no console (and no console host) at all.
    bool Start(const std::wstring& arguments, DWORD creation = CREATE_NO_WINDOW);
    // Polls until `mailslot` can be opened; false when the program ends first or takes too long.
    bool WaitUntilMailslotServed(const wchar_t* mailslot) const;
    // The exit code, or STILL_ACTIVE when it did not end in time.
    DWORD WaitForExit() const;
    std::string Output() const;

private:
    const std::wstring programPath;
    const std::wstring outputPath;
    HANDLE process;

    ChildProcess(const ChildProcess&);
    ChildProcess& operator=(const ChildProcess&);
};

std::wstring TestProgramFolder();
