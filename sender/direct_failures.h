// The recipients whose text went direct and brought no receipt, told in one
// message box once every recipient was tried, each with why.
#pragma once

#include <windows.h>

#include "direct_sender.h"

struct DirectFailure {
    const WCHAR* name;   // lives as long as the run's list of names
    DirectResult result;
};

class DirectFailures {
public:
    DirectFailures();
    ~DirectFailures();

    // Remembers a recipient whose result was not a receipt. When no room can
    // be had for it, it is shown in a box of its own at once.
    void Add(const WCHAR* name, const DirectResult& result, HWND owner, const WCHAR* caption, WORD port);
    // Shows the box, if any recipient failed, and forgets them.
    void Report(HWND owner, const WCHAR* caption, WORD port);

private:
    DirectFailure* failures;   // from the process heap, on the first failure
    DWORD count;

    DirectFailures(const DirectFailures&);
    DirectFailures& operator=(const DirectFailures&);
};
