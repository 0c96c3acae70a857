// Threads that are started often for short jobs and never joined, such as one
// per connection: a job runs on a thread of its own, but a thread whose job
// has ended waits a while for the next one instead of ending, so the cost of
// starting a thread (stack, kernel task, first touches of fresh pages) is
// paid once for many jobs. At most one job runs on a thread at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

class ThreadCache
{
public:
    typedef void (*Procedure)(void* argument);

    // The largest record RunCopy hands over.
    static constexpr size_t JOB_DATA_BYTES = 32;

    // Threads get stacks of stackBytes (as Thread::StartDetached rounds it);
    // at most maxIdle wait for work at once, each for idleMs at most.
    ThreadCache(size_t stackBytes, int maxIdle, int idleMs);
    // Lets waiting threads go and waits until every thread has ended, those
    // still running a job included: no thread touches the cache afterwards.
    ~ThreadCache();
    ThreadCache(const ThreadCache&) = delete;
    ThreadCache& operator=(const ThreadCache&) = delete;

    // Runs procedure(argument) on a waiting thread, or on a new one when none
    // waits. False (nothing runs) when no thread could be started.
    bool Run(Procedure procedure, void* argument);
    // The same with a copy of the size bytes at data (JOB_DATA_BYTES at
    // most) as the argument; the copy lives as long as the job, so a small
    // record needs no allocation on one thread and free on another. False
    // (nothing runs) for a larger record too.
    bool RunCopy(Procedure procedure, const void* data, size_t size);

    // Threads alive now, running a job or waiting for one.
    int GetThreadCount();
    int GetIdleCount();

private:
    struct Job
    {
        Procedure procedure = nullptr;
        void* argument = nullptr;
        bool copied = false;   // the argument is data
        alignas(std::max_align_t) unsigned char data[JOB_DATA_BYTES];
    };
    struct Start;
    // A waiting thread: its own wake-up, so a hand-over wakes exactly the
    // thread chosen, which then needs no shared lock to take its job.
    struct Worker;

    static void ThreadMain(void* start);
    bool Hand(const Job& job);
    void Serve(Job& job);
    // After a job: waits for the next one; false when the thread is to end
    // (it is no longer counted then).
    bool WaitForJob(Worker& self, Job& job);
    void Unlink(Worker* worker);
    // Uncounts the calling thread; m_Mutex held.
    void EndThread();

    const size_t m_StackBytes;
    const int m_MaxIdle;
    const int m_IdleMs;
    std::mutex m_Mutex;
    std::condition_variable m_ThreadEnded;  // the destructor
    Worker* m_pIdleHead = nullptr;          // the most recently idle first
    int m_Threads = 0;
    int m_Idle = 0;
    bool m_Stopping = false;
};
