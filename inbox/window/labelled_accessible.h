// A control's accessible object named by the label just before it, as the
// system names an edit control. An accessibility layer that does not know a
// control's class names it by its contents instead (Wine's does so for a rich
// edit control), which for a box of received text is the text itself.
#pragma once

#include <windows.h>

// The answer to WM_GETOBJECT (`flags`, `objectId`) for `control`: its client
// object named by its label; 0 for other objects, or when the system's
// accessibility cannot be had, so that the control answers as it would.
LRESULT LabelledAccessibleObject(HWND control, WPARAM flags, LPARAM objectId);
