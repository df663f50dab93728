// The tests' stand-in receiver of direct texts (tests/relay): started as a
// program of its own, as another computer's inbox would run, and read back
// from what it printed once it has been stopped.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

// One text datagram as the relay saw it; names, message, text and datagram in hex.
struct RelayedText {
    std::string id;
    std::string fate;   // kept, again (an id seen before) or dropped
    std::string from;   // the sender's address
    std::string computer;
    std::string user;
    std::string message;    // version 1: the mailslot datagram
    std::string kind;       // version 2: 1 (to all, in the clear) or 5 (sealed)
    std::string text;       // version 2: the text as opened
    std::string datagram;   // version 2: the datagram as it came
};

class TestRelay {
public:
    TestRelay();
    ~TestRelay();

    // Starts the relay with `options` (see tests/relay/test_relay.cpp) and
    // waits until it listens; false when it does not.
    bool Start(const std::wstring& options);
    // Ends the relay and keeps what it printed.
    void Stop();

    std::string Output() const { return output; }
    std::vector<RelayedText> Texts() const;
    // The texts of version 2 it took (--v2).
    std::vector<RelayedText> SignedTexts() const;
    // How many lines start with `prefix` ("receipt ID sent"...).
    size_t Count(const std::string& prefix) const;

private:
    std::vector<RelayedText> TextsOf(const std::string& word) const;

    std::wstring events;
    HANDLE ready;
    HANDLE stop;
    std::unique_ptr<ChildProcess> program;
    std::string output;

    TestRelay(const TestRelay&);
    TestRelay& operator=(const TestRelay&);
};

// The hex form the relay prints.
std::string HexOf(const std::string& bytes);
