// The process's stop: an atomic flag for quick checks, an eventfd for waits
// that poll, and a list of armed watches, all changed under one lock so that
// a watch disarmed is never acted on afterwards.
#include "ProcessStop.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{

std::mutex g_Lock;
std::atomic<bool> g_Requested{false};
// Made on first use, kept for the life of the process.
std::atomic<int> g_Handle{-1};
ProcessStop::Watch* g_pArmed = nullptr;

// Under g_Lock.
int HandleLocked()
{
    int handle = g_Handle.load();
    if (handle < 0)
    {
        handle = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        g_Handle = handle;
    }
    return handle;
}

}   // namespace

void ProcessStop::Request()
{
    std::lock_guard<std::mutex> hold(g_Lock);
    if (g_Requested.exchange(true))
        return;
    int handle = HandleLocked();
    if (handle >= 0)
    {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = write(handle, &one, sizeof(one));
    }
    while (Watch* watch = g_pArmed)
    {
        g_pArmed = watch->m_pNext;
        if (g_pArmed)
            g_pArmed->m_pPrev = nullptr;
        watch->m_pPrev = watch->m_pNext = nullptr;
        watch->m_bArmed = false;
        watch->m_pAction(watch->m_pUser);
    }
}

bool ProcessStop::IsRequested()
{
    return g_Requested.load();
}

int ProcessStop::GetHandle()
{
    int handle = g_Handle.load();
    if (handle >= 0)
        return handle;
    std::lock_guard<std::mutex> hold(g_Lock);
    return HandleLocked();
}

void ProcessStop::Reset()
{
    std::lock_guard<std::mutex> hold(g_Lock);
    g_Requested = false;
    int handle = g_Handle.load();
    if (handle >= 0)
    {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t ignored = read(handle, &count, sizeof(count));
    }
}

ProcessStop::Watch::~Watch()
{
    Disarm();
}

bool ProcessStop::Watch::Arm(Action action, void* user)
{
    std::lock_guard<std::mutex> hold(g_Lock);
    if (g_Requested.load())
    {
        if (action)
            action(user);
        return false;
    }
    if (m_bArmed || !action)
        return m_bArmed;
    m_pAction = action;
    m_pUser = user;
    m_pPrev = nullptr;
    m_pNext = g_pArmed;
    if (g_pArmed)
        g_pArmed->m_pPrev = this;
    g_pArmed = this;
    m_bArmed = true;
    return true;
}

void ProcessStop::Watch::Disarm()
{
    std::lock_guard<std::mutex> hold(g_Lock);
    if (!m_bArmed)
        return;
    if (m_pPrev)
        m_pPrev->m_pNext = m_pNext;
    else
        g_pArmed = m_pNext;
    if (m_pNext)
        m_pNext->m_pPrev = m_pPrev;
    m_pPrev = m_pNext = nullptr;
    m_bArmed = false;
}
