// RecursiveMutex over std::recursive_mutex; the named calls only forward.
#include "RecursiveMutex.h"

void RecursiveMutex::Lock()
{
    m_Mutex.lock();
}

bool RecursiveMutex::TryLock()
{
    return m_Mutex.try_lock();
}

void RecursiveMutex::Unlock()
{
    m_Mutex.unlock();
}
