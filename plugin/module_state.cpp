/*
 * Keeps the module's process-wide state in one global that is zero at load, with one critical
 * section guarding the registry and the resource module. Host events go through StartPlugin,
 * OpenFrame, CloseFrame, RefreshFrame and EndPlugin. The host is asked for its resource module
 * when the first frame registers, and that module is forgotten when the last frame closes.
 * InitModuleState must come before any locked call, and FreeModuleState after the last one.
 */
#include "module_state.h"

#include "frame.h"
#include "frame_registry.h"
#include "host_api.h"

namespace {

// Plain data, zero when the module is loaded; the lock is made and deleted by
// InitModuleState and FreeModuleState.
struct ModuleState {
    HINSTANCE ownModule;
    HINSTANCE resourceModule;
    bool pinned;
    bool started;
    CRITICAL_SECTION lock;
    FrameRegistry registry;
};

ModuleState g_module;

class StateLock {
public:
    StateLock() { EnterCriticalSection(&g_module.lock); }
    ~StateLock() { LeaveCriticalSection(&g_module.lock); }

private:
    // Declared and never defined, so copying, which would leave the section twice, fails to build.
    StateLock(const StateLock&);
    StateLock& operator=(const StateLock&);
};

HINSTANCE AskResourceModule(HWND frame)
{
    return reinterpret_cast<HINSTANCE>(
        SendMessageW(frame, HM_GET_RESOURCE_MODULE, RESOURCE_MODULE_REQUEST, 0));
}

} // namespace

void InitModuleState(HINSTANCE instance)
{
    SetOwnModule(instance);
    InitializeCriticalSection(&g_module.lock);
}

void FreeModuleState()
{
    DeleteCriticalSection(&g_module.lock);
}

void SetOwnModule(HINSTANCE instance)
{
    g_module.ownModule = instance;
}

HINSTANCE GetOwnModule()
{
    return g_module.ownModule;
}

void PinModule()
{
    if (g_module.pinned)
        return;
    HMODULE self = NULL;
    // FROM_ADDRESS finds the module holding PinModule itself, and PIN keeps it loaded. On failure
    // pinned stays false, so a later call tries again.
    g_module.pinned = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                         reinterpret_cast<LPCWSTR>(&PinModule), &self)
        != FALSE;
}

HINSTANCE GetResourceModule()
{
    StateLock hold;
    // Falls back to the module's own handle while the host has given none.
    return g_module.resourceModule ? g_module.resourceModule : g_module.ownModule;
}

int LoadResourceText(HINSTANCE module, UINT id, WCHAR* text, int capacity)
{
    int length = LoadStringW(module, id, text, capacity);
    if (length < 0)
        length = 0;
    // The result is below capacity, so the terminator fits and a missing string leaves the buffer
    // empty.
    text[length] = L'\0';
    return length;
}

int LoadResourceText(HINSTANCE module, UINT id, char* text, int capacity)
{
    int length = LoadStringA(module, id, text, capacity);
    if (length < 0)
        length = 0;
    text[length] = '\0';
    return length;
}

bool RegistryPresent()
{
    return g_module.started;
}

CMyFrame* FindFrame(HWND any)
{
    // Any owned window is mapped to its root owner, the frame window, before the lookup.
    HWND root = GetAncestor(any, GA_ROOTOWNER);
    if (!g_module.started)
        return NULL;
    StateLock hold;
    return g_module.registry.Find(root);
}

void StartPlugin(HWND view, HWND frame)
{
    // A start while the plug-in runs begins afresh; the earlier objects are released.
    {
        StateLock hold;
        // ReleaseAll(false) keeps the array for the frames that register next.
        g_module.registry.ReleaseAll(false);
        g_module.started = true;
    }

    DWORD version = static_cast<DWORD>(SendMessageW(view, HM_GET_VERSION, 0, 0));
    // Hosts from HOST_VERSION_FRAME_EVENTS on announce the first frame themselves, so it is not
    // opened here as well.
    if (version >= HOST_VERSION_FRAME_EVENTS)
        return;
    // Older hosts announce no frames: the start event stands for the first one.
    OpenFrame(frame);
}

void OpenFrame(HWND frame)
{
    CMyFrame* created = new CMyFrame(frame);
    if (!created)
        return;

    bool inserted = false;
    {
        StateLock hold;
        if (!g_module.registry.Insert(frame, created, &inserted)) {
            created->Release();
            return;
        }
        // The host is asked once, when the first frame registers; later frames share its answer.
        if (g_module.registry.Count() == 1)
            g_module.resourceModule = AskResourceModule(frame);
    }
    // A frame already registered keeps its first object; the spare one is released after the lock
    // is left.
    if (!inserted)
        created->Release();
}

void CloseFrame(HWND frame)
{
    CMyFrame* removed = NULL;
    {
        StateLock hold;
        removed = g_module.registry.Remove(frame);
        if (!removed)
            return;
        // With the last frame gone, GetResourceModule falls back to the module's own handle.
        if (g_module.registry.Count() == 0 && g_module.resourceModule)
            g_module.resourceModule = NULL;
    }
    removed->Release();
}

void EndPlugin()
{
    StateLock hold;
    g_module.registry.ReleaseAll(true);
    g_module.started = false;
}

void RefreshFrame(HWND frame, UINT event)
{
    {
        StateLock hold;
        if (!g_module.registry.Find(frame))
            return;
    }
    if (event & EV_REFRESH_RESOURCES) {
        StateLock hold;
        // Only a resource module already obtained is asked for again; while there is none, the
        // module's own stays in use.
        if (g_module.resourceModule)
            g_module.resourceModule = AskResourceModule(frame);
    }
}
