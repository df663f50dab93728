/*
 * Answers WM_GETOBJECT for a control with a wrapper around the system's standard client object.
 * The wrapper replaces only the control's own name, using the text of the sibling just before it
 * (its label) without the mnemonic mark. oleacc.dll and oleaut32.dll are loaded on first need, and
 * their three functions are kept in a static table. LabelledAccessibleObject creates the standard
 * object, wraps it and hands the wrapper to LresultFromObject, then drops its own reference. Every
 * other IAccessible and IDispatch call goes unchanged to the inner object. Each failure returns 0,
 * so that the control answers as it would without the wrapper.
 */
#include "labelled_accessible.h"

#include <oleacc.h>

#include <new>
#include <string>

namespace {

// Loaded only when a screen reader asks, and kept.
const wchar_t ACCESSIBILITY_MODULE[] = L"oleacc.dll";
const wchar_t AUTOMATION_MODULE[] = L"oleaut32.dll";
// These signatures match the functions fetched by name from the two modules.
typedef HRESULT(WINAPI* CreateStdAccessibleObjectProc)(HWND, LONG, REFIID, void**);
typedef LRESULT(WINAPI* LresultFromObjectProc)(REFIID, WPARAM, LPUNKNOWN);
typedef BSTR(WINAPI* SysAllocStringProc)(const OLECHAR*);

// The table counts as loaded only when all three pointers are set.
struct Accessibility {
    CreateStdAccessibleObjectProc createStandard;
    LresultFromObjectProc answer;
    SysAllocStringProc allocString;
};

// createStandard is stored last and also marks that loading was tried. Once it is set, later calls
// skip the loading and only check all three pointers, so a missing function gives NULL on every
// call. A failed LoadLibraryW leaves the table empty, and the next call tries again.
const Accessibility* LoadAccessibility()
{
    static Accessibility functions = {};
    if (!functions.createStandard) {
        HMODULE accessibility = LoadLibraryW(ACCESSIBILITY_MODULE);
        HMODULE automation = LoadLibraryW(AUTOMATION_MODULE);
        if (!accessibility || !automation)
            return NULL;
        functions.answer = reinterpret_cast<LresultFromObjectProc>(
            reinterpret_cast<void*>(GetProcAddress(accessibility, "LresultFromObject")));
        functions.allocString = reinterpret_cast<SysAllocStringProc>(
            reinterpret_cast<void*>(GetProcAddress(automation, "SysAllocString")));
        functions.createStandard = reinterpret_cast<CreateStdAccessibleObjectProc>(
            reinterpret_cast<void*>(GetProcAddress(accessibility, "CreateStdAccessibleObject")));
    }
    return functions.createStandard && functions.answer && functions.allocString ? &functions : NULL;
}

// A label's text as read out: without the mark of its mnemonic.
std::wstring LabelName(HWND control)
{
    // GW_HWNDPREV gives the sibling just above this control in z-order. For children created in
    // turn, that is the one created just before it. Without such a sibling, the name is empty and
    // the inner object names the control.
    HWND label = GetWindow(control, GW_HWNDPREV);
    const int length = label ? GetWindowTextLengthW(label) : 0;
    std::wstring caption(static_cast<size_t>(length) + 1, L'\0');
    // The buffer holds the terminator too; the resize keeps only the characters GetWindowTextW
    // copied.
    caption.resize(label ? static_cast<size_t>(GetWindowTextW(label, &caption[0], length + 1)) : 0);
    std::wstring name;
    // An '&' with a character after it is dropped and the next character kept, even if it is
    // another '&'. For example, "Fi&nd && go" becomes "Find & go". An '&' at the very end is kept.
    for (size_t at = 0; at < caption.size(); ++at) {
        if (caption[at] == L'&' && at + 1 < caption.size())
            ++at;
        name += caption[at];
    }
    return name;
}

// The system's object for the control, with every question passed on but
// that of the control's own name.
class LabelledAccessible : public IAccessible {
public:
    // Starts with one reference, held by the creator. It takes over the caller's reference to
    // `inner`, which is released only when the wrapper itself goes.
    LabelledAccessible(IAccessible* inner_, const std::wstring& name_, SysAllocStringProc allocString_)
        : references(1), inner(inner_), name(name_), allocString(allocString_)
    {
    }

