// The scheduler's thread and task list, and the clean-up tasks. Lock order:
// the task-list mutex, then (inside the tasks) the log's mutex or the out
// directory ledger's (OutputQuota), never both at once.
#include "CEventScheduler.h"

#include "CConfig.h"
#include "CHttpServer.h"
#include "CLogFile.h"
#include "Clock.h"
#include "DirectoryScan.h"
#include "FileSystem.h"
#include "OutputQuota.h"
#include "ServiceControl.h"

#include <limits>
#include <vector>

namespace
{

// Adds without overflow by saturating at the largest time_t: the test compares seconds with the
// room left above t, as the sum itself could overflow. With 10 seconds of room, 11 gives the
// maximum and 10 is still added. t must not be negative, or the subtraction can overflow.
time_t AddSeconds(time_t t, uint64_t seconds)
{
    const time_t last = std::numeric_limits<time_t>::max();
    if (seconds > static_cast<uint64_t>(last - t))
        return last;
    return t + static_cast<time_t>(seconds);
}

// Null before a server exists or while it has no log, so callers test the result before writing.
CLogFile* ServerLog()
{
    return g_Server ? g_Server->m_pLog : nullptr;
}

}   // namespace

CEventScheduler::CEventScheduler(bool startThread)
    : m_bRunning(true), m_nTick(TICK_SECONDS), m_pFirst(nullptr), m_pLast(nullptr), m_Stop(true, false)
{
    // Started in the body, once every member is initialised, because the new thread uses the list,
    // mutex and event at once.
    if (startThread && !m_Thread.Start(SchedulerThread, this))
        throw 0;
}

CEventScheduler::~CEventScheduler()
{
    // Cleared before the event is set, so the thread finds the flag false when it wakes and leaves
    // its loop.
    m_bRunning = false;
    m_Stop.Set();
    m_Thread.Join();
    // After the join no pass can be walking the list, so the tasks are freed without the mutex.
    SchedulerTask* task = m_pFirst;
    while (task)
    {
        SchedulerTask* next = task->m_pNext;
        delete task;
        task = next;
    }
    m_pFirst = m_pLast = nullptr;
}

SchedulerTask* CEventScheduler::AddTask(SchedulerFunction function, void* user, uint64_t interval, int flags)
{
    if (!function || interval == 0)
        return nullptr;
    SchedulerTask* task = new SchedulerTask;
    task->m_nFlags = flags;
    task->m_pFunction = function;
    task->m_pUser = user;
    if (flags & SchedulerTask::REPEAT)
    {
        task->m_nInterval = interval;
        task->m_Due = AddSeconds(Clock::Now(), interval);
    }
    else
    {
        // Here interval is a point in time, so it is clamped but not added to the clock; one
        // already past is due at the next pass.
        task->m_Due = interval > static_cast<uint64_t>(std::numeric_limits<time_t>::max())
                          ? std::numeric_limits<time_t>::max()
                          : static_cast<time_t>(interval);
    }
    // The task is filled in before the lock, so a pass only meets complete tasks. The list owns it
    // from here: a one-time task's returned pointer dangles once the task has run.
    std::lock_guard<Mutex> hold(m_Mutex);
    if (m_pFirst)
        m_pLast->m_pNext = task;
    else
        m_pFirst = task;
    m_pLast = task;
    return task;
}

void CEventScheduler::RunPass()
{
    std::lock_guard<Mutex> hold(m_Mutex);
    if (!m_pFirst)
        return;
    // One time for the whole pass, so lateness in one task is not made up by the next.
    time_t now = Clock::Now();
    SchedulerTask* previous = nullptr;
    SchedulerTask* task = m_pFirst;
    while (task)
    {
        SchedulerTask* next = task->m_pNext;
        if (task->m_Due <= now)
        {
            // Runs with the mutex held, so a slow task delays the later ones and blocks AddTask
            // and GetTaskCount.
            task->m_pFunction(task->m_pUser);
            if (task->m_nFlags & SchedulerTask::REPEAT)
            {
                // Counted from this pass, not from the old due time: a 60-second task due at 1000
                // but run at 1003 is next due at 1063, and missed runs are not caught up.
                task->m_Due = AddSeconds(now, task->m_nInterval);
            }
            else
            {
                if (previous)
                    previous->m_pNext = next;
                else
                    m_pFirst = next;
                // Removing the tail moves m_pLast back, to null if the list is now empty;
                // otherwise AddTask would append to a freed task.
                if (m_pLast == task)
                    m_pLast = previous;
                delete task;
                task = next;
                // Skips the step below, since previous must not become the deleted task.
                continue;
            }
        }
        previous = task;
        task = next;
    }
}

int CEventScheduler::GetTaskCount()
{
    std::lock_guard<Mutex> hold(m_Mutex);
    int count = 0;
    for (SchedulerTask* task = m_pFirst; task; task = task->m_pNext)
        count++;
    return count;
}

void CEventScheduler::SchedulerThread(void* argument)
{
    CEventScheduler* scheduler = static_cast<CEventScheduler*>(argument);
    while (scheduler->m_bRunning)
    {
        // The first pass comes before any wait, so tasks already due run as soon as the thread
        // starts.
        scheduler->RunPass();
        // The destructor sets the event, so a stop does not wait out the tick.
        scheduler->m_Stop.Wait(scheduler->m_nTick * 1000);
    }
}

bool RemoveOldFiles(CStr directory, const char* prefix, uint32_t age)
{
    std::vector<DirectoryEntry> entries;
    if (directory.IsEmpty() || !DirectoryScan::Read(directory.Str(), entries))
        return true;
    CStr wanted(prefix);
    // Signed 64-bit arithmetic lets an age larger than the clock go negative, matching no ordinary
    // file, instead of wrapping. With now 1000000 and age 86400 the threshold is 913600: a file
    // created at 913599 goes, one at 913600 stays.
    long long threshold = static_cast<long long>(Clock::Now()) - static_cast<long long>(age);
    int removed = 0;
    for (const DirectoryEntry& entry : entries)
    {
        // Judged only by times read: an entry without status stays.
        if (entry.isDirectory || !entry.hasStatus)
            continue;
        CStr name(entry.name.c_str());
        // An empty prefix matches every file in the directory.
        if (!wanted.IsEmpty() && name.CompareNoCasePrefix(wanted.Str(), wanted.GetLength()) != 0)
            continue;
        if (entry.createdTime >= threshold)
            continue;
        CStr path = directory;
        path.AppendChar(FileSystem::Separator);
        path.Append(name.Str());
        if (FileSystem::DeleteFile(path.Str()))
            removed++;
        else if (CLogFile* log = ServerLog())
            log->Write("SCHEDULER: Unable to remove \"%s\"", path.Str());
    }
    CLogFile* log = ServerLog();
    if (removed > 0 && log)
        log->Write("SCHEDULER: Removed %d files from the \"%s\" directory", removed, directory.Str());
    return true;
}

bool CleanLogDirectory(void*)
{
    if (!g_Config)
        return true;
    return RemoveOldFiles(g_Config->m_strLogDir, "znrx", static_cast<uint32_t>(g_Config->m_nLogMaxAge));
}

bool CleanOutputDirectory(void*)
{
    if (!g_Config)
        return true;
    RemoveOldFiles(g_Config->m_strOutDir, "zarnrx_", static_cast<uint32_t>(g_Config->m_nOutClean));
    // The bound's ledger learns what is left, here rather than on a request.
    OutputQuota::Shared().Rescan();
    return true;
}

bool FlushLogTask(void* log)
{
    return log && static_cast<CLogFile*>(log)->Flush();
}
