#include "Clock.h"
#include "Event.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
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
    Event e;
    std::atomic<int> released{0};
    std::vector<Thread> waiters(3);
    for (Thread& t : waiters)
        ASSERT_TRUE(t.Start([&] {
            if (e.Wait(1500))
                ++released;
        }));
    Thread::Sleep(50);
    // Each Set lets one waiter through; a Set while still set adds nothing,
    // so wait for the first release before the second Set.
    e.Set();
    for (int i = 0; i < 200 && released.load() < 1; ++i)
        Thread::Sleep(5);
    Thread::Sleep(50);
    EXPECT_EQ(1, released.load());
    e.Set();
    for (Thread& t : waiters)
        t.Join();
    EXPECT_EQ(2, released.load());
    EXPECT_FALSE(e.IsSet());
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
    Thread::Sleep(30);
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
    // event. Set must not touch the object once a waiter can be through.
    for (int i = 0; i < 5000; ++i)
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
