// The window's status line. It always says the lasting states, receiving or
// not and recording or not, and after them the result of the last action,
// which the next action replaces: no result can hide a lasting state.
#pragma once

#include <windows.h>

#include <string>

#include "history_store.h"

// "1 text", "12 texts".
std::wstring TextCount(size_t count);

class StatusLine {
public:
    StatusLine();

    void Attach(HWND control_) { control = control_; }
    void SetCount(size_t count);
    // While a search is typed: how many of the `count` texts match it.
    void SetMatches(size_t matches, size_t count);
    void SetHistory(const std::wstring& path, const HistoryState& state);
    void SetReceiveError(DWORD error);
    // While another program serves this computer's mailslot.
    void SetReceivedElsewhere(bool elsewhere_);
    void SetActionResult(const std::wstring& text);
    // The name senders type to reach this computer.
    void SetComputerName(const std::wstring& name);
    // Why the UDP port is not served (0: it is); the mailslot is served either way.
    void SetDirectError(DWORD error);
    // How many malformed datagrams the UDP port dropped.
    void SetMalformed(size_t count);
    // How many unsigned texts were dropped because the policy requires signed ones.
    void SetUnsignedDropped(size_t count);

    // Whether texts are being recorded, for the notification area as well.
    std::wstring Recording() const;
    std::wstring Receiving() const;
    bool ReceivedElsewhere() const { return elsewhere; }

private:
    void Show();

    HWND control;
    size_t count;
    size_t matches;
    bool searching;
    std::wstring path;
    HistoryState history;
    DWORD receiveError;
    bool elsewhere;
    std::wstring action;
    std::wstring computer;
    DWORD directError;
    size_t malformed;
    size_t unsignedDropped;
    std::wstring shown;
};
