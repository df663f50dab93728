// The event lifecycle, the frame registry and the command's enablement, driven
// through the real DLL by the stand-in host.
#include "import_patch.h"
#include "plugin_fixture.h"

namespace {

// The plug-in's heap, failing one chosen allocation.
typedef LPVOID(WINAPI* HeapAllocProc)(HANDLE, DWORD, SIZE_T);
// Assigned from the patch's Original() right after the patch is applied; FailingHeapAlloc forwards
// every call it lets through to it.
HeapAllocProc g_realHeapAlloc = NULL;
// Counts down once per call to FailingHeapAlloc, and only the call that finds it at 0 fails. With
// 1, the first call passes and leaves 0, the second returns NULL and leaves -1, and every call
// after that passes again.
int g_allocationsLeft = -1; // -1: never fail

// Installed in place of the plug-in's HeapAlloc import, so the test's own allocations are not
// counted or failed.
LPVOID WINAPI FailingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    if (g_allocationsLeft >= 0 && g_allocationsLeft-- == 0)
        return NULL;
    return g_realHeapAlloc(heap, flags, bytes);
}

class FrameLifecycle : public PluginTest {};

// A host version below 5000 registers the frame during Start itself, with no frame-opened event.
TEST_F(FrameLifecycle, OldHostStartRegistersTheFrameAtOnce)
{
    host.version = 4999;
    HostFrame frame = host.CreateFrame();
    host.Start(frame);

    EXPECT_TRUE(Enabled(frame.view));
    std::vector<HostMessage> asks = host.Messages(HM_GET_RESOURCE_MODULE);
    ASSERT_EQ(1u, asks.size());
    EXPECT_EQ(frame.frame, asks[0].window);
    // The resource-module request must go to the frame window with exactly these fixed arguments.
    EXPECT_EQ(328u, asks[0].wParam);
    EXPECT_EQ(0, asks[0].lParam);
    // The version was asked of the view.
    std::vector<HostMessage> versions = host.Messages(HM_GET_VERSION);
    ASSERT_EQ(1u, versions.size());
    EXPECT_EQ(frame.view, versions[0].window);
}

// At version 5000 the test expects Start alone to register nothing. The command stays disabled and
// nothing is asked until the frame-opened event arrives.
TEST_F(FrameLifecycle, CurrentHostStartWaitsForFrameOpened)
{
    host.version = 5000;
    HostFrame frame = host.CreateFrame();
    host.Start(frame);
    EXPECT_FALSE(Enabled(frame.view));
    EXPECT_EQ(0u, host.Count(HM_GET_RESOURCE_MODULE));

    host.OpenFrameEvent(frame);
    EXPECT_TRUE(Enabled(frame.view));
    EXPECT_EQ(1u, host.Count(HM_GET_RESOURCE_MODULE));
}

// The resource module is asked for only when the registry goes from empty to one frame, and
// dropped when it empties again. DisplayName is empty while no module is held.
TEST_F(FrameLifecycle, ResourceModuleIsAskedByTheFirstFrameAndDroppedByTheLast)
{
    HostFrame first = StartWithFrame();
    HostFrame second = host.CreateFrame();
    host.OpenFrameEvent(second);
    EXPECT_EQ(1u, host.Count(HM_GET_RESOURCE_MODULE));
    EXPECT_TRUE(Enabled(first.view));
    EXPECT_TRUE(Enabled(second.view));
    const std::wstring name = DisplayName();
    EXPECT_FALSE(name.empty());

    host.CloseFrameEvent(first);
    EXPECT_FALSE(Enabled(first.view));
    EXPECT_TRUE(Enabled(second.view));
    EXPECT_EQ(name, DisplayName());

    host.CloseFrameEvent(second);
    EXPECT_FALSE(Enabled(second.view));
    EXPECT_EQ(L"", DisplayName()) << "the plug-in itself carries no strings";

    // Opening a frame again asks again.
    host.OpenFrameEvent(first);
    EXPECT_EQ(2u, host.Count(HM_GET_RESOURCE_MODULE));
    EXPECT_EQ(name, DisplayName());
}

// A close for a frame that was never opened leaves the registered frame and the resource module as
// they were.
TEST_F(FrameLifecycle, ClosingAnUnregisteredFrameChangesNothing)
{
    HostFrame frame = StartWithFrame();
    HostFrame stranger = host.CreateFrame();
    host.CloseFrameEvent(stranger);
    EXPECT_TRUE(Enabled(frame.view));
    EXPECT_FALSE(DisplayName().empty());
}

