// The inbox window's timers, shared by the parts that set and answer them.
#pragma once

#include <windows.h>

const UINT_PTR NOTIFY_TIMER = 1;
// During a flood a notification is shown at most this often.
const UINT NOTIFY_INTERVAL_MS = 2000;
const UINT_PTR REFRESH_TIMER = 2;
// During a flood the list takes in what arrived at most this often, so that
// the window keeps answering; a lone text is shown at once.
const UINT REFRESH_INTERVAL_MS = 100;
const UINT_PTR SEARCH_TIMER = 3;
