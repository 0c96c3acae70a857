// SIGPIPE blocked per thread with pthread_sigmask and taken back with a
// sigtimedwait that does not wait: the signal a write raised is directed at
// the writing thread, so no other thread can see it.
#include "PipeSignalGuard.h"

#include "OutputSignals.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>

PipeSignalGuard::PipeSignalGuard()
{
    if (OutputSignals::AreIgnored())
        return;
    sigemptyset(&m_PipeSet);
    sigaddset(&m_PipeSet, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &m_PipeSet, &m_Old) != 0)
        return;
    m_bActive = true;
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    m_bWasPending = sigismember(&pending, SIGPIPE) == 1;
}

PipeSignalGuard::~PipeSignalGuard()
{
    if (!m_bActive)
        return;
    sigset_t pending;
    sigemptyset(&pending);
    if (!m_bWasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1)
    {
        // Raised by a write under this guard: taken before it is unblocked.
        struct timespec zero = {0, 0};
        while (sigtimedwait(&m_PipeSet, nullptr, &zero) < 0 && errno == EINTR)
        {
        }
    }
    pthread_sigmask(SIG_SETMASK, &m_Old, nullptr);
}
