// The frame objects of the open frame windows, one per frame window, sorted by
// the window's handle. A host has few frames: the table grows by one entry
// whenever it is full, so that an insertion either gets its entry or leaves
// the table as it was. Callers hold the module's lock.
#pragma once

#include <windows.h>

class CMyFrame;

struct FrameEntry {
    HWND frame;
    CMyFrame* object;
};

// Has no constructor: a registry with static storage starts empty without
// any code running at load.
class FrameRegistry {
public:
    CMyFrame* Find(HWND frame) const;
    // Adds the entry unless the frame already has one (`*inserted` says
    // which). False when the table could not grow; it is then unchanged.
    bool Insert(HWND frame, CMyFrame* object, bool* inserted);
    // Takes the frame's entry out and returns its object; NULL when none.
    CMyFrame* Remove(HWND frame);
    int Count() const { return count; }
    // Releases every object and empties the table; `freeStorage` gives its
    // memory back as well.
    void ReleaseAll(bool freeStorage);

private:
    // The position of `frame`, or where it would be inserted.
    int LowerBound(HWND frame) const;
    bool Grow();

    FrameEntry* entries;
    int count;
    int capacity;
};
