/*
 * Replaces one named import of a loaded module by finding its slot in the import address table and
 * writing another address there. FindImportSlot walks the image's headers in memory, PatchImport
 * swaps the slot and returns the old address, and ScopedImportPatch keeps that address so its
 * destructor can patch it back.
 */
#include "import_patch.h"

namespace {

// Turns a relative virtual address into a pointer inside the loaded image.
template <class T>
T* At(HMODULE module, DWORD rva)
{
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + rva);
}

// Walks the import descriptors up to the one with a zero name. The DLL name is matched
// case-insensitively and the function name exactly. Name thunks and address slots advance in step,
// so the slot returned sits at the same index as the matched name.
void** FindImportSlot(HMODULE module, const char* dll, const char* function)
{
    IMAGE_DOS_HEADER* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(module);
    IMAGE_NT_HEADERS* nt = At<IMAGE_NT_HEADERS>(module, dos->e_lfanew);
    IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return NULL;

    for (IMAGE_IMPORT_DESCRIPTOR* import = At<IMAGE_IMPORT_DESCRIPTOR>(module, directory.VirtualAddress);
         import->Name != 0; ++import) {
        // Matching by name needs the names table, so a descriptor without OriginalFirstThunk is
        // passed over.
        if (lstrcmpiA(At<char>(module, import->Name), dll) != 0 || import->OriginalFirstThunk == 0)
            continue;
        IMAGE_THUNK_DATA* names = At<IMAGE_THUNK_DATA>(module, import->OriginalFirstThunk);
        IMAGE_THUNK_DATA* slots = At<IMAGE_THUNK_DATA>(module, import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // Imports by ordinal carry no name and cannot match.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            IMAGE_IMPORT_BY_NAME* byName = At<IMAGE_IMPORT_BY_NAME>(module, names->u1.AddressOfData);
            if (lstrcmpA(reinterpret_cast<char*>(byName->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return NULL;
}

} // namespace

void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement)
{
    void** slot = FindImportSlot(module, dll, function);
    if (!slot)
        return NULL;
    DWORD protection = 0;
    // The slot's page may be read-only, so it is made writable for the swap and its earlier
    // protection is put back afterwards.
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection))
        return NULL;
    void* original = *slot;
    *slot = replacement;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
    return original;
}

// original is NULL when patching failed, which Applied reports and which keeps the destructor from
// writing.
ScopedImportPatch::ScopedImportPatch(HMODULE module_, const char* dll_, const char* function_, void* replacement)
    : module(module_), dll(dll_), function(function_), original(PatchImport(module_, dll_, function_, replacement))
{
}

ScopedImportPatch::~ScopedImportPatch()
{
    // Restoring runs the same lookup and writes the saved address back into the slot.
    if (original)
        PatchImport(module, dll, function, original);
}
