/*
 * Both window classes share one window procedure. On WM_NCCREATE it stores the StandInHost passed
 * as the creation parameter, and afterwards it hands every message that IsHostMessage accepts to
 * Answer. Answer logs each message it is given, together with its answer, and routes selection and
 * settings questions to private handlers. The settings map is keyed by configuration and value
 * name and is shared by the plug-in's read and write messages and by the Store and Find helpers.
 * The lifecycle calls go through onEvents, so LoadPlugin must have succeeded before any of them.
 */
#include "standin_host.h"

#include <string.h>

namespace {

const wchar_t FRAME_CLASS[] = L"ScrivletStandInFrame";
const wchar_t VIEW_CLASS[] = L"ScrivletStandInView";

// Returns null until WM_NCCREATE has stored the host, so any message sent before that goes
// straight to DefWindowProcW.
StandInHost* HostOf(HWND window)
{
    return reinterpret_cast<StandInHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        CREATESTRUCTW* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    StandInHost* host = HostOf(window);
    if (host && StandInHost::IsHostMessage(message))
        return host->Answer(window, message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterClasses()
{
    // This flag is process-wide, so only the first StandInHost registers the classes. The two
    // classes differ only in their names.
    static bool registered = false;
    if (registered)
        return;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = HostWindowProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.hCursor = LoadCursor(NULL, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = FRAME_CLASS;
    RegisterClassW(&wc);
    wc.lpszClassName = VIEW_CLASS;
    RegisterClassW(&wc);
    registered = true;
}

// The cast through void* converts the FARPROC into the typed pointer. A missing export leaves
// *proc null and makes this return false.
template <class Proc>
bool FindExport(HMODULE module, const char* name, Proc* proc)
{
    *proc = reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *proc != NULL;
}

std::vector<BYTE> CopyBytes(const void* data, size_t count)
{
    const BYTE* bytes = static_cast<const BYTE*>(data);
    // A null pointer gives an empty vector, whatever the count.
    return data ? std::vector<BYTE>(bytes, bytes + count) : std::vector<BYTE>();
}

} // namespace

// A value of -1 means no override. The version and the selection type are what the host answers
// until a test changes them.
StandInHost::StandInHost()
    : version(HOST_VERSION_SEND_COMMAND),
      selectionType(1),
      selectionSizeOverride(-1),
      selectionUnterminated(false),
      resourceModuleAnswer(NULL),
      readAnswerOverride(-1),
      plugin(NULL),
      resources(NULL),
      onEvents(NULL),
      onCommand(NULL),
      queryStatus(NULL),
      plugInProc(NULL),
      getMenuTextId(NULL),
      getStatusMessageId(NULL),
      getBitmapId(NULL)
{
    RegisterClasses();
}

StandInHost::~StandInHost()
{
    // frames keeps every frame ever created, so IsWindow skips any that a test has already
    // destroyed; child views are destroyed along with their frame.
    for (size_t i = 0; i < frames.size(); ++i)
        if (IsWindow(frames[i]))
            DestroyWindow(frames[i]);
    UnloadPlugin();
    if (resources)
        FreeLibrary(resources);
}

bool StandInHost::LoadPlugin(const wchar_t* path)
{
    plugin = LoadLibraryW(path);
    if (!plugin)
        return false;
    // The && chain stops at the first missing export, which leaves the later pointers null. The
    // library stays loaded even when this returns false.
    return FindExport(plugin, "OnEvents", &onEvents) && FindExport(plugin, "OnCommand", &onCommand)
        && FindExport(plugin, "QueryStatus", &queryStatus) && FindExport(plugin, "PlugInProc", &plugInProc)
        && FindExport(plugin, "GetMenuTextID", &getMenuTextId)
        && FindExport(plugin, "GetStatusMessageID", &getStatusMessageId)
        && FindExport(plugin, "GetBitmapID", &getBitmapId);
}

void StandInHost::UnloadPlugin()
{
    if (plugin)
        FreeLibrary(plugin);
    // Cleared so that a second call, or the destructor running after an explicit unload, does
    // nothing.
    plugin = NULL;
}

bool StandInHost::LoadResources(const wchar_t* path)
{
    // With flags of 0 the module loads as it would with LoadLibraryW. On failure the answer handed
    // to the plug-in becomes NULL as well.
    resources = LoadLibraryExW(path, NULL, 0);
    resourceModuleAnswer = resources;
    return resources != NULL;
}

HostFrame StandInHost::CreateFrame()
{
    HostFrame made;
    HINSTANCE instance = GetModuleHandleW(NULL);
    // this is passed as the creation parameter of both windows, so WM_NCCREATE ties each of them
    // to this host. Only the frame is recorded; its view is a child and is destroyed with it.
    made.frame = CreateWindowExW(0, FRAME_CLASS, L"Stand-in editor", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 100, 80, 640, 480, NULL, NULL, instance, this);
    made.view = CreateWindowExW(0, VIEW_CLASS, L"", WS_CHILD | WS_VISIBLE, 0, 0, 600, 400, made.frame, NULL,
                                instance, this);
    frames.push_back(made.frame);
    return made;
}

void StandInHost::AdoptView(HostFrame* frame, HWND view)
{
    // Adopting the current view again changes nothing. Otherwise the old view is destroyed and the
    // frame's handle is switched to the new one.
    if (frame->view && frame->view != view)
        DestroyWindow(frame->view);
    frame->view = view;
}

void StandInHost::DestroyFrame(const HostFrame& frame)
{
    // The frame stays in frames; the destructor's IsWindow check passes over it later.
    if (IsWindow(frame.frame))
        DestroyWindow(frame.frame);
}

void StandInHost::Start(const HostFrame& first)
{
    // onEvents stays null until LoadPlugin has found it, so these lifecycle calls require a loaded
    // plug-in.
    onEvents(first.view, EV_PLUGIN_START, 0);
}

void StandInHost::OpenFrameEvent(const HostFrame& frame)
{
    onEvents(frame.view, EV_FRAME_OPENED, 0);
}

void StandInHost::CloseFrameEvent(const HostFrame& frame)
{
    onEvents(frame.view, EV_FRAME_CLOSED, 0);
}

void StandInHost::End(const HostFrame& any)
{
    onEvents(any.view, EV_PLUGIN_END, 0);
}

void StandInHost::StoreString(const std::wstring& config, const std::wstring& name, const std::wstring& value)
{
    StoredSetting stored;
    stored.type = REG_SZ;
    // The terminator is stored along with the text, so "ab" takes 6 bytes.
    stored.bytes = CopyBytes(value.c_str(), (value.size() + 1) * sizeof(wchar_t));
    // Replaces any earlier value stored under the same pair, whatever its type.
    settings[SettingKey(config, name)] = stored;
}

void StandInHost::StoreDword(const std::wstring& config, const std::wstring& name, DWORD value)
{
    StoredSetting stored;
    stored.type = REG_DWORD;
    stored.bytes = CopyBytes(&value, sizeof value);
    settings[SettingKey(config, name)] = stored;
}

bool StandInHost::FindString(const std::wstring& config, const std::wstring& name, std::wstring* value) const
{
    std::map<SettingKey, StoredSetting>::const_iterator it = settings.find(SettingKey(config, name));
    if (it == settings.end() || it->second.type != REG_SZ)
        return false;
    const std::vector<BYTE>& bytes = it->second.bytes;
    // An odd byte count loses its last byte in the division. Trailing NULs, including the stored
    // terminator, are then trimmed, so "ab" stored as 6 bytes comes back as "ab".
    value->assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    while (!value->empty() && (*value)[value->size() - 1] == L'\0')
        value->erase(value->size() - 1);
    return true;
}

bool StandInHost::FindDword(const std::wstring& config, const std::wstring& name, DWORD* value) const
{
    std::map<SettingKey, StoredSetting>::const_iterator it = settings.find(SettingKey(config, name));
    // Only a REG_DWORD value of exactly four bytes counts as found.
    if (it == settings.end() || it->second.type != REG_DWORD || it->second.bytes.size() != sizeof(DWORD))
        return false;
    memcpy(value, it->second.bytes.data(), sizeof(DWORD));
    return true;
}

size_t StandInHost::Count(UINT message) const
{
    return Messages(message).size();
}

std::vector<HostMessage> StandInHost::Messages(UINT message) const
{
    std::vector<HostMessage> found;
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].message == message)
            found.push_back(log[i]);
    return found;
}

bool StandInHost::IsHostMessage(UINT message)
{
    switch (message) {
    case HM_GET_VERSION:
    case HM_GET_SEL_TYPE:
    case HM_GET_SEL_TEXT:
    case HM_GET_RESOURCE_MODULE:
    case HM_WRITE_SETTING:
    case HM_READ_SETTING:
        return true;
    default:
        return false;
    }
}

LRESULT StandInHost::Answer(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The entry is filled before the switch so the settings handlers can add their record, and it
    // is logged afterwards so a read's data is included. Every message passed here is logged, and
    // a message the switch does not handle answers 0.
    HostMessage entry = {};
    entry.window = window;
    entry.message = message;
    entry.wParam = wParam;
    entry.lParam = lParam;

    LRESULT answer = 0;
    switch (message) {
    case HM_GET_VERSION:
        answer = static_cast<LRESULT>(version);
        break;
    case HM_GET_SEL_TYPE:
        answer = selectionType;
        break;
    case HM_GET_SEL_TEXT:
        answer = AnswerSelection(wParam, lParam);
        break;
    case HM_GET_RESOURCE_MODULE:
        answer = reinterpret_cast<LRESULT>(resourceModuleAnswer);
        break;
    case HM_READ_SETTING:
        answer = ReadSetting(reinterpret_cast<SettingRecord*>(lParam), &entry);
        break;
    case HM_WRITE_SETTING:
        WriteSetting(reinterpret_cast<const SettingRecord*>(lParam), &entry);
        break;
    }
    entry.answer = answer;
    log.push_back(entry);
    return answer;
}

LRESULT StandInHost::AnswerSelection(WPARAM capacity, LPARAM buffer)
{
    // A size question gets the text length plus one for the terminator, unless
    // selectionSizeOverride is set.
    if (capacity == 0 || buffer == 0)
        return selectionSizeOverride != -1 ? selectionSizeOverride : static_cast<LRESULT>(selection.size() + 1);
    wchar_t* out = reinterpret_cast<wchar_t*>(buffer);
    // Leaves room for the terminator; capacity is non-zero here, so capacity - 1 cannot wrap. With
    // selection "hello" and capacity 3, "he" is copied, out[2] is set to 0, and 2 is returned.
    size_t count = selection.size() < capacity - 1 ? selection.size() : capacity - 1;
    memcpy(out, selection.data(), count * sizeof(wchar_t));
    // When this flag is set, out[count] keeps whatever the caller had there.
    if (!selectionUnterminated)
        out[count] = L'\0';
    return static_cast<LRESULT>(count);
}

LRESULT StandInHost::ReadSetting(SettingRecord* record, HostMessage* entry)
{
    entry->hasRecord = true;
    entry->record = *record;
    entry->config = record->config ? record->config : L"";
    entry->valueName = record->valueName ? record->valueName : L"";
    // For a read, count carries a pointer to the byte capacity, which is updated on success.
    DWORD* capacity = reinterpret_cast<DWORD*>(record->count);
    entry->readCapacity = capacity ? *capacity : 0;
    // An override answers before any lookup, so the log entry records no data.
    if (readAnswerOverride != -1)
        return readAnswerOverride;

    std::map<SettingKey, StoredSetting>::const_iterator it = settings.find(SettingKey(entry->config, entry->valueName));
    // A stored value of a different type is treated as absent.
    if (it == settings.end() || it->second.type != record->type)
        return ERROR_FILE_NOT_FOUND;
    const std::vector<BYTE>& bytes = it->second.bytes;
    // A null capacity, or a buffer that is too small, gives ERROR_MORE_DATA without reporting the
    // size needed. For example, a four-byte DWORD against a capacity of 2 fails this way.
    if (!capacity || bytes.size() > *capacity)
        return ERROR_MORE_DATA;
    memcpy(record->data, bytes.data(), bytes.size());
    *capacity = static_cast<DWORD>(bytes.size());
    entry->data = bytes;
    return ERROR_SUCCESS;
}

void StandInHost::WriteSetting(const SettingRecord* record, HostMessage* entry)
{
    entry->hasRecord = true;
    entry->record = *record;
    entry->config = record->config ? record->config : L"";
    entry->valueName = record->valueName ? record->valueName : L"";
    // For a write, count is the byte count itself, and null data stores an empty value.
    entry->data = CopyBytes(record->data, record->count);

    StoredSetting stored;
    stored.type = record->type;
    stored.bytes = entry->data;
    // The record's type is stored as given, replacing any earlier value under the same names. A
    // null config or value name is keyed as an empty string.
    settings[SettingKey(entry->config, entry->valueName)] = stored;
}
