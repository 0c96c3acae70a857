// Holds SIGPIPE back on the calling thread around writes that cannot be told
// not to raise it (a write to a pipe, sendfile to a socket): while the guard
// lives the signal stays blocked, and one that a write raised (a failed one,
// or one that sent part of its bytes before the peer was found gone) is
// taken back when the guard ends, so it never reaches the process. Skipped
// where the process ignores the signal (OutputSignals::Ignore).
// For the platform's own sources only.
#pragma once

#include <csignal>

class PipeSignalGuard
{
public:
    PipeSignalGuard();
    ~PipeSignalGuard();
    PipeSignalGuard(const PipeSignalGuard&) = delete;
    PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

private:
    bool m_bActive = false;       // the signal was blocked here
    bool m_bWasPending = false;   // one was pending before: not ours to take
    sigset_t m_PipeSet;
    sigset_t m_Old;
};
