// The host's entry points for events, the command and its enablement.
#include "frame.h"
#include "host_api.h"
#include "module_state.h"

namespace {

const LRESULT SELECTION_KIND_BITS = 0xF;

} // namespace

void WINAPI OnEvents(HWND view, UINT event, LPARAM)
{
    HWND frame = event == EV_PLUGIN_END ? NULL : GetParent(view);

    if (event & EV_PLUGIN_START) {
        StartPlugin(view, frame);
        return;
    }
    if (!RegistryPresent())
        return;

    if (event & EV_FRAME_OPENED)
        OpenFrame(frame);
    else if (event & EV_FRAME_CLOSED)
        CloseFrame(frame);
    else if (event & EV_PLUGIN_END)
        EndPlugin();
    else
        RefreshFrame(frame, event);
}

void WINAPI OnCommand(HWND view)
{
    CMyFrame* frame = FindFrame(view);
    if (!frame)
        return;
    PinModule();
    // The run may pump messages; a frame closed meanwhile stays alive until it returns.
    frame->AddRef();
    frame->OnCommand(view);
    frame->Release();
}

BOOL WINAPI QueryStatus(HWND view, BOOL* menuCheck)
{
    if (!FindFrame(view))
        return FALSE;
    if (menuCheck)
        *menuCheck = FALSE;
    return (SendMessageW(view, HM_GET_SEL_TYPE, 0, 0) & SELECTION_KIND_BITS) != 0;
}
