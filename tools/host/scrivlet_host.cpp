// scrivlet-host: a small stand-in editor to try the plug-in without its real
// host. A frame window with an edit control as its view, the plug-in's command
// in a menu and on a toolbar, its resource module handed out, and its settings
// kept in a file beside the program.
//
//   scrivlet-host [--text TEXT] [--send-to NAMES] [--screenshot FILE.png]
//
// --text starts with TEXT in the editor, selected. --send-to runs the command
// at once, confirms the recipient dialog with NAMES, prints what happened and
// exits (0 when no error was shown). --screenshot saves a picture of the
// recipient dialog once its list is filled, before it is confirmed.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <stdio.h>
#include <string>

#include "host_settings_file.h"
#include "resource.h"
#include "screenshot.h"
#include "standin_host.h"

namespace {

// Command ids for the menu and the toolbar button, both handled through the frame's WM_COMMAND.
const UINT ID_RUN_COMMAND = 40001;
const UINT ID_EXIT = 40002;
// Every 250 ms the plug-in's status is read again, so the menu item and the button follow the
// selection.
const UINT_PTR STATUS_TIMER = 1;
const UINT STATUS_PERIOD_MS = 250;
// Set on the recipient dialog, not the frame, so this id need only be distinct among that dialog's
// timers.
const UINT_PTR CONFIRM_TIMER = 0x5C1;
const UINT CONFIRM_PERIOD_MS = 50;
// At 50 ms a tick, 400 ticks give the dialog about 20 seconds before it is cancelled, and the
// picture waits at most 300 ticks, about 15 seconds.
const int CONFIRM_TRIES = 400;
const int PICTURE_TRIES = 300;
// Posted once at start-up, so the scripted run starts from inside the message loop.
const UINT WM_RUN_SCRIPT = WM_APP + 1;
const int TOOLBAR_IMAGE = 16;

// Window procedures, the timer callback and the hook get no context pointer, so they reach this
// state through g_editor.
struct Editor {
    StandInHost host;
    HostFrame window;
    HWND toolbar;
    // The procedures that subclassing replaced; every message not handled here is passed on to
    // them.
    WNDPROC frameProc;
    WNDPROC viewProc;
    std::wstring settingsFile;
    std::wstring sendTo;
    std::wstring screenshot;
    // scripted is set by --send-to. errorShown is set when a scripted run meets a message box or
    // the command is not enabled, and it decides the exit code.
    bool scripted;
    bool errorShown;
    HHOOK hook;
};

// Set in main to its static Editor before any window exists.
Editor* g_editor = NULL;

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring folder(path);
    // The folder part keeps its trailing separator, so file names can be appended to it directly.
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

void Print(const std::wstring& line)
{
    char utf8[4096];
    // Length -1 converts the terminator too, so fputs stops there; a line needing more than 4096
    // bytes fails to convert and nothing is printed.
    int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8, sizeof utf8, NULL, NULL);
    if (n > 0) {
        fputs(utf8, stdout);
        fputc('\n', stdout);
        fflush(stdout);
    }
}

std::wstring WindowString(HWND window)
{
    wchar_t text[2048] = L"";
    GetWindowTextW(window, text, 2048);
    return text;
}

// ---- the view: an edit control that answers the plug-in -----------------

std::wstring SelectedText(HWND edit)
{
    DWORD start = 0, end = 0;
    // EM_GETSEL gives character offsets into the text read below; offsets out of order or past its
    // end give an empty selection.
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    int length = GetWindowTextLengthW(edit);
    std::wstring all(length + 1, L'\0');
    GetWindowTextW(edit, &all[0], length + 1);
    all.resize(length);
    if (start > end || end > all.size())
        return L"";
    return all.substr(start, end - start);
}

LRESULT CALLBACK ViewProc(HWND view, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (StandInHost::IsHostMessage(message)) {
        // The selection is read fresh before every host message, with type 1 when text is selected
        // and 0 when none, so the answer reflects this moment.
        g_editor->host.selection = SelectedText(view);
        g_editor->host.selectionType = g_editor->host.selection.empty() ? 0 : 1;
        return g_editor->host.Answer(view, message, wParam, lParam);
    }
    return CallWindowProcW(g_editor->viewProc, view, message, wParam, lParam);
}

// ---- the command in the menu and on the toolbar --------------------------

