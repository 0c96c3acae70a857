// Output signals set to SIG_IGN with sigaction; the flag lets the sends that
// hold SIGPIPE back per call (PipeSignalGuard) skip that work.
#include "OutputSignals.h"

#include <atomic>
#include <csignal>

namespace
{
std::atomic<bool> g_Ignored{false};
}

bool OutputSignals::Ignore()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    const bool ignored = sigaction(SIGPIPE, &action, nullptr) == 0 && sigaction(SIGXFSZ, &action, nullptr) == 0;
    if (ignored)
        g_Ignored = true;
    return ignored;
}

bool OutputSignals::AreIgnored()
{
    return g_Ignored.load(std::memory_order_relaxed);
}
