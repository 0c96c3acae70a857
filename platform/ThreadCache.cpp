// Thread reuse for short jobs: a job goes to the thread that became idle last
// (its stack and caches are warm), woken through its own semaphore, else to a
// new detached thread. A hand-over is one short lock and one wake. The object
// counts its threads and its destructor waits for the count to reach zero; a
// thread's last touch of the object is under its mutex.
#include "ThreadCache.h"

#include "Thread.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <semaphore.h>

struct ThreadCache::Start
{
    ThreadCache* cache;
    Job job;
};

struct ThreadCache::Worker
{
    sem_t wake;
    Job job;   // set by the one who took the worker off the idle list
    Worker* prev = nullptr;
    Worker* next = nullptr;
    bool idle = false;   // on the idle list

    Worker() { sem_init(&wake, 0, 0); }
    ~Worker() { sem_destroy(&wake); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Until posted, or until deadline passes (false).
    bool WaitUntil(const timespec& deadline)
    {
        for (;;)
        {
            if (sem_clockwait(&wake, CLOCK_MONOTONIC, &deadline) == 0)
                return true;
            if (errno != EINTR)
                return false;
        }
    }
    void Wait()
    {
        while (sem_wait(&wake) != 0)
        {
        }
    }
    void Post() { sem_post(&wake); }
};

ThreadCache::ThreadCache(size_t stackBytes, int maxIdle, int idleMs)
    : m_StackBytes(stackBytes), m_MaxIdle(maxIdle < 0 ? 0 : maxIdle), m_IdleMs(idleMs < 0 ? 0 : idleMs)
{
}

ThreadCache::~ThreadCache()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Stopping = true;
    // Each waiting thread gets an empty job: it ends.
    while (Worker* worker = m_pIdleHead)
    {
        Unlink(worker);
        worker->job = Job();
        worker->Post();   // under the lock: the thread cannot end before it is woken
    }
    m_ThreadEnded.wait(lock, [this] { return m_Threads == 0; });
}

bool ThreadCache::Run(Procedure procedure, void* argument)
{
    Job job;
    job.procedure = procedure;
    job.argument = argument;
    return Hand(job);
}

bool ThreadCache::RunCopy(Procedure procedure, const void* data, size_t size)
{
    if (size > JOB_DATA_BYTES || (!data && size > 0))
        return false;
    Job job;
    job.procedure = procedure;
    job.copied = true;
    if (size > 0)
        std::memcpy(job.data, data, size);
    return Hand(job);
}

bool ThreadCache::Hand(const Job& job)
{
    if (!job.procedure)
        return false;
    Worker* worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Stopping)
            return false;
        worker = m_pIdleHead;
        if (worker)
        {
            Unlink(worker);
            worker->job = job;
        }
        else
            m_Threads++;
    }
    if (worker)
    {
        // Outside the lock, so the woken thread never waits for it. Off the
        // idle list, the worker cannot end before this post reaches it.
        worker->Post();
        return true;
    }
    Start* start = new Start{this, job};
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
    Start* start = static_cast<Start*>(argument);
    ThreadCache* cache = start->cache;
    Job job = start->job;
    delete start;
    cache->Serve(job);
}

void ThreadCache::Serve(Job& job)
{
    Worker self;
    do
        job.procedure(job.copied ? static_cast<void*>(job.data) : job.argument);
    while (WaitForJob(self, job));
}

bool ThreadCache::WaitForJob(Worker& self, Job& job)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Stopping || m_Idle >= m_MaxIdle)
        {
            EndThread();
            return false;
        }
        self.prev = nullptr;
        self.next = m_pIdleHead;
        if (m_pIdleHead)
            m_pIdleHead->prev = &self;
        m_pIdleHead = &self;
        self.idle = true;
        m_Idle++;
    }
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += m_IdleMs / 1000;
    deadline.tv_nsec += static_cast<long>(m_IdleMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    if (!self.WaitUntil(deadline))
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (self.idle)
            {
                // Nobody chose this thread in its time: it ends.
                Unlink(&self);
                EndThread();
                return false;
            }
        }
        // Chosen just as the time ran out: the post is on its way.
        self.Wait();
    }
    job = self.job;
    if (job.procedure)
        return true;
    std::lock_guard<std::mutex> lock(m_Mutex);
    EndThread();
    return false;
}

void ThreadCache::Unlink(Worker* worker)
{
    if (worker->prev)
        worker->prev->next = worker->next;
    else
        m_pIdleHead = worker->next;
    if (worker->next)
        worker->next->prev = worker->prev;
    worker->prev = worker->next = nullptr;
    worker->idle = false;
    m_Idle--;
}

void ThreadCache::EndThread()
{
    m_Threads--;
    // Notified under the lock: the destructor may free the object as soon as
    // it gets the lock back.
    m_ThreadEnded.notify_all();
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
