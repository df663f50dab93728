// Memory from the process heap, the only allocator the module uses: inside the
// host's process it brings no runtime of its own, and an allocation that fails
// answers NULL instead of throwing.
#pragma once

#include <windows.h>

inline void* AllocateBlock(SIZE_T bytes)
{
    return HeapAlloc(GetProcessHeap(), 0, bytes);
}

inline void FreeBlock(void* block)
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

// An array of `T` on the process heap, freed with its owner.
template <class T>
class HeapBuffer {
public:
    HeapBuffer() : items(NULL) {}
    ~HeapBuffer() { FreeBlock(items); }

    // Replaces what it holds with room for `count` items; false (and empty)
    // when the heap has no room or the size does not fit in a SIZE_T.
    bool Allocate(SIZE_T count)
    {
        FreeBlock(items);
        items = NULL;
        if (count == 0 || count > static_cast<SIZE_T>(-1) / sizeof(T))
            return false;
        items = static_cast<T*>(AllocateBlock(count * sizeof(T)));
        return items != NULL;
    }

    T* Get() const { return items; }

private:
    T* items;

    HeapBuffer(const HeapBuffer&);
    HeapBuffer& operator=(const HeapBuffer&);
};
