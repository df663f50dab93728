/*
 * Keeps the recipient choice, the typed computer names and the send-to-all flag, in the host's
 * settings store. Each read or write sends the frame window one SettingRecord and takes its
 * answer, 0 on success. Every value is filed under a configuration name derived from the module's
 * own file name, which each public function recomputes first. If that fails, reads give no names
 * or 0, and writes do nothing.
 */
#include "settings.h"

#include <strsafe.h>

#include "buffer_limits.h"
#include "frame.h"
#include "host_api.h"
#include "module_state.h"

namespace {

const WCHAR VALUE_COMPUTER_NAME[] = L"ComputerName";
const WCHAR VALUE_SEND_TO_ALL[] = L"SendToAll";

// SendMessageW returns only after the frame window has handled the message, so the record can live
// on this stack frame and be passed by address in lParam. `count` holds a byte count for writes
// and a pointer to one for reads.
LRESULT SendRecord(HWND frame, UINT message, DWORD key, LPCWSTR config, LPCWSTR valueName, DWORD type, void* data,
                   DWORD_PTR count)
{
    SettingRecord record = {};
    record.size = sizeof record;
    record.key = key;
    record.config = config;
    record.valueName = valueName;
    record.type = type;
    record.data = data;
    record.count = count;
    return SendMessageW(frame, message, 0, reinterpret_cast<LPARAM>(&record));
}

} // namespace

bool GetConfigName(WCHAR* out)
{
    WCHAR moduleName[MAX_MESSAGE_TEXT];
    DWORD length = GetModuleFileNameW(GetOwnModule(), moduleName, MAX_MESSAGE_TEXT);
    if (length == 0)
        return false;
    // A truncated name makes the call return the buffer size; clamping keeps the terminator
    // written below inside the buffer.
    if (length >= static_cast<DWORD>(MAX_MESSAGE_TEXT))
        length = MAX_MESSAGE_TEXT - 1;
    moduleName[length] = L'\0';

    // The full path tells where the file part begins; without it, the file
    // part is what follows the last separator of the module's own name.
    WCHAR fullPath[MAX_MESSAGE_TEXT];
    WCHAR* filePart = NULL;
    DWORD expanded = GetFullPathNameW(moduleName, MAX_MESSAGE_TEXT, fullPath, &filePart);
    if (expanded == 0 || expanded >= static_cast<DWORD>(MAX_MESSAGE_TEXT) || !filePart) {
        filePart = moduleName;
        for (WCHAR* p = moduleName; *p; ++p)
            if (*p == L'\\' || *p == L'/')
                filePart = p + 1;
    }

    // Cuts at the first dot of the file part, so Foo.Bar.dll gives Foo.
    for (WCHAR* p = filePart; *p; ++p) {
        if (*p == L'.') {
            *p = L'\0';
            break;
        }
    }
    return SUCCEEDED(StringCchCopyW(out, MAX_MESSAGE_TEXT, filePart));
}

LRESULT ReadSetting(HWND frame, DWORD key, LPCWSTR config, LPCWSTR valueName, DWORD type, void* data,
                    DWORD* size)
{
    return SendRecord(frame, HM_READ_SETTING, key, config, valueName, type, data, reinterpret_cast<DWORD_PTR>(size));
}

LRESULT WriteSetting(HWND frame, LPCWSTR config, LPCWSTR valueName, DWORD type, const void* data, DWORD size)
{
    return SendRecord(frame, HM_WRITE_SETTING, SETTINGS_ROOT, config, valueName, type, const_cast<void*>(data), size);
}

void ReadComputerNames(CMyFrame* frame)
{
    WCHAR config[MAX_MESSAGE_TEXT];
    DWORD size = sizeof frame->names;
    // A shorter answer without its terminator must not run on into the
    // names of an earlier run.
    ZeroMemory(frame->names, sizeof frame->names);
    if (!GetConfigName(config)
        || ReadSetting(frame->frameWindow, SETTINGS_ROOT, config, VALUE_COMPUTER_NAME, REG_SZ, frame->names, &size)
               != 0) {
        frame->names[0] = L'\0';
        return;
    }
    // A value that fills the whole buffer may lack its terminator.
    frame->names[MAX_NAMES - 1] = L'\0';
}

BYTE ReadSendToAll(CMyFrame* frame)
{
    WCHAR config[MAX_MESSAGE_TEXT];
    DWORD value = 0;
    DWORD size = sizeof value;
    if (!GetConfigName(config)
        || ReadSetting(frame->frameWindow, SETTINGS_ROOT, config, VALUE_SEND_TO_ALL, REG_DWORD, &value, &size) != 0)
        return 0;
    // Any nonzero stored value reads as 1.
    return value != 0;
}

void WriteComputerNames(CMyFrame* frame)
{
    WCHAR config[MAX_MESSAGE_TEXT];
    if (!GetConfigName(config))
        return;
    // The byte count includes the terminator: "PC1 PC2" is 7 units plus 1, times 2 bytes, so 16.
    DWORD bytes = static_cast<DWORD>((lstrlenW(frame->names) + 1) * sizeof(WCHAR));
    WriteSetting(frame->frameWindow, config, VALUE_COMPUTER_NAME, REG_SZ, frame->names, bytes);
}

void WriteSendToAll(CMyFrame* frame)
{
    WCHAR config[MAX_MESSAGE_TEXT];
    if (!GetConfigName(config))
        return;
    DWORD value = frame->sendAll ? 1 : 0;
    WriteSetting(frame->frameWindow, config, VALUE_SEND_TO_ALL, REG_DWORD, &value, sizeof value);
}