std::wstring CommandName()
{
    wchar_t name[128] = L"";
    // An empty reply in the 128-character buffer falls back to "Send text".
    g_editor->host.plugInProc(g_editor->window.frame, PQ_NAME_W, 128, reinterpret_cast<LPARAM>(name));
    return name[0] ? name : L"Send text";
}

bool CommandEnabled()
{
    BOOL check = FALSE;
    // Only the result is used; the check flag that is filled in is ignored.
    return g_editor->host.queryStatus(g_editor->window.view, &check) != FALSE;
}

void AddMenu(HWND frame)
{
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, ID_EXIT, L"E&xit");
    HMENU tools = CreatePopupMenu();
    AppendMenuW(tools, MF_STRING, ID_RUN_COMMAND, CommandName().c_str());
    HMENU bar = CreateMenu();
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(tools), L"&Tools");
    SetMenu(frame, bar);
}

// The toolbar shows the plug-in's own button image, masked with its colour.
HWND AddToolbar(HWND frame)
{
    StandInHost& host = g_editor->host;
    const WPARAM flags = BMF_MASKED;
    // The masked bitmap's id and its mask colour are asked of the plug-in; an id of 0 falls back
    // to the host's own bitmap id.
    UINT id = static_cast<UINT>(host.plugInProc(frame, PQ_BITMAP_ID, flags, 0));
    COLORREF mask = static_cast<COLORREF>(host.plugInProc(frame, PQ_MASK_COLOR, flags, 0));
    if (id == 0)
        id = host.getBitmapId();

    HWND toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, NULL, WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS,
                                   0, 0, 0, 0, frame, NULL, GetModuleHandleW(NULL), NULL);
    SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // Images 16 pixels wide come from the plug-in's module, with the mask colour made transparent.
    HIMAGELIST images = ImageList_LoadImageW(host.plugin, MAKEINTRESOURCEW(id), TOOLBAR_IMAGE, 0, mask, IMAGE_BITMAP,
                                             LR_CREATEDIBSECTION);
    SendMessageW(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
    // Static so the tip string stays valid after this function returns.
    static std::wstring tip;
    tip = CommandName();
    TBBUTTON button = {};
    button.iBitmap = 0;
    button.idCommand = ID_RUN_COMMAND;
    button.fsState = TBSTATE_ENABLED;
    button.fsStyle = BTNS_BUTTON;
    button.iString = reinterpret_cast<INT_PTR>(tip.c_str());
    SendMessageW(toolbar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
    SendMessageW(toolbar, TB_AUTOSIZE, 0, 0);
    return toolbar;
}

void UpdateCommandState()
{
    // Runs at start-up and on every status tick, enabling or greying the button and the menu item
    // together.
    bool enabled = CommandEnabled();
    SendMessageW(g_editor->toolbar, TB_ENABLEBUTTON, ID_RUN_COMMAND, enabled);
    EnableMenuItem(GetMenu(g_editor->window.frame), ID_RUN_COMMAND, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

void LayOut(HWND frame)
{
    RECT client, bar;
    GetClientRect(frame, &client);
    // The toolbar is sized first so its height is current, and the view fills the client area
    // below it.
    SendMessageW(g_editor->toolbar, TB_AUTOSIZE, 0, 0);
    GetWindowRect(g_editor->toolbar, &bar);
    int top = bar.bottom - bar.top;
    MoveWindow(g_editor->window.view, 0, top, client.right, client.bottom - top, TRUE);
}

// ---- scripted runs: answer the dialog and the message boxes -------------

// Whether the dialog shows its list: its first refresh has ended (Refresh is
// off while the list fills and on again after). A refresh that ends between
// two ticks leaves items behind; one that does not end in time is pictured as
// it stands.
bool ListShown(HWND dialog, int tries)
{
    // Once Refresh has been seen disabled this stays set across ticks. Refresh enabled but never
    // seen off, with an empty list, is not yet shown; after it has been seen off and is on again,
    // the list counts as shown; at 300 tries the list counts as shown whatever its state.
    static bool refreshSeen = false;
    const bool refreshOn = IsWindowEnabled(GetDlgItem(dialog, IDC_REFRESH)) != FALSE;
    if (!refreshOn)
        refreshSeen = true;
    const bool listed = SendDlgItemMessageW(dialog, IDC_COMPUTER_LIST, LVM_GETITEMCOUNT, 0, 0) > 0;
    return (refreshOn && (refreshSeen || listed)) || tries >= PICTURE_TRIES;
}

void TakePicture(HWND dialog)
{
    // The dialog and its children are repainted now, so the picture shows the current list.
    RedrawWindow(dialog, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    if (SaveWindowPng(dialog, g_editor->screenshot.c_str()))
        Print(L"Saved a picture of the recipient dialog: " + g_editor->screenshot);
    else
        Print(L"Could not save a picture of the recipient dialog.");
}

// OK is pressed once the dialog has been pictured, where a picture is wanted:
// a press during the refresh would end the list's filling.
void CALLBACK PressOk(HWND dialog, UINT, UINT_PTR, DWORD)
{
    // Both persist across ticks and across dialogs. After 400 ticks the dialog is cancelled rather
    // than confirmed.
    static int tries = 0;
    static bool pictured = false;
    if (++tries > CONFIRM_TRIES) {
        KillTimer(dialog, CONFIRM_TIMER);
        EndDialog(dialog, IDCANCEL);
        return;
    }
    // Without --screenshot, OK is posted on the first tick.
    if (!pictured && !g_editor->screenshot.empty()) {
        if (!ListShown(dialog, tries))
            return;
        TakePicture(dialog);
        pictured = true;
    }
    // Posted rather than sent, so the click is handled after this timer callback has returned.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

bool IsRecipientDialog(HWND window)
{
    // The recipient dialog is the one with an IDC_NAMES control; every other dialog is taken as a
    // message box.
    return GetDlgItem(window, IDC_NAMES) != NULL;
}

LRESULT CALLBACK ScriptHook(int code, WPARAM wParam, LPARAM lParam)
{
    // Activation can come more than once for the same window; handled keeps the last dialog
    // answered, so it is not filled or dismissed twice.
    if (code == HCBT_ACTIVATE) {
        HWND window = reinterpret_cast<HWND>(wParam);
        wchar_t className[16] = L"";
        GetClassNameW(window, className, 16);
        static HWND handled = NULL;
        // "#32770" is the system class of dialog boxes and message boxes.
        if (lstrcmpW(className, L"#32770") == 0 && window != handled) {
            handled = window;
            if (IsRecipientDialog(window)) {
                // All computers is unchecked with a click, as a user would do it, so the dialog
                // reacts as it would to a real click.
                if (IsDlgButtonChecked(window, IDC_ALL_COMPUTERS) == BST_CHECKED)
                    SendDlgItemMessageW(window, IDC_ALL_COMPUTERS, BM_CLICK, 0, 0);
                SetDlgItemTextW(window, IDC_NAMES, g_editor->sendTo.c_str());
                Print(L"Recipients: " + g_editor->sendTo);
                // Give the dialog a moment to paint before it is pictured and confirmed.
                SetTimer(window, CONFIRM_TIMER, CONFIRM_PERIOD_MS, PressOk);
            } else {
                // In a scripted run any message box counts as an error; its text is printed and it
                // is dismissed with OK.
                g_editor->errorShown = true;
                Print(L"Message: " + WindowString(GetDlgItem(window, 0xFFFF)));
                PostMessageW(window, WM_COMMAND, IDOK, 0);
            }
        }
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}

void RunScript(HWND frame)
{
    // The CBT hook is local to this thread and installed only for the scripted command, so it
    // answers the dialogs that the command opens.
    g_editor->hook = SetWindowsHookExW(WH_CBT, ScriptHook, NULL, GetCurrentThreadId());
    Print(L"Selected: " + SelectedText(g_editor->window.view));
    if (!CommandEnabled()) {
        Print(L"The command is not enabled: nothing is selected.");
        g_editor->errorShown = true;
    } else {
        g_editor->host.onCommand(g_editor->window.view);
        Print(g_editor->errorShown ? L"The command reported an error." : L"The command finished.");
    }
    UnhookWindowsHookEx(g_editor->hook);
    // Closing the frame saves the settings and ends the loop; main then returns 1 if an error was
    // shown.
    PostMessageW(frame, WM_CLOSE, 0, 0);
}

// ---- the frame -------------------------------------------------------------

LRESULT CALLBACK FrameProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == ID_RUN_COMMAND) {
            // A disabled command is ignored even if its WM_COMMAND arrives.
            if (CommandEnabled())
                g_editor->host.onCommand(g_editor->window.view);
            return 0;
        }
        if (LOWORD(wParam) == ID_EXIT) {
            PostMessageW(frame, WM_CLOSE, 0, 0);
            return 0;
        }
        break;
    case WM_TIMER:
        if (wParam == STATUS_TIMER) {
            UpdateCommandState();
            return 0;
        }
        break;
    case WM_SIZE:
        LayOut(frame);
        return 0;
    case WM_RUN_SCRIPT:
        RunScript(frame);
        return 0;
    case WM_CLOSE:
        // The plug-in is told the frame is closing and ending before the settings are saved, so
        // anything it stores during those calls reaches the file.
        g_editor->host.CloseFrameEvent(g_editor->window);
        g_editor->host.End(g_editor->window);
        SaveSettings(g_editor->settingsFile, g_editor->host.settings);
        DestroyWindow(frame);
        return 0;
    case WM_DESTROY:
        // Ends main's message loop.
        PostQuitMessage(0);
        return 0;
    }
    return CallWindowProcW(g_editor->frameProc, frame, message, wParam, lParam);
}

bool ParseArguments(Editor* editor, std::wstring* text)
{
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i) {
        std::wstring arg = args[i];
        // Every option needs a value after it. An unknown option, or one with no value following,
        // prints the usage and main returns 2.
        bool hasValue = i + 1 < count;
        if (arg == L"--text" && hasValue) {
            *text = args[++i];
        } else if (arg == L"--send-to" && hasValue) {
            editor->sendTo = args[++i];
            editor->scripted = true;
        } else if (arg == L"--screenshot" && hasValue) {
            editor->screenshot = args[++i];
        } else {
            Print(L"usage: scrivlet-host [--text TEXT] [--send-to NAMES] [--screenshot FILE.png]");
            LocalFree(args);
            return false;
        }
    }
    LocalFree(args);
    return true;
}

} // namespace

int main()
{
    // Static, so g_editor stays valid for as long as any callback can run.
    static Editor editor;
    g_editor = &editor;
    std::wstring text;
    if (!ParseArguments(&editor, &text))
        return 2;

    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);

    const std::wstring folder = ProgramFolder();
    editor.settingsFile = folder + L"scrivlet-host.settings";
    // The settings file sits beside the program and is read into the host's map before the plug-in
    // is loaded; a missing file leaves the map empty.
    LoadSettings(editor.settingsFile, &editor.host.settings);
    if (!editor.host.LoadPlugin((folder + L"Scrivlet.dll").c_str())) {
        Print(L"Cannot load Scrivlet.dll from " + folder);
        return 1;
    }
    // A missing language DLL is reported but is not fatal.
    if (!editor.host.LoadResources((folder + L"ScrivletLang.dll").c_str()))
        Print(L"Cannot load ScrivletLang.dll: the plug-in will have no texts and no dialog.");

    editor.window = editor.host.CreateFrame();
    HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", text.c_str(),
                                WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_NOHIDESEL,
                                0, 0, 0, 0, editor.window.frame, NULL, GetModuleHandleW(NULL), NULL);
    editor.host.AdoptView(&editor.window, edit);
    // The view is handed to the host first, and then both procedures are replaced, their originals
    // kept for forwarding.
    editor.viewProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ViewProc)));
    editor.frameProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(editor.window.frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FrameProc)));
    SetWindowTextW(editor.window.frame, L"Scrivlet stand-in editor");
    // The whole text starts selected, so the command is enabled when --text is given.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SetFocus(edit);

    // The plug-in is started and told the frame is open before the menu and the toolbar ask it for
    // its name and its bitmap.
    editor.host.Start(editor.window);
    editor.host.OpenFrameEvent(editor.window);
    AddMenu(editor.window.frame);
    editor.toolbar = AddToolbar(editor.window.frame);
    LayOut(editor.window.frame);
    UpdateCommandState();
    SetTimer(editor.window.frame, STATUS_TIMER, STATUS_PERIOD_MS, NULL);
    if (editor.scripted)
        PostMessageW(editor.window.frame, WM_RUN_SCRIPT, 0, 0);

    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Exits 1 only in a scripted run that showed an error, and 0 otherwise.
    return editor.scripted && editor.errorShown ? 1 : 0;
}
