// Swaps a function that a loaded module imports, by walking the module's import
// table: tests give the module another answer from a system call without any
// hook inside the module itself.
#pragma once

#include <windows.h>

// Replaces the import `function` of `dll` in `module`'s import table; returns
// the address it held, or NULL when the module imports no such function.
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement);

// Patches for the lifetime of the object and puts the original back.
class ScopedImportPatch {
public:
    ScopedImportPatch(HMODULE module, const char* dll, const char* function, void* replacement);
    ~ScopedImportPatch();
    bool Applied() const { return original != NULL; }
    void* Original() const { return original; }

private:
    HMODULE module;
    const char* dll;
    const char* function;
    void* original;

    ScopedImportPatch(const ScopedImportPatch&);
    ScopedImportPatch& operator=(const ScopedImportPatch&);
};