// Opening an already registered frame adds no second entry. It asks again only when that frame is
// the sole one, as the count of 2 shows.
TEST_F(FrameLifecycle, DuplicateFrameOpenedKeepsOneEntry)
{
    HostFrame frame = StartWithFrame();
    host.OpenFrameEvent(frame);
    EXPECT_EQ(2u, host.Count(HM_GET_RESOURCE_MODULE)) << "the only frame asks again";

    // One entry: a single close unregisters the frame and drops the resource module.
    host.CloseFrameEvent(frame);
    EXPECT_FALSE(Enabled(frame.view));
    EXPECT_EQ(L"", DisplayName());

    // With two frames registered, a duplicate asks nothing.
    HostFrame a = host.CreateFrame();
    HostFrame b = host.CreateFrame();
    host.OpenFrameEvent(a);
    host.OpenFrameEvent(b);
    size_t asks = host.Count(HM_GET_RESOURCE_MODULE);
    host.OpenFrameEvent(b);
    EXPECT_EQ(asks, host.Count(HM_GET_RESOURCE_MODULE));
}

// A refresh asks the host again only for a registered view and only while a module is held. Once
// the host answers NULL, no module is held, so later refreshes ask nothing even though the host
// would answer again.
TEST_F(FrameLifecycle, RefreshReplacesTheResourceModuleOnlyWhileOneIsSet)
{
    HostFrame frame = StartWithFrame();
    HostFrame stranger = host.CreateFrame();

    host.onEvents(stranger.view, EV_REFRESH_RESOURCES, 0);
    EXPECT_EQ(1u, host.Count(HM_GET_RESOURCE_MODULE)) << "an unregistered frame asks nothing";

    host.onEvents(frame.view, EV_REFRESH_RESOURCES, 0);
    std::vector<HostMessage> asks = host.Messages(HM_GET_RESOURCE_MODULE);
    ASSERT_EQ(2u, asks.size());
    EXPECT_EQ(frame.frame, asks[1].window);
    EXPECT_EQ(328u, asks[1].wParam);

    // The new answer is taken: none at all now.
    host.resourceModuleAnswer = NULL;
    host.onEvents(frame.view, EV_REFRESH_RESOURCES, 0);
    EXPECT_EQ(3u, host.Count(HM_GET_RESOURCE_MODULE));
    EXPECT_EQ(L"", DisplayName());

    // While no resource module is set, a refresh asks the host nothing.
    host.resourceModuleAnswer = host.resources;
    host.onEvents(frame.view, EV_REFRESH_RESOURCES, 0);
    EXPECT_EQ(3u, host.Count(HM_GET_RESOURCE_MODULE));
    EXPECT_EQ(L"", DisplayName());
}

// End empties the registry but keeps the module, so the name stays readable. Later events other
// than Start are ignored, which the unchanged count of 1 shows.
TEST_F(FrameLifecycle, EndKeepsTheResourceModuleAndUnregistersEveryFrame)
{
    HostFrame a = StartWithFrame();
    HostFrame b = host.CreateFrame();
    host.OpenFrameEvent(b);
    const std::wstring name = DisplayName();

    host.End(a);
    EXPECT_FALSE(Enabled(a.view));
    EXPECT_FALSE(Enabled(b.view));
    EXPECT_EQ(name, DisplayName());

    // After the end, events other than a start are ignored.
    host.OpenFrameEvent(a);
    EXPECT_FALSE(Enabled(a.view));
    EXPECT_EQ(1u, host.Count(HM_GET_RESOURCE_MODULE));
}

// Before Start, every event and even the command leave the host's log empty.
TEST_F(FrameLifecycle, EventsBeforeStartAreIgnored)
{
    HostFrame frame = host.CreateFrame();
    host.OpenFrameEvent(frame);
    host.onEvents(frame.view, EV_REFRESH_RESOURCES, 0);
    host.CloseFrameEvent(frame);
    host.End(frame);
    EXPECT_FALSE(Enabled(frame.view));
    host.onCommand(frame.view);
    EXPECT_TRUE(host.log.empty()) << "the host was asked nothing, not even by the command";
}

TEST_F(FrameLifecycle, SecondStartBeginsWithAnEmptyRegistry)
{
    HostFrame frame = StartWithFrame();
    host.Start(frame);
    EXPECT_FALSE(Enabled(frame.view));
    host.OpenFrameEvent(frame);
    EXPECT_TRUE(Enabled(frame.view));
}

// When several event bits arrive together, one is handled, in the order opened, then closed, then
// end.
TEST_F(FrameLifecycle, OnlyTheFirstEventBitIsHandled)
{
    HostFrame frame = host.CreateFrame();
    host.Start(frame);
    // Opened wins over closed and end.
    host.onEvents(frame.view, EV_FRAME_OPENED | EV_FRAME_CLOSED | EV_PLUGIN_END, 0);
    EXPECT_TRUE(Enabled(frame.view));
    // Closed wins over end: the registry stays, so the frame can open again.
    host.onEvents(frame.view, EV_FRAME_CLOSED | EV_PLUGIN_END, 0);
    EXPECT_FALSE(Enabled(frame.view));
    host.OpenFrameEvent(frame);
    EXPECT_TRUE(Enabled(frame.view));
}

