// The network's list of computers, stood in for in the plug-in's own import
// table: NetServerEnum answers three computers, or as many as asked for (none
// included), held until released when asked to, and NetApiBufferFree frees
// the answer and counts the frees.
#pragma once

#include <windows.h>

const int STAND_IN_COMPUTER_COUNT = 3;

class StandInNetwork {
public:
    // Puts the stand-ins into `plugin`; with `hold`, each enumeration waits
    // (boundedly) until Release().
    StandInNetwork(HMODULE plugin, bool hold, int computers = STAND_IN_COMPUTER_COUNT);
    // Puts the plug-in's own imports back, unless it has been unloaded.
    ~StandInNetwork();

    bool Applied() const { return enumOriginal && freeOriginal; }
    void Release();
    // The plug-in's image is gone, and its import table with it.
    void ModuleUnloaded() { module = NULL; }

private:
    HMODULE module;
    void* enumOriginal;
    void* freeOriginal;

    StandInNetwork(const StandInNetwork&);
    StandInNetwork& operator=(const StandInNetwork&);
};

// How many enumerations have begun, and how many answers have been freed.
LONG EnumerationsEntered();
LONG BuffersFreed();
const volatile LONG* BuffersFreedCounter();

// Performance-counter readings of the last answer handed to the plug-in and
// of the last free of an answer (the worker frees it once its list is filled).
LONGLONG LastAnswerAt();
LONGLONG LastFreeAt();
