// Process-wide state of the module: its own handle, the resource module the
// host hands out, and the registry of frame objects, all behind one lock.
#pragma once

#include <windows.h>

class CMyFrame;

// Made as the module is loaded and taken down as it is unloaded (DllMain):
// every other function here runs between the two.
void InitModuleState(HINSTANCE instance);
void FreeModuleState();

void SetOwnModule(HINSTANCE instance);
HINSTANCE GetOwnModule();

// Keeps the module loaded until the process ends. Called before the module
// runs a message loop on the host's thread (the command, its dialog, a
// prompt): a message dispatched there may make the host end the plug-in and
// free the DLL, and the thread must still find the code it returns into.
void PinModule();

// Where strings and dialogs are loaded from: the host's resource module, or
// the module itself while there is none.
HINSTANCE GetResourceModule();

// Loads string `id` of `module` into `text` (capacity in characters, the
// terminator included; longer strings are cut). A missing string is empty.
// Returns the number of characters loaded.
int LoadResourceText(HINSTANCE module, UINT id, WCHAR* text, int capacity);
int LoadResourceText(HINSTANCE module, UINT id, char* text, int capacity);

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
