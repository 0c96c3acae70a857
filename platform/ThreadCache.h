// Threads that are started often for short jobs and never joined, such as one
// per connection: a job runs on a thread of its own, but a thread whose job
// has ended waits a while for the next one instead of ending, so the cost of
// starting a thread (stack, kernel task, first touches of fresh pages) is
// paid once for many jobs. At most one job runs on a thread at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

class ThreadCache
{
public:
    typedef void (*Procedure)(void* argument);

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

    // Threads alive now, running a job or waiting for one.
    int GetThreadCount();
    int GetIdleCount();

private:
    struct Job
    {
        Procedure procedure;
        void* argument;
    };
    struct Start
    {
        ThreadCache* cache;
        Job job;
    };

    static void ThreadMain(void* start);
    void Serve(Job job);

    const size_t m_StackBytes;
    const int m_MaxIdle;
    const int m_IdleMs;
    std::mutex m_Mutex;
    std::condition_variable m_WorkOrStop;   // waiting threads
    std::condition_variable m_ThreadEnded;  // the destructor
    std::deque<Job> m_Jobs;                 // handed over, not yet taken
    int m_Threads = 0;
    int m_Idle = 0;
    bool m_Stopping = false;
};
