// The text box's accessible object, named by its label: one COM object,
// whichever of its interfaces a client holds.
#include <windows.h>
#include <oleacc.h>
#include <servprov.h>

#include <gtest/gtest.h>

#include "labelled_accessible.h"
#include "reading_box.h"

namespace {

class LabelledBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own COM initialisation, undone in TearDown.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(NULL)));
        parent = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, NULL, NULL, NULL, NULL);
        ASSERT_NE(static_cast<HWND>(NULL), parent);
        // The label is created just before the box. The test expects the label's text, without its
        // ampersand, as the box's accessible name.
        CreateWindowExW(0, L"STATIC", L"Te&xt", WS_CHILD, 0, 0, 100, 20, parent, NULL, NULL, NULL);
        ASSERT_NE(static_cast<const wchar_t*>(NULL), ReadingBoxClass());
        // The box is a read-only multiline window of the reading-box class, so the class must
        // already be registered.
        box = CreateWindowExW(0, ReadingBoxClass(), L"a received text", WS_CHILD | ES_MULTILINE | ES_READONLY, 0,
                              20, 400, 200, parent, NULL, NULL, NULL);
        ASSERT_NE(static_cast<HWND>(NULL), box);
    }
    void TearDown() override
    {
        // Destroying the parent also destroys the label and the box.
        DestroyWindow(parent);
        CoUninitialize();
    }

    // The object the box hands a client, as the client receives it.
    IAccessible* Object() const
    {
        // The call mirrors a WM_GETOBJECT request for the client object. A positive answer is a
        // reference that ObjectFromLresult turns into an interface, and it can be used only once.
        // Any other answer leaves the result NULL.
        const LRESULT answer = LabelledAccessibleObject(box, 0, static_cast<LPARAM>(OBJID_CLIENT));
        IAccessible* accessible = NULL;
        if (answer > 0)
            ObjectFromLresult(answer, IID_IAccessible, 0, reinterpret_cast<void**>(&accessible));
        return accessible;
    }

    HWND parent = NULL;
    HWND box = NULL;
};

TEST_F(LabelledBox, IsOneObjectWhicheverInterfaceIsAskedFor)
{
    IAccessible* accessible = Object();
    ASSERT_NE(static_cast<IAccessible*>(NULL), accessible);

    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = NULL;
    // CHILDID_SELF asks for the object's own name rather than a child's.
    ASSERT_EQ(S_OK, accessible->get_accName(self, &name));
    EXPECT_STREQ(L"Text", name);
    SysFreeString(name);

    IUnknown* identity = NULL;
    ASSERT_EQ(S_OK, accessible->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    IDispatch* dispatch = NULL;
    ASSERT_EQ(S_OK, accessible->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)));
    IUnknown* throughDispatch = NULL;
    ASSERT_EQ(S_OK, dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&throughDispatch)));
    // COM identity: asking for IUnknown through any interface must give the same pointer, so
    // comparing them shows the IDispatch belongs to the same object.
    EXPECT_EQ(identity, throughDispatch);

    // Any other interface the object hands out must lead back to the same
    // identity; handing out none keeps that rule trivially.
    const IID others[] = {IID_IEnumVARIANT, IID_IOleWindow, IID_IServiceProvider};
    for (const IID& other : others) {
        IUnknown* interfacePointer = NULL;
        if (accessible->QueryInterface(other, reinterpret_cast<void**>(&interfacePointer)) != S_OK) {
            // A refused interface must leave its out pointer NULL.
            EXPECT_EQ(static_cast<IUnknown*>(NULL), interfacePointer);
            continue;
        }
        IUnknown* back = NULL;
        ASSERT_EQ(S_OK, interfacePointer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)));
        EXPECT_EQ(identity, back);
        back->Release();
        interfacePointer->Release();
    }

    // Every pointer obtained above holds a reference, so each is released once.
    throughDispatch->Release();
    dispatch->Release();
    identity->Release();
    accessible->Release();
}

} // namespace
