// Thread reuse for short jobs: a job goes to a waiting thread when one waits
// (one waiting thread per queued job), else to a new detached thread. The
// object counts its threads and its destructor waits for the count to reach
// zero; a thread's last touch of the object is under its mutex.
#include "ThreadCache.h"

#include "Thread.h"

#include <chrono>

ThreadCache::ThreadCache(size_t stackBytes, int maxIdle, int idleMs)
    : m_StackBytes(stackBytes), m_MaxIdle(maxIdle < 0 ? 0 : maxIdle), m_IdleMs(idleMs < 0 ? 0 : idleMs)
{
}

ThreadCache::~ThreadCache()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Stopping = true;
    m_WorkOrStop.notify_all();
    m_ThreadEnded.wait(lock, [this] { return m_Threads == 0; });
}

bool ThreadCache::Run(Procedure procedure, void* argument)
{
    if (!procedure)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Stopping)
            return false;
        if (m_Idle > static_cast<int>(m_Jobs.size()))
        {
            m_Jobs.push_back(Job{procedure, argument});
            m_WorkOrStop.notify_one();
            return true;
        }
        m_Threads++;
    }
    Start* start = new Start{this, Job{procedure, argument}};
    if (Thread::StartDetached(ThreadMain, start, m_StackBytes))
        return true;
    delete start;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Threads--;
    m_ThreadEnded.notify_all();
    return false;
}

void ThreadCache::ThreadMain(void* argument)
{
    Start start = *static_cast<Start*>(argument);
    delete static_cast<Start*>(argument);
    start.cache->Serve(start.job);
}

void ThreadCache::Serve(Job job)
{
    for (;;)
    {
        job.procedure(job.argument);

        std::unique_lock<std::mutex> lock(m_Mutex);
        bool haveJob = false;
        if (!m_Stopping && m_Idle < m_MaxIdle)
        {
            m_Idle++;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_IdleMs);
            m_WorkOrStop.wait_until(lock, deadline, [this] { return m_Stopping || !m_Jobs.empty(); });
            m_Idle--;
            // A job queued for a waiting thread is taken even when stopping
            // or past the deadline: Run promised it would run.
            if (!m_Jobs.empty())
            {
                job = m_Jobs.front();
                m_Jobs.pop_front();
                haveJob = true;
            }
        }
        if (!haveJob)
        {
            m_Threads--;
            // Notified under the lock: the destructor may free the object as
            // soon as it gets the lock back.
            m_ThreadEnded.notify_all();
            return;
        }
    }
}

int ThreadCache::GetThreadCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Threads;
}

int ThreadCache::GetIdleCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Idle;
}
