// The host editor's side of the plug-in interface: the messages the module sends
// to the host's frame and view windows, the event bits of OnEvents and the
// record that carries a setting. Every message is sent with SendMessageW.
#pragma once

#include <windows.h>
#include <stddef.h>

// Messages to the host.
const UINT HM_GET_VERSION = 0x828;          // view or frame: the host's version
const UINT HM_GET_SEL_TYPE = 0x82D;         // view: low four bits set when text is selected
const UINT HM_GET_SEL_TEXT = 0x82E;         // view: wParam capacity in UTF-16 units (or 0), lParam buffer
const UINT HM_GET_RESOURCE_MODULE = 0x83A;  // frame: module for strings and dialogs, 0 for none
const UINT HM_WRITE_SETTING = 0x855;        // frame: lParam a SettingRecord
const UINT HM_READ_SETTING = 0x856;         // frame: lParam a SettingRecord; 0 when found

const WPARAM RESOURCE_MODULE_REQUEST = 328; // wParam of HM_GET_RESOURCE_MODULE

// Host versions the module distinguishes.
const DWORD HOST_VERSION_FRAME_EVENTS = 5000;  // from here on the host sends EV_FRAME_OPENED itself
const DWORD HOST_VERSION_SEND_COMMAND = 11112; // the command needs at least this host

// Event bits of OnEvents.
const UINT EV_PLUGIN_START = 0x400;
const UINT EV_PLUGIN_END = 0x800;
const UINT EV_FRAME_OPENED = 0x10000;
const UINT EV_FRAME_CLOSED = 0x20000;
const UINT EV_REFRESH_RESOURCES = 0x10000000;

// The key under which the host keeps every setting of a plug-in.
const DWORD SETTINGS_ROOT = 0x7FFFFF30;

// A setting to read or write: eight 32-bit fields in the 32-bit plug-in (in a
// 64-bit build the address fields grow to 64 bits).
struct SettingRecord {
    DWORD size;         // sizeof(SettingRecord)
    DWORD key;          // SETTINGS_ROOT
    LPCWSTR config;     // configuration name
    LPCWSTR valueName;  // value name
    DWORD type;         // REG_SZ or REG_DWORD
    void* data;         // the value's bytes
    DWORD_PTR count;    // write: byte count; read: address of a DWORD holding the buffer size
    DWORD reserved;     // 0
};

#if !defined(_WIN64)
static_assert(sizeof(SettingRecord) == 32, "SettingRecord is eight 32-bit fields");
static_assert(offsetof(SettingRecord, size) == 0, "SettingRecord layout");
static_assert(offsetof(SettingRecord, key) == 4, "SettingRecord layout");
static_assert(offsetof(SettingRecord, config) == 8, "SettingRecord layout");
static_assert(offsetof(SettingRecord, valueName) == 12, "SettingRecord layout");
static_assert(offsetof(SettingRecord, type) == 16, "SettingRecord layout");
static_assert(offsetof(SettingRecord, data) == 20, "SettingRecord layout");
static_assert(offsetof(SettingRecord, count) == 24, "SettingRecord layout");
static_assert(offsetof(SettingRecord, reserved) == 28, "SettingRecord layout");
#endif

// Exports the host calls (Windows API calling convention, undecorated names).
extern "C" {
void WINAPI OnEvents(HWND view, UINT event, LPARAM lParam);
void WINAPI OnCommand(HWND view);
BOOL WINAPI QueryStatus(HWND view, BOOL* menuCheck);
LRESULT WINAPI PlugInProc(HWND hwnd, UINT code, WPARAM wParam, LPARAM lParam);
UINT WINAPI GetMenuTextID();
UINT WINAPI GetStatusMessageID();
UINT WINAPI GetBitmapID();
}

// Codes of PlugInProc.
const UINT PQ_NAME_A = 0x902;
const UINT PQ_NAME_W = 0x903;
const UINT PQ_NAME_W2 = 0x90D;
const UINT PQ_NAME_W3 = 0x90E;
const UINT PQ_INFO_A = 0x904;
const UINT PQ_INFO_W = 0x905;
const UINT PQ_HAS_PROMPT = 0x906;
const UINT PQ_PROMPT = 0x907;
const UINT PQ_BITMAP_ID = 0x908;
const UINT PQ_MASK_COLOR = 0x909;
const UINT PQ_NUMBER = 0x90A;

// Flags of PQ_BITMAP_ID and PQ_MASK_COLOR.
const WPARAM BMF_LARGE = 0x1;
const WPARAM BMF_MASK_QUERY = 0x10;
const WPARAM BMF_MASKED = 0x20;
const WPARAM BMF_VARIANT_GREY = 0x100;
const WPARAM BMF_VARIANT_B = 0x200;
