// Answers the message boxes and drives the dialogs that the module opens on the
// test's thread, through a thread-local CBT hook, and records what they showed.
#pragma once

#include <windows.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "import_patch.h"

struct SeenBox {
    HWND owner;    // as passed to MessageBoxW when watched, else the box's owner window
    std::wstring caption;
    std::wstring text;
    UINT type;     // the MessageBoxW style, known when the module's MessageBoxW is watched
};

class ModalDriver {
public:
    ModalDriver();
    ~ModalDriver();

    // The button sent to each message box (IDOK, IDYES, IDNO...).
    int boxAnswer;
    // Called once for each dialog that is not a message box, when it is first
    // activated (its WM_INITDIALOG has run).
    std::function<void(HWND dialog)> onDialog;

    std::vector<SeenBox> boxes;
    std::vector<HWND> dialogs;

    // Also records the style of every MessageBoxW that `module` calls.
    void WatchMessageBoxStyles(HMODULE module);

private:
    static LRESULT CALLBACK HookProc(int code, WPARAM wParam, LPARAM lParam);
    static int WINAPI RecordingMessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
    void Activated(HWND window);

    HHOOK hook;
    std::set<HWND> seen;
    std::vector<std::pair<HWND, UINT> > pendingCalls;
    ScopedImportPatch* messageBoxPatch;

    ModalDriver(const ModalDriver&);
    ModalDriver& operator=(const ModalDriver&);
};

std::wstring WindowText(HWND window);
std::wstring ItemText(HWND dialog, int id);
