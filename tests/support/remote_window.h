// Reading and driving the windows of another process of the build, as a
// person would see and use them. Every call is bounded.
#pragma once

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <string>

// Cross-process sends give up after this long.
const DWORD REMOTE_SEND_BOUND_MS = 30000;

// Polls `condition` until it holds or `boundMs` has passed; true when it held.
bool WaitUntil(const std::function<bool()>& condition, DWORD boundMs = 60000);

// A window's text through WM_GETTEXT (a control's contents, too).
std::wstring RemoteText(HWND window);

// The number of items of a list view and the text of one item's column;
// the text is read through memory lent in the list view's process.
int RemoteItemCount(HWND list);
std::wstring RemoteItemText(HWND list, int item, int column);
// The index of one item's icon in the list's small image list, or -1.
int RemoteItemImage(HWND list, int item);
// Selects one item (and focuses it), as a click would.
bool RemoteSelectItem(HWND list, int item);

// Sends `message` to a window of another process with lParam pointing at a
// copy of `data` lent there, for messages whose pointers the system does not
// carry across (a rich edit control's), then reads the copy back into `data`.
// False when the window did not answer.
bool RemoteExchange(HWND window, UINT message, WPARAM wParam, void* data, SIZE_T size, LRESULT* result);

// Presses keys as a person would, to the window in front: each of `keys`
// down in order, then up in reverse.
bool PressKeys(std::initializer_list<WORD> keys);

// A message box of another process with this caption, or NULL.
HWND FindMessageBox(const wchar_t* caption);
std::wstring MessageBoxText(HWND box);
// A dialog window (a message box among them) of the process that owns
// `window`, or NULL when it shows none.
HWND FindDialogOfProcess(HWND window);

// The clipboard's text, empty when it holds none.
std::wstring ClipboardText();
bool EmptyTheClipboard();
