// One inbox per session: a second start brings the running one to the front.
#pragma once

#include <windows.h>

// Takes the inbox's name for this session; NULL when an inbox already runs
// (or the name cannot be taken).
HANDLE ClaimInbox();

// Asks the running inbox to show its window in front; false when its window
// did not appear, or did not answer, within a few seconds.
bool BringRunningInboxToFront();
