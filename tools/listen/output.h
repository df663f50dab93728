// Text to the console or to whatever the output is redirected to.
#pragma once

#include <windows.h>

#include <string>

class Output {
public:
    // `which` is STD_OUTPUT_HANDLE or STD_ERROR_HANDLE.
    explicit Output(DWORD which);

    // A console shows the UTF-16 text as it is; a file or a pipe gets UTF-8 bytes.
    void Write(const std::wstring& text);

private:
    void WriteToConsole(const std::wstring& text);
    void WriteUtf8(const std::wstring& text);

    HANDLE handle;
    bool console;
};
