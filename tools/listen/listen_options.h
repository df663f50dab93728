// The receiver's command line.
#pragma once

#include <windows.h>

#include <string>

struct ListenOptions {
    bool help;
    bool version;
    bool hex;             // show the raw bytes of each datagram as well
    DWORD count;          // end after this many datagrams; 0: no limit
    DWORD timeoutSeconds; // end after this long without a datagram; 0: never

    ListenOptions() : help(false), version(false), hex(false), count(0), timeoutSeconds(0) {}
};

// False with a message in `error` when the command line cannot be used.
bool ParseListenOptions(int argc, char* argv[], ListenOptions* options, std::wstring* error);

// The text --help prints.
std::wstring ListenUsage();

// The line --version prints: "scrivlet-listen 1.0.0".
std::wstring ListenVersion();
