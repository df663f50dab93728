// The real plug-in in the stand-in host, its recipient dialog answered by a
// script, and a local receiver on the mailslot that the plug-in writes to:
// the command path from end to end, as the soak and the fault runs drive it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "modal_driver.h"
#include "standin_host.h"

extern const wchar_t LOCAL_TEXT_SLOT[]; // \\.\mailslot\scrivlet_text

// How the recipient dialog is answered.
struct DialogScript {
    std::wstring names;            // typed into the names box; empty leaves what it shows
    int button;                    // pressed until the dialog is gone
    bool pressAtOnce;              // press as it opens, before its enumeration starts
    int waitForItems;              // else press once the list holds this many items (0: at the first tick)
    bool selectFirstItem;          // select the first item before pressing
    // Called on every tick; the press waits while it answers false.
    std::function<bool(HWND)> onTick;

    DialogScript();
};

// Ticks of the dialog's timer, and how long a dialog may stay before it is given up.
const UINT DIALOG_TICK_MS = 10;
const DWORD DIALOG_BOUND_MS = 30000;

struct RunOutcome {
    std::vector<HWND> dialogs;
    std::vector<SeenBox> boxes;
    bool abandoned;                // a dialog did not close within the bound and was ended
};

class PluginSession {
public:
    PluginSession();
    ~PluginSession();

    bool Ready() const { return ready; }

    // Runs the command once on the host's thread; a fresh driver answers
    // every dialog (re-entrant runs included) by `script`.
    RunOutcome Run(const DialogScript& script);

    StandInHost host;
    HostFrame frame;

private:
    // Loads the plug-in and starts it with one frame, as a current host does.
    bool LoadAndStart();

    bool ready;

    PluginSession(const PluginSession&);
    PluginSession& operator=(const PluginSession&);
};

// A mailslot served by this process.
class LocalReceiver {
public:
    explicit LocalReceiver(const wchar_t* path = LOCAL_TEXT_SLOT);
    ~LocalReceiver();
    bool Serving() const { return slot != INVALID_HANDLE_VALUE; }
    // The next whole datagram; false when none is waiting.
    bool Next(std::string* datagram);
    void DrainAll();
    const std::wstring path;

private:
    HANDLE slot;

    LocalReceiver(const LocalReceiver&);
    LocalReceiver& operator=(const LocalReceiver&);
};

std::string ToUtf8(const std::wstring& text);

// True when `datagram` is a text message (tick count in [before, after],
// code page 65001) carrying exactly `utf8`.
bool IsTextMessage(const std::string& datagram, const std::string& utf8, DWORD tickBefore, DWORD tickAfter);

// The system's text for `code` as the plug-in shows it ("Error N" when none).
std::wstring ErrorText(DWORD code);

// Waits, dispatching this thread's messages, until `done` says so, up to
// `boundMs`: for what ends on its own with nothing to wait on but a count.
bool WaitDispatching(const std::function<bool()>& done, DWORD boundMs);

// Waits until the process has at most `threads` threads, up to `boundMs`.
bool WaitForThreadCount(DWORD threads, DWORD boundMs);

// Dispatches this thread's queued messages (none is kept).
void DispatchPending();
