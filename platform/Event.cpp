// Event over a mutex and a condition variable: the flag is the state, waits
// test it against spurious wake-ups, and Set notifies under the lock.
#include "Event.h"

#include <chrono>

Event::Event(bool manualReset, bool initiallySet)
    : m_bManualReset(manualReset), m_bSet(initiallySet)
{
}

void Event::Set()
{
    // Notified under the lock: a waiter that gets through may free the event
    // at once, so nothing here may touch it after the unlock.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bSet = true;
    if (m_bManualReset)
        m_Changed.notify_all();
    else
        m_Changed.notify_one();
}

void Event::Reset()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bSet = false;
}

bool Event::Wait(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (timeoutMs < 0)
        m_Changed.wait(lock, [this] { return m_bSet; });
    else if (!m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_bSet; }))
        return false;
    if (!m_bManualReset)
        m_bSet = false;
    return true;
}

bool Event::IsSet()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bSet;
}
