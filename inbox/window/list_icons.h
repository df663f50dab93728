// The small icons beside the list's items: a text received, a reply sent
// from here; and in the From column, its sender's state. Made for the
// window's scale, again whenever it changes.
#pragma once

#include <windows.h>
#include <commctrl.h>

// Their places in the image list.
const int LIST_ICON_RECEIVED = 0;
const int LIST_ICON_REPLY = 1;
const int LIST_ICON_VERIFIED = 2;
const int LIST_ICON_NEW_SENDER = 3;
const int LIST_ICON_KEY_CHANGED = 4;
const int LIST_ICON_UNSIGNED = 5;

// An image list of the icons at `dpi`, or NULL when it cannot be made.
HIMAGELIST MakeListIcons(HINSTANCE instance, UINT dpi);
