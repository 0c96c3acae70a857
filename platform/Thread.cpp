#include "Thread.h"

#include <chrono>
#include <exception>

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

void Thread::Sleep(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
