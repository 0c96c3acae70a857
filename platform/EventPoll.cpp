// EventPoll over epoll, with an eventfd as the wake-up: the wake descriptor
// is watched like a socket, and its reports are swallowed by Wait.
#include "EventPoll.h"

#include <cerrno>
#include <cstdint>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{

uint32_t ToEpoll(unsigned events)
{
    uint32_t e = 0;
    if (events & EventPoll::READABLE)
        e |= EPOLLIN | EPOLLRDHUP;
    if (events & EventPoll::WRITABLE)
        e |= EPOLLOUT;
    return e;
}

// Up to this many reports are read from the system in one wait.
const int BATCH = 256;

}   // namespace

EventPoll::~EventPoll()
{
    Close();
}

bool EventPoll::Open()
{
    Close();
    m_Poll = epoll_create1(EPOLL_CLOEXEC);
    m_Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_Poll < 0 || m_Wake < 0)
    {
        Close();
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;   // the wake-up: no caller's pointer is null
    if (epoll_ctl(m_Poll, EPOLL_CTL_ADD, m_Wake, &ev) != 0)
    {
        Close();
        return false;
    }
    return true;
}

void EventPoll::Close()
{
    if (m_Poll >= 0)
        ::close(m_Poll);
    if (m_Wake >= 0)
        ::close(m_Wake);
    m_Poll = m_Wake = -1;
}

bool EventPoll::Watch(SocketHandle socket, unsigned events, void* data)
{
    epoll_event ev{};
    ev.events = ToEpoll(events);
    ev.data.ptr = data;
    return data && m_Poll >= 0 && epoll_ctl(m_Poll, EPOLL_CTL_ADD, socket, &ev) == 0;
}

bool EventPoll::Change(SocketHandle socket, unsigned events, void* data)
{
    epoll_event ev{};
    ev.events = ToEpoll(events);
    ev.data.ptr = data;
    return data && m_Poll >= 0 && epoll_ctl(m_Poll, EPOLL_CTL_MOD, socket, &ev) == 0;
}

void EventPoll::Forget(SocketHandle socket)
{
    if (m_Poll >= 0 && socket >= 0)
        epoll_ctl(m_Poll, EPOLL_CTL_DEL, socket, nullptr);
}

int EventPoll::Wait(Ready* out, int max, int timeoutMs)
{
    if (m_Poll < 0 || !out || max <= 0)
        return -1;
    epoll_event events[BATCH];
    const int want = max < BATCH ? max : BATCH;
    int n;
    do
        n = epoll_wait(m_Poll, events, want, timeoutMs);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    int count = 0;
    for (int i = 0; i < n; i++)
    {
        if (!events[i].data.ptr)
        {
            uint64_t value;
            while (::read(m_Wake, &value, sizeof(value)) > 0)
            {
            }
            continue;
        }
        Ready& r = out[count++];
        r.data = events[i].data.ptr;
        r.readable = (events[i].events & (EPOLLIN | EPOLLRDHUP)) != 0;
        r.writable = (events[i].events & EPOLLOUT) != 0;
        r.failed = (events[i].events & (EPOLLERR | EPOLLHUP)) != 0;
    }
    return count;
}

void EventPoll::Wake()
{
    const uint64_t one = 1;
    if (m_Wake >= 0)
    {
        // A full counter means a wake-up is pending already.
        [[maybe_unused]] ssize_t r = ::write(m_Wake, &one, sizeof(one));
    }
}
