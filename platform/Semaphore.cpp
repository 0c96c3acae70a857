// The counting semaphore over a mutex and a condition variable.
#include "Semaphore.h"

#include <chrono>

Semaphore::Semaphore(int turns) : m_Free(turns)
{
}

bool Semaphore::Acquire(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    auto available = [this] { return m_Free > 0; };
    if (timeoutMs < 0)
        m_Released.wait(lock, available);
    else if (!m_Released.wait_for(lock, std::chrono::milliseconds(timeoutMs), available))
        return false;
    m_Free--;
    return true;
}

void Semaphore::Release()
{
    // Notified under the lock, as in Event: a waiter may free the object at once.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Free++;
    m_Released.notify_one();
}

int Semaphore::Free()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Free;
}
