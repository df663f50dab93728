// The box in which a reply is written, under the text box: a label that
// names the recipient (and the box, for a screen reader and by its
// mnemonic), the reply's text, the bytes still left, and Send. Enter sends,
// Shift+Enter starts a new line; Tab moves on and Esc closes it, as
// everywhere in the window. A screen reader is told the bytes left when
// they run short and when the text goes over the limit or back within it.
#pragma once

#include <windows.h>

#include <string>

#include "inbox_record.h"
#include "live_region.h"

class ComposeBox {
public:
    ComposeBox();

    // Its controls, hidden, as children of `parent`: created where the Tab
    // order is to take them.
    void Create(HWND parent, HINSTANCE instance);

    // Opens it for a reply to `to`, or keeps what is written when it is open
    // for that text already; the focus goes to the reply's text.
    void Open(RecordId id, const InboxRecord& to);
    void Close();
    bool IsOpen() const { return open; }
    // Whether the focus is in one of its controls.
    bool HasFocus() const;
    HWND TextControl() const { return text; }
    const InboxRecord& Recipient() const { return to; }

    // After its text changed: the bytes left, and Send only while the text fits.
    void OnTextChanged();
    // Its text when it can be sent (not empty, within the limit).
    bool SendableText(std::wstring* reply) const;

    // The height it takes with text lines `line` high (0 while closed), and
    // its place: `buttonWidth` and `buttonHeight` as the window's buttons.
    int Height(int line, int margin) const;
    void Place(int left, int top, int width, int line, int margin, int buttonWidth, int buttonHeight) const;

    // How much room the reply has left, as a screen reader is told of it.
    enum Room { ROOM_PLENTY, ROOM_SHORT, ROOM_OVER };

private:
    void ShowControls(bool shown) const;

    HWND parent;
    HWND label;
    HWND text;
    HWND count;
    LiveRegion countSpoken;
    Room room;
    HWND send;
    bool open;
    RecordId replyingTo;
    InboxRecord to;
};
