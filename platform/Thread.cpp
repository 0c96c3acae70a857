// Thread over std::thread, and over pthreads for detached threads with a stack
// size of their own. A thread that cannot start is a false return, never a throw.
#include "Thread.h"

#include <chrono>
#include <exception>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

namespace
{
// A running thread, or none when the system cannot start one.
std::thread Launch(std::function<void()> body)
{
    try
    {
        return std::thread(std::move(body));
    }
    catch (const std::exception&)
    {
        return std::thread();
    }
}
}

Thread::~Thread()
{
    if (!m_Thread.joinable())
        return;
    // An object destroyed by its own thread cannot wait for itself.
    if (m_Thread.get_id() == std::this_thread::get_id())
        m_Thread.detach();
    else
        m_Thread.join();
}

bool Thread::Start(Procedure procedure, void* argument)
{
    if (!procedure)
        return false;
    return Start([procedure, argument] { procedure(argument); });
}

bool Thread::Start(std::function<void()> body)
{
    if (!body || m_Thread.joinable())
        return false;
    m_Thread = Launch(std::move(body));
    return m_Thread.joinable();
}

void Thread::Join()
{
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id())
        m_Thread.join();
}

bool Thread::StartDetached(Procedure procedure, void* argument)
{
    if (!procedure)
        return false;
    return StartDetached([procedure, argument] { procedure(argument); });
}

bool Thread::StartDetached(std::function<void()> body)
{
    if (!body)
        return false;
    std::thread t = Launch(std::move(body));
    if (!t.joinable())
        return false;
    t.detach();
    return true;
}

namespace
{
struct DetachedStart
{
    Thread::Procedure procedure;
    void* argument;
};

void* RunDetached(void* start)
{
    DetachedStart run = *static_cast<DetachedStart*>(start);
    delete static_cast<DetachedStart*>(start);
    run.procedure(run.argument);
    return nullptr;
}
}

bool Thread::StartDetached(Procedure procedure, void* argument, size_t stackBytes)
{
    if (!procedure)
        return false;
    // Whole pages, and never below 64 KiB or what the system needs for a thread.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t least = static_cast<size_t>(PTHREAD_STACK_MIN);
    if (least < 64 * 1024)
        least = 64 * 1024;
    if (stackBytes < least)
        stackBytes = least;
    stackBytes = (stackBytes + page - 1) / page * page;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    bool ok = pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
              pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
    DetachedStart* start = ok ? new DetachedStart{procedure, argument} : nullptr;
    pthread_t thread;
    if (ok && pthread_create(&thread, &attributes, RunDetached, start) != 0)
    {
        delete start;
        ok = false;
    }
    pthread_attr_destroy(&attributes);
    return ok;
}

void Thread::Sleep(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
