/*
 * Keeps held answers in a multimap keyed by due time, so the first entry is always the next one
 * due. Answers due at the same moment leave in the order they were held.
 */
#include "answer_queue.h"

AnswerQueue::AnswerQueue(size_t capacity_)
    : capacity(capacity_),
      spread(static_cast<std::minstd_rand::result_type>(GetTickCount64() ^ (GetCurrentProcessId() << 16)))
{
}

bool AnswerQueue::Hold(const HeldAnswer& answer, ULONGLONG nowMs)
{
    if (held.size() >= capacity)
        return false;
    // The delay runs from 0 to ANSWER_SPREAD_MS, both ends included.
    const ULONGLONG delay = std::uniform_int_distribution<DWORD>(0, ANSWER_SPREAD_MS)(spread);
    held.insert(std::make_pair(nowMs + delay, answer));
    return true;
}

bool AnswerQueue::TakeDue(ULONGLONG nowMs, HeldAnswer* answer)
{
    if (held.empty() || held.begin()->first > nowMs)
        return false;
    *answer = held.begin()->second;
    held.erase(held.begin());
    return true;
}

DWORD AnswerQueue::WaitBefore(ULONGLONG nowMs, DWORD most) const
{
    if (held.empty())
        return most;
    const ULONGLONG due = held.begin()->first;
    if (due <= nowMs)
        return 0;
    // With one due at 1300 and now 1000, the wait is 300, or most if that is smaller.
    return due - nowMs < most ? static_cast<DWORD>(due - nowMs) : most;
}
