// Process-wide state of the module: its own handle, the resource module the
// host hands out, and the registry of frame objects, all behind one lock.
#pragma once

#include <windows.h>

class CMyFrame;

void SetOwnModule(HINSTANCE instance);
HINSTANCE GetOwnModule();

// Where strings and dialogs are loaded from: the host's resource module, or
// the module itself while there is none.
HINSTANCE GetResourceModule();

// The frame object of the frame window that owns `any` (a view, a dialog...),
// or NULL.
CMyFrame* FindFrame(HWND any);

// Whether the host has started the plug-in and not ended it.
bool RegistryPresent();

// Host events, each for the frame window `frame`.
void StartPlugin(HWND view, HWND frame);
void OpenFrame(HWND frame);
void CloseFrame(HWND frame);
void EndPlugin();
void RefreshFrame(HWND frame, UINT event);
