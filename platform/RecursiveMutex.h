// A lock that the thread holding it may take again; it is free once released
// as often as it was taken.
#pragma once

#include <mutex>

class RecursiveMutex
{
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void Lock();
    bool TryLock();
    void Unlock();

    // The standard names, so std::lock_guard and std::unique_lock can hold it.
    void lock() { Lock(); }
    bool try_lock() { return TryLock(); }
    void unlock() { Unlock(); }

private:
    std::recursive_mutex m_Mutex;
};
