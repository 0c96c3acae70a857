// The focus of this file is the event: auto-reset and manual-reset release,
// timed waits, and a waiter that may destroy the event once through.
#include "Clock.h"
#include "Event.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(Event, SetBeforeWaitStaysPendingThenResetsItself)
{
    Event e;
    EXPECT_FALSE(e.IsSet());
    e.Set();
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.Wait(20));
}

TEST(Event, TimedWaitRunsOutWithoutSet)
{
    Event e;
    uint64_t start = Clock::TickMs();
    EXPECT_FALSE(e.Wait(100));
    EXPECT_GE(Clock::TickMs() - start, 90u);
}

TEST(Event, WakesAThreadWaitingWithoutLimit)
{
    Event e;
    std::atomic<bool> woke{false};
    Thread t;
    ASSERT_TRUE(t.Start([&] {
        e.Wait();
        woke = true;
    }));
    Thread::Sleep(30);
    EXPECT_FALSE(woke.load());
    e.Set();
    t.Join();
    EXPECT_TRUE(woke.load());
}

TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    // Each waiter reports its release through a second event. After each Set
    // exactly one more waiter is through and the event is clear again, so no
    // Set could have released two; whether a waiter already waited at the Set
    // or came later makes no difference to an auto-reset event.
    Event e;
    Event releasedOne;
    std::atomic<int> released{0};
    std::vector<Thread> waiters(3);
    for (Thread& t : waiters)
        ASSERT_TRUE(t.Start([&] {
            if (e.Wait(60000))
            {
                ++released;
                releasedOne.Set();
            }
        }));
    for (int expected = 1; expected <= 3; ++expected)
    {
        e.Set();
        ASSERT_TRUE(releasedOne.Wait(60000));
        EXPECT_EQ(expected, released.load());
        EXPECT_FALSE(e.IsSet());
    }
    for (Thread& t : waiters)
        t.Join();
    EXPECT_EQ(3, released.load());
}

TEST(Event, ManualResetReleasesEveryWaiterUntilReset)
{
    Event e(true);
    std::atomic<int> released{0};
    std::vector<Thread> waiters(3);
    for (Thread& t : waiters)
        ASSERT_TRUE(t.Start([&] {
            if (e.Wait(5000))
                ++released;
        }));
    // Waiting already or coming later, every waiter gets through.
    e.Set();
    for (Thread& t : waiters)
        t.Join();
    EXPECT_EQ(3, released.load());
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
    EXPECT_TRUE(Event(true, true).Wait(0));
}

TEST(Event, WaiterMayDestroyTheEventOnceItIsThrough)
{
    // The usual hand-over: one thread sets, the waiter wakes and frees the
    // event. Set must not touch the object once a waiter can be through (the
    // sanitizers see it when it does). One setting thread serves every round,
    // so the rounds cost no thread starts; both sides spin, so the waiter
    // often waits for the lock that Set holds and gets through the moment Set
    // lets go of it.
    std::atomic<Event*> handed{nullptr};
    std::atomic<bool> done{false};
    Thread setter;
    ASSERT_TRUE(setter.Start([&] {
        while (!done.load())
        {
            if (Event* e = handed.exchange(nullptr))
                e->Set();
        }
    }));
    // Rounds within a time budget: a busy machine runs fewer of them, never longer.
    const uint64_t budgetMs = 1000;
    uint64_t start = Clock::TickMs();
    for (int i = 0; i < 10000 && Clock::TickMs() - start < budgetMs; ++i)
    {
        for (bool manual : {false, true})
        {
            Event* e = new Event(manual);
            handed = e;
            while (!e->Wait(0))
            {
            }
            delete e;
        }
    }
    done = true;
    setter.Join();

    // A few rounds with a setting thread started for the round: it comes to
    // Set from a different state, which meets the fault in other timings.
    start = Clock::TickMs();
    for (int i = 0; i < 1000 && Clock::TickMs() - start < budgetMs; ++i)
    {
        for (bool manual : {false, true})
        {
            Event* e = new Event(manual);
            Thread t;
            ASSERT_TRUE(t.Start([e] { e->Set(); }));
            while (!e->Wait(0))
            {
            }
            delete e;
            t.Join();
        }
    }
}
