// The focus of this file is the counting semaphore: turns taken and given
// back, a waiter released by a giver, the time-out, and the bound on holders
// under contention.
#include "Event.h"
#include "Semaphore.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

TEST(Semaphore, TurnsRunOutAndComeBack)
{
    Semaphore s(2);
    EXPECT_TRUE(s.Acquire(0));
    EXPECT_TRUE(s.Acquire(0));
    EXPECT_EQ(s.Free(), 0);
    EXPECT_FALSE(s.Acquire(0));
    EXPECT_FALSE(s.Acquire(20));
    s.Release();
    EXPECT_EQ(s.Free(), 1);
    {
        SemaphoreTurn turn(s, 0);
        EXPECT_TRUE(turn.Held());
        SemaphoreTurn none(s, 0);
        EXPECT_FALSE(none.Held());
    }
    // Only the turn that was held went back.
    EXPECT_EQ(s.Free(), 1);
}

TEST(Semaphore, AReleaseLetsAWaiterThrough)
{
    Semaphore s(1);
    ASSERT_TRUE(s.Acquire(0));
    Event through;
    Thread waiter;
    ASSERT_TRUE(waiter.Start([&] {
        if (s.Acquire(-1))
            through.Set();
    }));
    s.Release();
    EXPECT_TRUE(through.Wait(60000));
    waiter.Join();
    EXPECT_EQ(s.Free(), 0);
}

TEST(Semaphore, NeverMoreHoldersThanTurns)
{
    const int TURNS = 2;
    Semaphore s(TURNS);
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    std::vector<Thread> threads(6);
    for (Thread& t : threads)
        ASSERT_TRUE(t.Start([&] {
            for (int i = 0; i < 300; i++)
            {
                SemaphoreTurn turn(s, -1);
                int now = ++holding;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now))
                {
                }
                --holding;
            }
        }));
    for (Thread& t : threads)
        t.Join();
    EXPECT_LE(most.load(), TURNS);
    EXPECT_GE(most.load(), 1);
    EXPECT_EQ(s.Free(), TURNS);
}
