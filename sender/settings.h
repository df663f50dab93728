// The recipient choice, remembered in the host's settings store under the
// plug-in's configuration name (the base name of its file).
#pragma once

#include <windows.h>

class CMyFrame;

// The file name of the plug-in without directory, cut at the first dot.
// `out` holds MAX_MESSAGE_TEXT units.
bool GetConfigName(WCHAR* out);

// Send one SettingRecord to the frame window; the host's answer, 0 for success.
// `size` points to the buffer's byte count, which the host may update.
LRESULT ReadSetting(HWND frame, DWORD key, LPCWSTR config, LPCWSTR valueName, DWORD type, void* data,
                    DWORD* size);
LRESULT WriteSetting(HWND frame, LPCWSTR config, LPCWSTR valueName, DWORD type, const void* data, DWORD size);

void ReadComputerNames(CMyFrame* frame);
BYTE ReadSendToAll(CMyFrame* frame);
void WriteComputerNames(CMyFrame* frame);
void WriteSendToAll(CMyFrame* frame);
