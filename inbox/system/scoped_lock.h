// Holds a critical section for the life of a scope: the inbox's one way of locking.
#pragma once

#include <windows.h>

class ScopedLock {
public:
    explicit ScopedLock(CRITICAL_SECTION* lock_) : lock(lock_) { EnterCriticalSection(lock); }
    ~ScopedLock() { LeaveCriticalSection(lock); }

private:
    CRITICAL_SECTION* lock;
    ScopedLock(const ScopedLock&);
    ScopedLock& operator=(const ScopedLock&);
};
