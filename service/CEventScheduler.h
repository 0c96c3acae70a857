// The scheduler: periodic and one-time tasks run one after the other by one
// thread with a one-second tick, holding the task-list mutex (taken before
// the log's mutex, never after it). Due times come from Clock::Now, which
// tests can set. Also the clean-up tasks of the log and output directories.
#pragma once

#include "CStr.h"
#include "Event.h"
#include "Mutex.h"
#include "Thread.h"

#include <atomic>
#include <cstdint>
#include <ctime>

// A task's work; its result is ignored. It must not add tasks (the list's
// mutex is held while it runs).
typedef bool (*SchedulerFunction)(void* user);

struct SchedulerTask
{
    // Flag bits.
    static constexpr int REPEAT = 1;

    SchedulerTask* m_pNext = nullptr;
    int m_nFlags = 0;
    SchedulerFunction m_pFunction = nullptr;
    time_t m_Due = 0;            // runs at the first pass at or after this time
    uint64_t m_nInterval = 0;    // seconds between runs of a repeating task
    void* m_pUser = nullptr;
};

class CEventScheduler
{
public:
    static constexpr int TICK_SECONDS = 1;

    // Starts the scheduler thread; throws the plain integer 0 when it cannot.
    // Without startThread nothing runs until RunPass is called (tests).
    explicit CEventScheduler(bool startThread = true);
    // Stops and joins the thread (a running task is finished first) and frees the tasks.
    ~CEventScheduler();
    CEventScheduler(const CEventScheduler&) = delete;
    CEventScheduler& operator=(const CEventScheduler&) = delete;

    // A repeating task (flags with REPEAT) first runs interval seconds from
    // now, then every interval seconds counted from the pass that ran it. A
    // one-time task takes interval as its due time (seconds since 1970) and
    // is removed after it ran. Null for a null function or a zero interval.
    SchedulerTask* AddTask(SchedulerFunction function, void* user, uint64_t interval, int flags);

    // One pass over the list: runs every task that is due. The thread does
    // this once per tick.
    void RunPass();

    int GetTaskCount();

private:
    static void SchedulerThread(void* scheduler);

    std::atomic<bool> m_bRunning;
    int m_nTick;
    SchedulerTask* m_pFirst;
    Mutex m_Mutex;
    Thread m_Thread;
    SchedulerTask* m_pLast;
    Event m_Stop;               // ends the tick's sleep early at destruction
};

// Deletes every file (never a directory) of directory whose name begins with
// prefix (case ignored) and that was created more than age seconds ago.
// Logs the files it could not delete and the count it did; always true.
bool RemoveOldFiles(CStr directory, const char* prefix, uint32_t age);

// The two clean-up tasks: old daily logs ("znrx", the log maximum age) and
// old result files ("zarnrx_", the output clean time; then the out
// directory's ledger, OutputQuota, learns what is left). The user pointer is
// not used.
bool CleanLogDirectory(void* user);
bool CleanOutputDirectory(void* user);

// The log flush as a task; user is the CLogFile.
bool FlushLogTask(void* log);
