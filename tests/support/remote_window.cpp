/*
 * Reads and drives windows of another process. Every message goes through SendBounded, which gives
 * up after REMOTE_SEND_BOUND_MS or on a hung window. When a message's parameter is a pointer,
 * RemoteBuffer lends memory in the target process. The request is written there and the message is
 * sent with that address. The reply is read back, and the memory is freed when the buffer leaves
 * scope. Polling, key presses, dialog lookup and clipboard helpers sit alongside.
 */
#include "remote_window.h"

#include <commctrl.h>

#include <vector>

namespace {

const DWORD POLL_MS = 20;
const int REMOTE_TEXT_CAPACITY = 4096;
const int MESSAGE_BOX_TEXT = 0xFFFF; // the static control of a message box

// Carries the process id into EnumWindows and the first matching dialog back out.
struct DialogSearch {
    DWORD process;
    HWND found;
};

// Returning FALSE stops the enumeration at the first top-level dialog-class window owned by that
// process.
BOOL CALLBACK CheckForDialog(HWND window, LPARAM search)
{
    DialogSearch* looking = reinterpret_cast<DialogSearch*>(search);
    wchar_t name[16] = L"";
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != looking->process || !GetClassNameW(window, name, 16) || std::wstring(name) != L"#32770")
        return TRUE;
    looking->found = window;
    return FALSE;
}

// Memory lent in another process for the length of one exchange.
class RemoteBuffer {
public:
    // Opens the process with just the rights to allocate, read and write its memory. If the open
    // or the allocation fails, Ready is false, and the destructor releases only what was obtained.
    RemoteBuffer(HWND owner, SIZE_T size_) : process(NULL), address(NULL), size(size_)
    {
        DWORD id = 0;
        GetWindowThreadProcessId(owner, &id);
        process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, id);
        if (process)
            address = static_cast<BYTE*>(VirtualAllocEx(process, NULL, size, MEM_COMMIT, PAGE_READWRITE));
    }
    ~RemoteBuffer()
    {
        if (address)
            VirtualFreeEx(process, address, 0, MEM_RELEASE);
        if (process)
            CloseHandle(process);
    }
    bool Ready() const { return address != NULL; }
    BYTE* At(SIZE_T offset) const { return address + offset; }
    bool Write(SIZE_T offset, const void* data, SIZE_T count) const
    {
        // Offset and count are checked against the allocated size, so with size 16, offset 8 and
        // count 8 pass but count 9 is refused.
        return offset + count <= size && WriteProcessMemory(process, address + offset, data, count, NULL);
    }
    bool Read(SIZE_T offset, void* data, SIZE_T count) const
    {
        return offset + count <= size && ReadProcessMemory(process, address + offset, data, count, NULL);
    }

private:
    HANDLE process;
    BYTE* address;
    SIZE_T size;
    RemoteBuffer(const RemoteBuffer&);
    RemoteBuffer& operator=(const RemoteBuffer&);
};

// Whether the window answered comes from SendMessageTimeoutW's own return. result stays 0 when it
// did not, and callers read that as no text.
LRESULT SendBounded(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* answered = NULL)
{
    DWORD_PTR result = 0;
    const LRESULT ok = SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, REMOTE_SEND_BOUND_MS,
                                           &result);
    if (answered)
        *answered = ok != 0;
    return static_cast<LRESULT>(result);
}

} // namespace

bool WaitUntil(const std::function<bool()>& condition, DWORD boundMs)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (condition())
            return true;
        if (GetTickCount64() - start >= boundMs)
            return false;
        Sleep(POLL_MS);
    }
}

std::wstring RemoteText(HWND window)
{
    // The system carries WM_GETTEXT's buffer across processes, so a local buffer serves. Any
    // length outside 1 to 4095 gives empty text.
    std::wstring text(REMOTE_TEXT_CAPACITY, L'\0');
    const LRESULT length = SendBounded(window, WM_GETTEXT, REMOTE_TEXT_CAPACITY, reinterpret_cast<LPARAM>(&text[0]));
    text.resize(length > 0 && length < REMOTE_TEXT_CAPACITY ? static_cast<size_t>(length) : 0);
    return text;
}

int RemoteItemCount(HWND list)
{
    bool answered = false;
    const LRESULT count = SendBounded(list, LVM_GETITEMCOUNT, 0, 0, &answered);
    // -1 tells a list that did not answer apart from an empty one.
    return answered ? static_cast<int>(count) : -1;
}

