/*
 * Watches, through a CBT hook on this thread, each window as it is activated. It answers each
 * message box with boxAnswer and records it, and it lists other dialogs and hands them to
 * onDialog. The hook and the MessageBoxW replacement reach the driver through g_driver, so one
 * driver at a time is live. After WatchMessageBoxStyles, each patched MessageBoxW call queues its
 * owner and style, and the next message box activated takes the oldest entry.
 */
#include "modal_driver.h"

namespace {

// The static control that carries a message box's text.
const int MESSAGE_BOX_TEXT_ID = 0xFFFF;

ModalDriver* g_driver = NULL;
// Taken from the patch so RecordingMessageBoxW can still show the real box.
void* g_realMessageBoxW = NULL;

bool IsDialogClass(HWND window)
{
    wchar_t name[16] = L"";
    GetClassNameW(window, name, 16);
    return lstrcmpW(name, L"#32770") == 0;
}

// Stops the enumeration at the first child that is neither a button nor a static, and flags it
// through the bool passed as found.
BOOL CALLBACK FindOtherControl(HWND child, LPARAM found)
{
    wchar_t name[32] = L"";
    GetClassNameW(child, name, 32);
    if (lstrcmpiW(name, L"Button") != 0 && lstrcmpiW(name, L"Static") != 0) {
        *reinterpret_cast<bool*>(found) = true;
        return FALSE;
    }
    return TRUE;
}

// A message box has its text in a static control and nothing but buttons and
// statics; dialog labels may share that control id.
bool IsMessageBox(HWND window)
{
    if (!GetDlgItem(window, MESSAGE_BOX_TEXT_ID))
        return false;
    bool other = false;
    EnumChildWindows(window, FindOtherControl, reinterpret_cast<LPARAM>(&other));
    return !other;
}

} // namespace

std::wstring WindowText(HWND window)
{
    wchar_t text[4096] = L"";
    GetWindowTextW(window, text, 4096);
    return text;
}

std::wstring ItemText(HWND dialog, int id)
{
    return WindowText(GetDlgItem(dialog, id));
}

// The hook covers only the constructing thread, so dialogs of other threads are never seen.
ModalDriver::ModalDriver() : boxAnswer(IDOK), hook(NULL), messageBoxPatch(NULL)
{
    g_driver = this;
    hook = SetWindowsHookExW(WH_CBT, HookProc, NULL, GetCurrentThreadId());
}

ModalDriver::~ModalDriver()
{
    if (hook)
        UnhookWindowsHookEx(hook);
    delete messageBoxPatch;
    g_driver = NULL;
}

void ModalDriver::WatchMessageBoxStyles(HMODULE module)
{
    // Deleting the earlier patch first puts its module's import back before the new patch is made.
    delete messageBoxPatch;
    messageBoxPatch = new ScopedImportPatch(module, "user32.dll", "MessageBoxW",
                                            reinterpret_cast<void*>(RecordingMessageBoxW));
    g_realMessageBoxW = messageBoxPatch->Original();
}

int WINAPI ModalDriver::RecordingMessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    // The call is queued before the real box runs, because the box is activated, and reaches the
    // hook, while MessageBoxW is still running.
    if (g_driver)
        g_driver->pendingCalls.push_back(std::make_pair(owner, type));
    typedef int(WINAPI * MessageBoxProc)(HWND, LPCWSTR, LPCWSTR, UINT);
    return reinterpret_cast<MessageBoxProc>(g_realMessageBoxW)(owner, text, caption, type);
}

LRESULT CALLBACK ModalDriver::HookProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE && g_driver)
        g_driver->Activated(reinterpret_cast<HWND>(wParam));
    return CallNextHookEx(NULL, code, wParam, lParam);
}

void ModalDriver::Activated(HWND window)
{
    // seen keeps each dialog handled once, however often it is activated.
    if (!IsDialogClass(window) || !seen.insert(window).second)
        return;

    if (IsMessageBox(window)) {
        SeenBox box;
        box.owner = GetWindow(window, GW_OWNER);
        box.caption = WindowText(window);
        box.text = ItemText(window, MESSAGE_BOX_TEXT_ID);
        box.type = 0;
        // With no queued call, the owner from GetWindow stands and the style stays 0.
        if (!pendingCalls.empty()) {
            box.owner = pendingCalls.front().first;
            box.type = pendingCalls.front().second;
            pendingCalls.erase(pendingCalls.begin());
        }
        boxes.push_back(box);
        // Posted rather than sent, so the answer reaches the box through its own modal loop after
        // the hook returns.
        PostMessageW(window, WM_COMMAND, boxAnswer, 0);
        return;
    }

    dialogs.push_back(window);
    if (onDialog)
        onDialog(window);
}