// The second frame's open is failed at its first allocation, then on the next pass at its second.
// Each time that frame stays unregistered, the first frame keeps working and no extra resource
// request is made.
TEST_F(FrameLifecycle, FailedAllocationLeavesRegistryAndResourceModuleAlone)
{
    HostFrame first = StartWithFrame();
    const std::wstring name = DisplayName();
    ScopedImportPatch heap(host.plugin, "KERNEL32.dll", "HeapAlloc", reinterpret_cast<void*>(FailingHeapAlloc));
    ASSERT_TRUE(heap.Applied());
    g_realHeapAlloc = reinterpret_cast<HeapAllocProc>(heap.Original());

    // The frame object itself, then the registry's room for its entry.
    for (int allocationsBeforeFailure : {0, 1}) {
        HostFrame second = host.CreateFrame();
        g_allocationsLeft = allocationsBeforeFailure;
        host.OpenFrameEvent(second);
        // Reset before the checks, so the failure stays confined to the single open under test.
        g_allocationsLeft = -1;
        EXPECT_FALSE(Enabled(second.view)) << allocationsBeforeFailure;
        EXPECT_TRUE(Enabled(first.view)) << allocationsBeforeFailure;
        EXPECT_EQ(name, DisplayName());
        EXPECT_EQ(1u, host.Count(HM_GET_RESOURCE_MODULE));
    }

    // Closing the only frame still drops the resource module: the registry holds one entry.
    host.CloseFrameEvent(first);
    EXPECT_EQ(L"", DisplayName());
}

class CommandStatus : public PluginTest {};

// Only the low four bits count: 0x11 has low bits 1 and is enabled, while 0x10 and 0xF0 have low
// bits 0 and are disabled. The check flag is always written FALSE.
TEST_F(CommandStatus, FollowsTheLowFourBitsOfTheSelectionType)
{
    HostFrame frame = StartWithFrame();
    const struct {
        LRESULT selectionType;
        BOOL enabled;
    } cases[] = {
        {0, FALSE}, {1, TRUE}, {2, TRUE}, {4, TRUE}, {8, TRUE}, {0xF, TRUE}, {0x10, FALSE}, {0xF0, FALSE}, {0x11, TRUE},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        host.selectionType = cases[i].selectionType;
        BOOL check = TRUE;
        EXPECT_EQ(cases[i].enabled, host.queryStatus(frame.view, &check)) << "type " << cases[i].selectionType;
        EXPECT_FALSE(check);
    }
    std::vector<HostMessage> asks = host.Messages(HM_GET_SEL_TYPE);
    ASSERT_FALSE(asks.empty());
    EXPECT_EQ(frame.view, asks[0].window);
}

// For an unregistered window, queryStatus returns FALSE without writing the check flag or asking
// the host for the selection type.
TEST_F(CommandStatus, UnregisteredWindowIsDisabledAndCheckUntouched)
{
    HostFrame frame = StartWithFrame();
    HostFrame stranger = host.CreateFrame();
    BOOL check = 12345;
    EXPECT_FALSE(host.queryStatus(stranger.view, &check));
    EXPECT_EQ(12345, check);
    EXPECT_EQ(0u, host.Count(HM_GET_SEL_TYPE));
    host.onCommand(stranger.view); // nothing to run it on: no crash
    EXPECT_TRUE(Enabled(frame.view));
}

// A popup owned by the frame, made with the view's class and the host passed as creation data,
// must be treated as that frame. It comes out enabled and answers PQ_HAS_PROMPT with 1.
TEST_F(CommandStatus, WindowsOwnedByAFrameResolveToIt)
{
    HostFrame frame = StartWithFrame();
    // A dialog-like popup owned by the frame, answering as the host's windows do.
    wchar_t viewClass[64] = L"";
    GetClassNameW(frame.view, viewClass, 64);
    HWND owned = CreateWindowExW(0, viewClass, L"", WS_POPUP, 0, 0, 10, 10, frame.frame, NULL,
                                 GetModuleHandleW(NULL), &host);
    ASSERT_TRUE(owned != NULL);
    EXPECT_TRUE(Enabled(owned));
    EXPECT_EQ(1, host.plugInProc(owned, PQ_HAS_PROMPT, 0, 0));
    DestroyWindow(owned);
}

} // namespace
