/*
 * Marks a control's client object as a polite live region through the system's property service,
 * and raises the live-region event when asked. Attach keeps the service only when the mark was
 * set. The destructor then clears the mark and releases the service.
 */
#include "live_region.h"

namespace {

// The automation property a live region is marked with, and its value
// "polite": from the automation headers, which nothing else here needs.
const GUID LIVE_SETTING_PROPERTY = {0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
const LONG LIVE_SETTING_POLITE = 1;

} // namespace

LiveRegion::LiveRegion() : control(NULL), services(NULL) {}

LiveRegion::~LiveRegion()
{
    if (!services)
        return;
    services->ClearHwndProps(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, &LIVE_SETTING_PROPERTY, 1);
    services->Release();
}

void LiveRegion::Attach(HWND control_)
{
    control = control_;
    // On failure, services stays NULL and the control is left unmarked.
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, NULL, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                reinterpret_cast<void**>(&services))))
        return;
    VARIANT polite = {};
    polite.vt = VT_I4;
    polite.lVal = LIVE_SETTING_POLITE;
    if (SUCCEEDED(services->SetHwndProp(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                        LIVE_SETTING_PROPERTY, polite)))
        return;
    // When the mark is declined, nothing is kept, so the destructor has nothing to clear.
    services->Release();
    services = NULL;
}

void LiveRegion::Announce() const
{
    // Needs only the control, so the event is raised whether or not the mark was set.
    if (control)
        NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, control, OBJID_CLIENT, CHILDID_SELF);
}
