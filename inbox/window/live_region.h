// A control whose new contents a screen reader reads out when the program
// says they matter, wherever the focus is: its accessible object is marked as
// a polite live region (read once the reader has finished what it says), and
// Announce raises the event that has it read. Where the system's annotation
// service is missing or declines the mark (Wine's does), the control stays as
// it was, and the event, which older systems ignore, is still raised.
#pragma once

#include <windows.h>
#include <oleacc.h>

// The headers for Windows 7 do not have it.
#ifndef EVENT_OBJECT_LIVEREGIONCHANGED
#define EVENT_OBJECT_LIVEREGIONCHANGED 0x8019
#endif

class LiveRegion {
public:
    LiveRegion();
    ~LiveRegion();

    // Marks `control`; the calling thread has COM set up, or it stays unmarked.
    void Attach(HWND control);
    // Says that the control's contents changed in a way worth reading out.
    void Announce() const;

private:
    HWND control;
    IAccPropServices* services;  // kept to take the mark away again

    LiveRegion(const LiveRegion&);
    LiveRegion& operator=(const LiveRegion&);
};
