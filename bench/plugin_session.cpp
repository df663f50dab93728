#include "plugin_session.h"

#include <commctrl.h>
#include <string.h>

#include <map>

#include "process_counts.h"
#include "resource.h"

const wchar_t LOCAL_TEXT_SLOT[] = L"\\\\.\\mailslot\\scrivlet_text";

namespace {

const UINT_PTR DIALOG_TIMER = 0x5C2;
const DWORD TEXT_CODE_PAGE_UTF8 = 65001;
// The first 4 bytes of a text datagram hold a tick count and the next 4 a code page, both compared
// in IsTextMessage.
const size_t HEADER_BYTES = 8;
// Next refuses any queued message larger than this.
const DWORD LARGEST_DATAGRAM = 64 * 1024;

// The script of the run in progress and what the dialogs did.
const DialogScript* g_script = NULL;
// The tick each dialog opened at, for the timeout in TickDialog. Cleared at both the start and the
// end of each Run.
std::map<HWND, DWORD> g_openedAt;
bool g_abandoned = false;

void Press(HWND dialog)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(g_script->button, BN_CLICKED), 0);
}

// Ready once the list holds waitForItems items; a missing list counts as 0. When the script asks
// for it and nothing is selected, the first item is selected and focused before the button is
// pressed.
bool ListReady(HWND dialog)
{
    HWND list = GetDlgItem(dialog, IDC_COMPUTER_LIST);
    const int items = list ? static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) : 0;
    if (items < g_script->waitForItems)
        return false;
    if (g_script->selectFirstItem && items > 0
        && SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_SELECTED, 0)) < 0) {
        LVITEMW state = {};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    }
    return true;
}

// Presses the script's button on each tick once the script allows it, until
// the dialog is gone; a dialog that outlasts the bound is ended.
void CALLBACK TickDialog(HWND dialog, UINT, UINT_PTR, DWORD)
{
    if (!g_script)
        return;
    // Unsigned subtraction gives the right elapsed time even across a GetTickCount wraparound.
    if (GetTickCount() - g_openedAt[dialog] > DIALOG_BOUND_MS) {
        KillTimer(dialog, DIALOG_TIMER);
        g_abandoned = true;
        EndDialog(dialog, IDABORT);
        return;
    }
    if (g_script->onTick && !g_script->onTick(dialog))
        return;
    if (ListReady(dialog))
        Press(dialog);
}

void AnswerDialog(HWND dialog)
{
    if (!g_script)
        return;
    g_openedAt[dialog] = GetTickCount();
    if (!g_script->names.empty())
        SetDlgItemTextW(dialog, IDC_NAMES, g_script->names.c_str());
    if (g_script->pressAtOnce)
        Press(dialog);
    SetTimer(dialog, DIALOG_TIMER, DIALOG_TICK_MS, TickDialog);
}

} // namespace

DialogScript::DialogScript() : button(IDOK), pressAtOnce(false), waitForItems(0), selectFirstItem(false) {}

PluginSession::PluginSession() : frame(), ready(false)
{
    // Without a selection the command ends before its dialog.
    host.selection = L"Scrivlet";
    // The selection is set before loading, and ready is false if either the resources or the
    // plug-in failed.
    ready = host.LoadResources() && LoadAndStart();
}

PluginSession::~PluginSession()
{
    // End runs only after a successful start, with the frame it was started on.
    if (host.plugin && ready)
        host.End(frame);
}

bool PluginSession::LoadAndStart()
{
    if (!host.LoadPlugin())
        return false;
    frame = host.CreateFrame();
    host.Start(frame);
    host.OpenFrameEvent(frame);
    return true;
}

RunOutcome PluginSession::Run(const DialogScript& script)
{
    RunOutcome outcome;
    // g_script points at the caller's script only while the command runs. The callbacks return
    // early once it is null again.
    g_script = &script;
    g_openedAt.clear();
    g_abandoned = false;
    {
        ModalDriver driver;
        driver.onDialog = AnswerDialog;
        host.onCommand(frame.view);
        outcome.dialogs = driver.dialogs;
        outcome.boxes = driver.boxes;
    }
    outcome.abandoned = g_abandoned;
    g_script = NULL;
    g_openedAt.clear();
    return outcome;
}

LocalReceiver::LocalReceiver(const wchar_t* path_)
    : path(path_), slot(CreateMailslotW(path_, 0, 0, NULL))
{
}

LocalReceiver::~LocalReceiver()
{
    if (slot != INVALID_HANDLE_VALUE)
        CloseHandle(slot);
}

bool LocalReceiver::Next(std::string* datagram)
{
    DWORD size = 0;
    DWORD count = 0;
    // MAILSLOT_NO_MESSAGE means the slot is empty. Oversized messages are refused before a buffer
    // is made.
    if (!GetMailslotInfo(slot, NULL, &size, &count, NULL) || size == MAILSLOT_NO_MESSAGE || size > LARGEST_DATAGRAM)
        return false;
    datagram->assign(size, '\0');
    DWORD read = 0;
    if (!ReadFile(slot, &(*datagram)[0], size, &read, NULL))
        return false;
    datagram->resize(read);
    return true;
}

void LocalReceiver::DrainAll()
{
    std::string ignored;
    while (Next(&ignored)) {
    }
}

std::string ToUtf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], size, NULL, NULL);
    return utf8;
}

bool IsTextMessage(const std::string& datagram, const std::string& utf8, DWORD tickBefore, DWORD tickAfter)
{
    if (datagram.size() != utf8.size() + HEADER_BYTES)
        return false;
    DWORD tick = 0;
    DWORD codePage = 0;
    memcpy(&tick, datagram.data(), 4);
    memcpy(&codePage, datagram.data() + 4, 4);
    // The tick counts as within [tickBefore, tickAfter] even across a wrap. With tickBefore
    // 0xFFFFFFF0, tickAfter 0x10 and tick 0x5, the differences are 0x15 <= 0x20.
    return tick - tickBefore <= tickAfter - tickBefore && codePage == TEXT_CODE_PAGE_UTF8
        && datagram.compare(HEADER_BYTES, std::string::npos, utf8) == 0;
}

std::wstring ErrorText(DWORD code)
{
    wchar_t* text = NULL;
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, NULL,
                   code, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&text), 0, NULL);
    // Any failure to format the message falls back to "Error N".
    std::wstring copy = text ? text : L"";
    if (text)
        LocalFree(text);
    if (copy.empty())
        copy = L"Error " + std::to_wstring(code);
    return copy;
}

bool WaitDispatching(const std::function<bool()>& done, DWORD boundMs)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > boundMs)
            return false;
        // Wakes on any queued input or after 5 ms, then dispatches before testing done again.
        MsgWaitForMultipleObjects(0, NULL, FALSE, 5, QS_ALLINPUT);
        DispatchPending();
    }
    return true;
}

bool WaitForThreadCount(DWORD threads, DWORD boundMs)
{
    return WaitDispatching([threads] { return CountProcessThreads() <= threads; }, boundMs);
}

void DispatchPending()
{
    MSG message;
    while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}
