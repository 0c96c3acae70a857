// A counting semaphore: a fixed number of turns that threads take and give
// back, for bounding how many threads do a costly piece of work at once. A
// waiter may give up after a time-out.
#pragma once

#include <condition_variable>
#include <mutex>

class Semaphore
{
public:
    explicit Semaphore(int turns);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Takes a turn, waiting up to timeoutMs for one (a negative time-out
    // waits without limit, 0 only tries). False when the time ran out.
    bool Acquire(int timeoutMs);
    // Gives a taken turn back, letting one waiter through.
    void Release();
    // Turns free at this moment.
    int Free();

private:
    std::mutex m_Mutex;
    std::condition_variable m_Released;
    int m_Free;
};

// Holds one turn of a semaphore for a scope when it got one.
class SemaphoreTurn
{
public:
    SemaphoreTurn(Semaphore& semaphore, int timeoutMs)
        : m_Semaphore(semaphore), m_Held(semaphore.Acquire(timeoutMs))
    {
    }
    ~SemaphoreTurn()
    {
        if (m_Held)
            m_Semaphore.Release();
    }
    SemaphoreTurn(const SemaphoreTurn&) = delete;
    SemaphoreTurn& operator=(const SemaphoreTurn&) = delete;

    bool Held() const { return m_Held; }

private:
    Semaphore& m_Semaphore;
    bool m_Held;
};