    // IAccessible derives from IDispatch and IUnknown, so the same pointer answers all three.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IAccessible)) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        // The inner object's other interfaces would answer for another
        // object (its own IUnknown, its own name): a client asks through
        // IAccessible instead.
        *object = NULL;
        return E_NOINTERFACE;
    }
    // Interlocked, so that clients on other threads keep the count right.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&references);
        if (left == 0) {
            inner->Release();
            delete this;
        }
        // `left` is a local, so it can still be returned after `delete this`.
        return static_cast<ULONG>(left);
    }

    // The IDispatch calls go unchanged to the inner object.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return inner->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override
    {
        return inner->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override
    {
        return inner->GetIDsOfNames(riid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* badArgument) override
    {
        return inner->Invoke(id, riid, locale, flags, params, result, exception, badArgument);
    }

    // Only the control's own name (a VT_I4 of CHILDID_SELF) is answered here, and only while the
    // label gave a name. Children, other variant types or an empty label go to the inner object.
    // The caller owns the returned BSTR.
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* answer) override
    {
        if (child.vt != VT_I4 || child.lVal != CHILDID_SELF || name.empty())
            return inner->get_accName(child, answer);
        if (!answer)
            return E_POINTER;
        *answer = allocString(name.c_str());
        // SysAllocString gives NULL only when it cannot allocate.
        return *answer ? S_OK : E_OUTOFMEMORY;
    }
    // The rest of IAccessible is forwarded unchanged. put_accName reaches the inner object, but
    // get_accName above still reports the label.
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return inner->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override { return inner->get_accChildCount(count); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override
    {
        return inner->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override { return inner->get_accValue(child, value); }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override
    {
        return inner->get_accDescription(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override { return inner->get_accRole(child, role); }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override
    {
        return inner->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override { return inner->get_accHelp(child, help); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override
    {
        return inner->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override
    {
        return inner->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return inner->get_accFocus(child); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override { return inner->get_accSelection(children); }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override
    {
        return inner->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override { return inner->accSelect(flags, child); }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override
    {
        return inner->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override
    {
        return inner->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override { return inner->accHitTest(x, y, child); }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return inner->accDoDefaultAction(child); }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR text) override { return inner->put_accName(child, text); }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override { return inner->put_accValue(child, value); }

private:
    LONG references;
    IAccessible* inner;
    std::wstring name;
    SysAllocStringProc allocString;

    // Private: only Release may delete the object.
    virtual ~LabelledAccessible() {}
    // Declared and not defined, so the wrapper cannot be copied.
    LabelledAccessible(const LabelledAccessible&);
    LabelledAccessible& operator=(const LabelledAccessible&);
};

} // namespace

LRESULT LabelledAccessibleObject(HWND control, WPARAM flags, LPARAM objectId)
{
    // Compared as a LONG because object ids are negative 32-bit values carried in an LPARAM. Any
    // other object gets 0, so that the control's own handling answers.
    if (static_cast<LONG>(objectId) != OBJID_CLIENT)
        return 0;
    const Accessibility* system = LoadAccessibility();
    IAccessible* standard = NULL;
    if (!system
        || FAILED(system->createStandard(control, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&standard))))
        return 0;
    // The label is read on each request, so a changed label shows at the next WM_GETOBJECT. If the
    // allocation fails, the standard object is released and the request gets 0.
    LabelledAccessible* labelled = new (std::nothrow) LabelledAccessible(standard, LabelName(control), system->allocString);
    if (!labelled) {
        standard->Release();
        return 0;
    }
    // LresultFromObject keeps its own reference for the client. Releasing the creator's reference
    // afterwards leaves the client's reference as the only one; if the call took none, this
    // deletes the wrapper and the inner object.
    const LRESULT answer = system->answer(IID_IAccessible, flags, static_cast<IAccessible*>(labelled));
    labelled->Release();
    return answer;
}
