/*
 * Keeps the frame objects in an array sorted by window handle, so each lookup is a binary search
 * through LowerBound. Insert and Remove shift the later entries to keep that order. Insert calls
 * Grow only when the array is full; Grow copies into a block one entry larger. ReleaseAll releases
 * each object and empties the table, and can also free the array.
 */
#include "frame_registry.h"

#include "frame.h"
#include "heap_buffer.h"

namespace {

bool Before(HWND a, HWND b)
{
    return reinterpret_cast<UINT_PTR>(a) < reinterpret_cast<UINT_PTR>(b);
}

} // namespace

// For handles 0x10, 0x20 and 0x30, seeking 0x25 gives 2, where 0x30 sits. Seeking 0x40 gives 3,
// which equals count.
int FrameRegistry::LowerBound(HWND frame) const
{
    int low = 0;
    int high = count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (Before(entries[middle].frame, frame))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

CMyFrame* FrameRegistry::Find(HWND frame) const
{
    const int at = LowerBound(frame);
    return at < count && entries[at].frame == frame ? entries[at].object : NULL;
}

bool FrameRegistry::Grow()
{
    const int larger = capacity + 1;
    FrameEntry* grown = static_cast<FrameEntry*>(AllocateBlock(static_cast<SIZE_T>(larger) * sizeof(FrameEntry)));
    if (!grown)
        return false;
    for (int i = 0; i < count; ++i)
        grown[i] = entries[i];
    // The old block is freed only after the copy, so a failed allocation leaves entries as they
    // were.
    FreeBlock(entries);
    entries = grown;
    capacity = larger;
    return true;
}

bool FrameRegistry::Insert(HWND frame, CMyFrame* object, bool* inserted)
{
    const int at = LowerBound(frame);
    *inserted = false;
    if (at < count && entries[at].frame == frame)
        return true;
    if (count == capacity && !Grow())
        return false;
    for (int i = count; i > at; --i)
        entries[i] = entries[i - 1];
    entries[at].frame = frame;
    entries[at].object = object;
    ++count;
    *inserted = true;
    return true;
}

CMyFrame* FrameRegistry::Remove(HWND frame)
{
    const int at = LowerBound(frame);
    if (at == count || entries[at].frame != frame)
        return NULL;
    CMyFrame* removed = entries[at].object;
    for (int i = at + 1; i < count; ++i)
        entries[i - 1] = entries[i];
    --count;
    return removed;
}

void FrameRegistry::ReleaseAll(bool freeStorage)
{
    for (int i = 0; i < count; ++i)
        entries[i].object->Release();
    count = 0;
    if (freeStorage) {
        FreeBlock(entries);
        entries = NULL;
        capacity = 0;
    }
}
