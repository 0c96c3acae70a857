// Stop signals through a signalfd, and a wake through an eventfd, both polled
// by the one waiting thread. No signal handler runs, so nothing here has to
// be async-signal-safe.
#include "StopSignals.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace
{

std::mutex g_Lock;
int g_SignalFd = -1;
int g_WakeFd = -1;

void StopSet(sigset_t& set)
{
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
}

}   // namespace

bool StopSignals::Block()
{
    std::lock_guard<std::mutex> hold(g_Lock);
    if (g_SignalFd >= 0)
        return true;
    sigset_t set;
    StopSet(set);
    // An ignored signal is dropped even while blocked (a shell starts background
    // jobs with SIGINT ignored): take the default action back, so it is queued.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return false;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    g_SignalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    g_WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g_SignalFd < 0 || g_WakeFd < 0)
    {
        if (g_SignalFd >= 0)
            close(g_SignalFd);
        if (g_WakeFd >= 0)
            close(g_WakeFd);
        g_SignalFd = g_WakeFd = -1;
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return false;
    }
    return true;
}

StopSignals::WaitResult StopSignals::Wait()
{
    int signalFd, wakeFd;
    {
        std::lock_guard<std::mutex> hold(g_Lock);
        signalFd = g_SignalFd;
        wakeFd = g_WakeFd;
    }
    if (signalFd < 0 || wakeFd < 0)
        return WaitResult::Failed;
    for (;;)
    {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int r = poll(fds, 2, -1);
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            return WaitResult::Failed;
        }
        if (fds[0].revents & POLLIN)
        {
            signalfd_siginfo info;
            if (read(signalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
                return WaitResult::Stop;
        }
        if (fds[1].revents & POLLIN)
        {
            uint64_t count = 0;
            if (read(wakeFd, &count, sizeof(count)) == static_cast<ssize_t>(sizeof(count)))
                return WaitResult::Woken;
        }
    }
}

void StopSignals::Wake()
{
    std::lock_guard<std::mutex> hold(g_Lock);
    if (g_WakeFd < 0)
        return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(g_WakeFd, &one, sizeof(one));
}

void StopSignals::Release()
{
    std::lock_guard<std::mutex> hold(g_Lock);
    if (g_SignalFd < 0)
        return;
    close(g_SignalFd);
    close(g_WakeFd);
    g_SignalFd = g_WakeFd = -1;
    sigset_t set;
    StopSet(set);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