std::wstring RemoteItemText(HWND list, int item, int column)
{
    // The buffer holds the LVITEMW and then the text space. pszText points at that space inside
    // the other process, so the list view writes the text where Read can fetch it.
    const SIZE_T textOffset = sizeof(LVITEMW);
    RemoteBuffer buffer(list, textOffset + REMOTE_TEXT_CAPACITY * sizeof(wchar_t));
    if (!buffer.Ready())
        return L"<no remote memory>";
    LVITEMW request = {};
    request.mask = LVIF_TEXT;
    request.iItem = item;
    request.iSubItem = column;
    request.pszText = reinterpret_cast<wchar_t*>(buffer.At(textOffset));
    request.cchTextMax = REMOTE_TEXT_CAPACITY;
    const wchar_t nothing = 0;
    // A zero first character leaves the text empty if the list writes nothing.
    if (!buffer.Write(0, &request, sizeof request) || !buffer.Write(textOffset, &nothing, sizeof nothing))
        return L"<remote write failed>";
    const LRESULT length = SendBounded(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item),
                                       reinterpret_cast<LPARAM>(buffer.At(0)));
    std::wstring text(REMOTE_TEXT_CAPACITY, L'\0');
    if (!buffer.Read(textOffset, &text[0], REMOTE_TEXT_CAPACITY * sizeof(wchar_t)))
        return L"<remote read failed>";
    text.resize(length > 0 && length < REMOTE_TEXT_CAPACITY ? static_cast<size_t>(length) : 0);
    return text;
}

int RemoteItemImage(HWND list, int item)
{
    LVITEMW request = {};
    request.mask = LVIF_IMAGE;
    request.iItem = item;
    request.iImage = -1;
    LRESULT got = FALSE;
    // RemoteExchange lets the list fill iImage in the lent copy and reads it back into request. A
    // FALSE reply also gives -1.
    if (!RemoteExchange(list, LVM_GETITEMW, 0, &request, sizeof request, &got) || !got)
        return -1;
    return request.iImage;
}

bool RemoteSelectItem(HWND list, int item)
{
    // LVM_SETITEMSTATE uses only stateMask and state, so the rest stays zero.
    RemoteBuffer buffer(list, sizeof(LVITEMW));
    LVITEMW state = {};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    if (!buffer.Ready() || !buffer.Write(0, &state, sizeof state))
        return false;
    bool answered = false;
    const LRESULT ok = SendBounded(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item),
                                   reinterpret_cast<LPARAM>(buffer.At(0)), &answered);
    // True only when the list answered and reported success.
    return answered && ok != 0;
}

bool RemoteExchange(HWND window, UINT message, WPARAM wParam, void* data, SIZE_T size, LRESULT* result)
{
    RemoteBuffer buffer(window, size);
    if (!buffer.Ready() || !buffer.Write(0, data, size))
        return false;
    bool answered = false;
    *result = SendBounded(window, message, wParam, reinterpret_cast<LPARAM>(buffer.At(0)), &answered);
    // data is overwritten only after the window answered.
    return answered && buffer.Read(0, data, size);
}

// All key-downs are followed by all key-ups in one SendInput call, so for Ctrl and C the order is
// Ctrl down, C down, C up, Ctrl up.
bool PressKeys(std::initializer_list<WORD> keys)
{
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
        INPUT down = {};
        down.type = INPUT_KEYBOARD;
        down.ki.wVk = key;
        inputs.push_back(down);
    }
    // Walks backward from the end, so the keys are released in reverse order.
    for (auto key = keys.end(); key != keys.begin();) {
        INPUT up = {};
        up.type = INPUT_KEYBOARD;
        up.ki.wVk = *--key;
        up.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(up);
    }
    // True only when every event was inserted.
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

HWND FindMessageBox(const wchar_t* caption)
{
    // Matches the dialog class and exact caption in any process, returning the first window found.
    return FindWindowW(L"#32770", caption);
}

HWND FindDialogOfProcess(HWND window)
{
    // A window whose process is unknown leaves found NULL without enumerating.
    DialogSearch search = {0, NULL};
    GetWindowThreadProcessId(window, &search.process);
    if (search.process != 0)
        EnumWindows(CheckForDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring MessageBoxText(HWND box)
{
    HWND text = GetDlgItem(box, MESSAGE_BOX_TEXT);
    // The text control lives in the other process, so it is read through WM_GETTEXT.
    return text ? RemoteText(text) : std::wstring();
}

std::wstring ClipboardText()
{
    std::wstring text;
    // Opening with NULL ties the clipboard to no window. If another program holds it open, the
    // result is empty.
    if (!OpenClipboard(NULL))
        return text;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const wchar_t* locked = data ? static_cast<const wchar_t*>(GlobalLock(data)) : NULL;
    if (locked) {
        // The text is copied before unlocking, because the locked pointer is only valid until
        // GlobalUnlock.
        text = locked;
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

bool EmptyTheClipboard()
{
    if (!OpenClipboard(NULL))
        return false;
    // The clipboard is closed whether or not emptying succeeded.
    const bool emptied = EmptyClipboard() != FALSE;
    CloseClipboard();
    return emptied;
}
