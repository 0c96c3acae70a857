// Thread reuse for short jobs: a job goes to the thread that became idle last
// (its stack and caches are warm), woken through its own wake word, else to a
// new detached thread. A hand-over is one short lock and one wake. The object
// counts its threads and its destructor waits for the count to reach zero; a
// thread's last touch of the object is under its mutex.
#include "ThreadCache.h"

#include "Thread.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

struct ThreadCache::Start
{
    ThreadCache* cache;
    Job job;
};

struct ThreadCache::Worker
{
    // 1 once the thread is chosen and its job set. The chooser's release store
    // publishes the job to the thread's acquire load, an ordering the race
    // detectors see (they do not see a semaphore's clock wait); the thread
    // sleeps on the word itself (a futex), so the wake reaches it alone.
    std::atomic<uint32_t> woken{0};
    Job job;   // set by the one who took the worker off the idle list
    Worker* prev = nullptr;
    Worker* next = nullptr;
    bool idle = false;   // on the idle list

    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
                  "the kernel waits on the atomic's own 32 bits");

    // Until posted, or until the CLOCK_MONOTONIC deadline passes (false);
    // without a deadline, until posted.
    bool WaitUntil(const timespec* deadline)
    {
        while (woken.load(std::memory_order_acquire) == 0)
        {
            // Sleeps only while the word is still 0; an absolute deadline on
            // the monotonic clock, whatever happens to the wall clock.
            long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&woken), FUTEX_WAIT_BITSET_PRIVATE, 0u,
                             deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
            if (r != 0 && errno == ETIMEDOUT)
                return woken.load(std::memory_order_acquire) != 0;
        }
        return true;
    }
    void Wait() { WaitUntil(nullptr); }
    // Before going on the idle list: a wake of the last round may still be on
    // its way, and the wait takes it for a spurious one.
    void Rearm() { woken.store(0, std::memory_order_relaxed); }
    // The thread may see the store, run its job and even end before the wake
    // below is made; a wake of a word nobody waits on does nothing, and any
    // later waiter there rechecks its own word.
    void Post()
    {
        woken.store(1, std::memory_order_release);
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&woken), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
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
        // idle list, the worker waits for this post before it does anything.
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
        self.Rearm();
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
    if (!self.WaitUntil(&deadline))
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
