// scrivlet-inbox-shot: saves a picture of the running inbox window once it
// lists a given number of texts, for the demo and the README.
//
//   scrivlet-inbox-shot [--texts N] [--search QUERY] [--exit] [FILE.png]
//
// Waits until the inbox window is shown and lists at least N texts (default
// 0), prints how many it lists, types QUERY into its search box if given (the
// list then shows the matches, their words marked), saves its picture to
// FILE.png if given, and with --exit ends the inbox as Exit in its icon's
// menu does (its icon and any notification go with it) and waits until it has.
// Exit codes: 0 done; 1 no such inbox window in time, or it took no search; 2 the picture could
// not be saved; 3 wrong command line; 4 the inbox did not end in time.
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "inbox_ids.h"
#include "screenshot.h"

namespace {

const DWORD WAIT_BOUND_MS = 60000;
const DWORD POLL_MS = 50;
const DWORD SEND_BOUND_MS = 30000;

bool Answers(HWND window)
{
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, SEND_BOUND_MS, &result) != 0;
}

int ListedTexts(HWND window)
{
    DWORD_PTR count = 0;
    if (!SendMessageTimeoutW(GetDlgItem(window, IDC_LIST), LVM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG, SEND_BOUND_MS,
                             &count))
        return -1;
    return static_cast<int>(count);
}

// The inbox window once it is shown and lists at least `texts` texts.
HWND WaitForInbox(int texts)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < WAIT_BOUND_MS) {
        HWND window = FindWindowW(INBOX_WINDOW_CLASS, NULL);
        if (window && IsWindowVisible(window) && ListedTexts(window) >= texts)
            return window;
        Sleep(POLL_MS);
    }
    return NULL;
}

bool Search(HWND inbox, const wchar_t* query)
{
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(GetDlgItem(inbox, IDC_SEARCH), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(query),
                               SMTO_ABORTIFHUNG, SEND_BOUND_MS, &result) != 0;
}

bool EndInbox(HWND inbox)
{
    DWORD process = 0;
    GetWindowThreadProcessId(inbox, &process);
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
    if (!handle)
        return false;
    PostMessageW(inbox, WM_COMMAND, ID_EXIT, 0);
    const bool ended = WaitForSingleObject(handle, WAIT_BOUND_MS) == WAIT_OBJECT_0;
    CloseHandle(handle);
    return ended;
}

bool SavePicture(HWND inbox, const wchar_t* path)
{
    SetForegroundWindow(inbox);
    RedrawWindow(inbox, NULL, NULL, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // Once it answers, it has painted what the redraw asked for.
    return Answers(inbox) && SaveWindowPng(inbox, path);
}

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    int texts = 0;
    const wchar_t* picture = NULL;
    const wchar_t* query = NULL;
    bool exit = false;
    for (int i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], L"--texts") == 0 && i + 1 < argc) {
            texts = _wtoi(argv[++i]);
        } else if (wcscmp(argv[i], L"--search") == 0 && i + 1 < argc) {
            query = argv[++i];
        } else if (wcscmp(argv[i], L"--exit") == 0) {
            exit = true;
        } else if (!picture && argv[i][0] != L'-') {
            picture = argv[i];
        } else {
            fputs("usage: scrivlet-inbox-shot [--texts N] [--search QUERY] [--exit] [FILE.png]\n", stderr);
            return 3;
        }
    }
    HWND inbox = WaitForInbox(texts);
    if (!inbox) {
        fputs("No inbox window with the texts appeared in time.\n", stderr);
        return 1;
    }
    printf("%d\n", ListedTexts(inbox));
    if (query && !Search(inbox, query)) {
        fputs("The search could not be typed.\n", stderr);
        return 1;
    }
    if (picture && !SavePicture(inbox, picture)) {
        fputs("The picture could not be saved.\n", stderr);
        return 2;
    }
    if (exit && !EndInbox(inbox)) {
        fputs("The inbox did not end in time.\n", stderr);
        return 4;
    }
    return 0;
}
