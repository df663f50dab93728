#include "module_state.h"

#include <map>
#include <new>

#include "frame.h"
#include "host_api.h"

namespace {

typedef std::map<HWND, CMyFrame*> FrameRegistry;

// Built when the module is loaded, before the loader notifies it; the lock
// lives until the module is unloaded.
class ModuleState {
public:
    ModuleState() : ownModule(NULL), resourceModule(NULL), pinned(false), registry(NULL)
    {
        InitializeCriticalSection(&lock);
    }
    ~ModuleState() { DeleteCriticalSection(&lock); }

    HINSTANCE ownModule;
    HINSTANCE resourceModule;
    bool pinned;
    CRITICAL_SECTION lock;
    FrameRegistry* registry;

private:
    ModuleState(const ModuleState&);
    ModuleState& operator=(const ModuleState&);
};

ModuleState g_module;

class StateLock {
public:
    StateLock() { EnterCriticalSection(&g_module.lock); }
    ~StateLock() { LeaveCriticalSection(&g_module.lock); }

private:
    StateLock(const StateLock&);
    StateLock& operator=(const StateLock&);
};

HINSTANCE AskResourceModule(HWND frame)
{
    return reinterpret_cast<HINSTANCE>(
        SendMessageW(frame, HM_GET_RESOURCE_MODULE, RESOURCE_MODULE_REQUEST, 0));
}

void ReleaseRegistry(FrameRegistry* registry)
{
    for (FrameRegistry::iterator it = registry->begin(); it != registry->end(); ++it)
        it->second->Release();
    delete registry;
}

// Adds the entry unless the frame already has one. False when the map could
// not grow; the registry is then unchanged.
bool InsertFrame(HWND frame, CMyFrame* object, bool* inserted)
{
    try {
        *inserted = g_module.registry->insert(std::make_pair(frame, object)).second;
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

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
    g_module.pinned = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                         reinterpret_cast<LPCWSTR>(&PinModule), &self)
        != FALSE;
}

HINSTANCE GetResourceModule()
{
    StateLock hold;
    return g_module.resourceModule ? g_module.resourceModule : g_module.ownModule;
}

int LoadResourceText(HINSTANCE module, UINT id, WCHAR* text, int capacity)
{
    int length = LoadStringW(module, id, text, capacity);
    if (length < 0)
        length = 0;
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
    return g_module.registry != NULL;
}

CMyFrame* FindFrame(HWND any)
{
    HWND root = GetAncestor(any, GA_ROOTOWNER);
    if (!g_module.registry)
        return NULL;
    StateLock hold;
    FrameRegistry::const_iterator it = g_module.registry->find(root);
    return it == g_module.registry->end() ? NULL : it->second;
}

void StartPlugin(HWND view, HWND frame)
{
    // A start while a registry exists begins afresh; the earlier objects are released.
    if (g_module.registry)
        ReleaseRegistry(g_module.registry);
    g_module.registry = new (std::nothrow) FrameRegistry;

    DWORD version = static_cast<DWORD>(SendMessageW(view, HM_GET_VERSION, 0, 0));
    if (version >= HOST_VERSION_FRAME_EVENTS)
        return;
    // Older hosts announce no frames: the start event stands for the first one.
    if (g_module.registry)
        OpenFrame(frame);
}

void OpenFrame(HWND frame)
{
    CMyFrame* created = new (std::nothrow) CMyFrame(frame);
    if (!created)
        return;

    bool inserted = false;
    {
        StateLock hold;
        if (!InsertFrame(frame, created, &inserted)) {
            created->Release();
            return;
        }
        if (g_module.registry->size() == 1)
            g_module.resourceModule = AskResourceModule(frame);
    }
    if (!inserted)
        created->Release();
}

void CloseFrame(HWND frame)
{
    CMyFrame* removed = NULL;
    {
        StateLock hold;
        FrameRegistry::iterator it = g_module.registry->find(frame);
        if (it == g_module.registry->end())
            return;
        removed = it->second;
        g_module.registry->erase(it);
        if (g_module.registry->empty() && g_module.resourceModule)
            g_module.resourceModule = NULL;
    }
    removed->Release();
}

void EndPlugin()
{
    ReleaseRegistry(g_module.registry);
    g_module.registry = NULL;
}

void RefreshFrame(HWND frame, UINT event)
{
    {
        StateLock hold;
        if (g_module.registry->find(frame) == g_module.registry->end())
            return;
    }
    if (event & EV_REFRESH_RESOURCES) {
        StateLock hold;
        if (g_module.resourceModule)
            g_module.resourceModule = AskResourceModule(frame);
    }
}
