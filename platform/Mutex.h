// A plain (non-recursive) mutual-exclusion lock.
#pragma once

#include <mutex>

class Mutex
{
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Waits without a time limit. Locking twice on one thread deadlocks.
    void Lock();
    bool TryLock();
    void Unlock();

    // The standard names, so std::lock_guard and std::unique_lock can hold it.
    void lock() { Lock(); }
    bool try_lock() { return TryLock(); }
    void unlock() { Unlock(); }

private:
    std::mutex m_Mutex;
};
