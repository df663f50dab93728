// Long runs of the command path and runs with faults put in on purpose. Each
// ends with the process alive; the counts of what it holds are taken after a
// warm-up and at the end, so that a leak per run shows as growth.
#pragma once

#include <windows.h>

#include <string>

#include "process_counts.h"

struct SoakResult {
    std::string name;
    int runs;              // runs of the command (or repeats of the fault)
    int expected;          // what should have happened once per run
    int good;              // how often it did: N of N when all is well
    int warmRuns;          // runs before `warm` was taken
    ProcessCounts warm;
    ProcessCounts end;
    double seconds;
    std::string problem;   // the first thing that went wrong; empty when none
};

// `sends` runs of the command, each sending one text to the local mailslot
// (recipient "."), every datagram checked byte for byte.
SoakResult RunSendSoak(int sends, int warmup);

// `runs` runs of the recipient dialog, each with an enumeration that fills
// the list (the network's answer stood in for), an item picked, and Cancel.
SoakResult RunDialogSoak(int runs, int warmup);

// The host ends the plug-in and frees the DLL from a message dispatched inside
// the plug-in: while an enumeration is held, while the recipient dialog is
// open, while a send is held. The editor goes on; the plug-in's code stays
// mapped for the threads that were inside it (it is kept loaded once its
// command has run) and nothing it held grows.
SoakResult RunUnloadDuringEnumeration(int repeats, int warmup);
SoakResult RunUnloadDuringDialog(int repeats, int warmup);
SoakResult RunUnloadDuringSend(int repeats, int warmup);

// During a held send: a re-entrant run of the command and a WM_QUIT, both
// from a message the send's pump dispatches.
SoakResult RunQuitAndReentryDuringSend(int repeats, int warmup);

// No worker thread can be created: the command reports error 1287.
SoakResult RunThreadCreationFailure(int repeats, int warmup);

// Nobody serves the recipient's mailslot: the command reports the open's error.
SoakResult RunOpenFailure(int repeats, int warmup);

// Each allocation that the command makes through the plug-in's import table
// (counted on a run without failures: a send, and the dialog with a filled
// list and an item picked), failed in turn, one per run: every run ends with
// nothing sent and no message box but the send's report of the failure.
SoakResult RunAllocationFailures(int runs, int warmup);

// How much each count may grow between the warm-up and the end of a short
// run before it counts as a leak.
struct FlatBounds {
    long long handles;
    long long threads;
    long long gdiObjects;
    long long userObjects;
    long long privateBytes;
    long long heapBytes;
};

// A count that a run does not judge.
const long long NOT_JUDGED = -1;

FlatBounds ShortRunBounds();

// True when 32-bit programs run through a user-mode emulator (the scripts say so).
bool RunningEmulated();

// True when no count grew past its bound; `why` names the first that did.
bool IsFlat(const SoakResult& result, const FlatBounds& bounds, std::string* why);
