// The focus of this file is the stop signals: blocked, waited for, woken.
#include "StopSignals.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

// Signals and wakes are kept until the wait: each comes back once, in any order.
TEST(StopSignals, SignalsAndWakesReachTheWait)
{
    EXPECT_EXIT(
        {
            std::signal(SIGINT, SIG_IGN);   // as a shell starts a background job
            if (!StopSignals::Block())
                std::exit(10);
            ::kill(::getpid(), SIGTERM);   // blocked: waits for us, does not kill
            if (StopSignals::Wait() != StopSignals::WaitResult::Stop)
                std::exit(11);
            Thread waker;
            waker.Start([] { StopSignals::Wake(); });
            if (StopSignals::Wait() != StopSignals::WaitResult::Woken)
                std::exit(12);
            waker.Join();
            ::kill(::getpid(), SIGINT);
            if (StopSignals::Wait() != StopSignals::WaitResult::Stop)
                std::exit(13);
            StopSignals::Release();
            ::kill(::getpid(), SIGTERM);   // default action again
            std::exit(14);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

