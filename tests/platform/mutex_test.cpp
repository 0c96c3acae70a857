// The focus of this file is the two locks: the plain mutex serialises threads,
// and the recursive one is free only after as many unlocks as locks.
#include "Event.h"
#include "Mutex.h"
#include "RecursiveMutex.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace
{
// Several threads bump a plain counter under the lock; a lock that lets two
// in at once loses increments.
template <class Lock>
int CountUnderLock(Lock& lock)
{
    int counter = 0;
    std::vector<Thread> threads(4);
    for (Thread& t : threads)
        EXPECT_TRUE(t.Start([&] {
            for (int i = 0; i < 20000; ++i)
            {
                std::lock_guard<Lock> hold(lock);
                int v = counter;
                counter = v + 1;
            }
        }));
    for (Thread& t : threads)
        t.Join();
    return counter;
}

// Whether another thread can take the lock right now.
template <class Lock>
bool OtherThreadCanTake(Lock& lock)
{
    std::atomic<bool> took{false};
    Thread t;
    EXPECT_TRUE(t.Start([&] {
        if (lock.TryLock())
        {
            took = true;
            lock.Unlock();
        }
    }));
    t.Join();
    return took;
}
}

TEST(Mutex, SerialisesThreads)
{
    Mutex m;
    EXPECT_EQ(80000, CountUnderLock(m));
}

TEST(Mutex, HeldLockKeepsOtherThreadsOut)
{
    Mutex m;
    m.Lock();
    EXPECT_FALSE(OtherThreadCanTake(m));
    m.Unlock();
    EXPECT_TRUE(OtherThreadCanTake(m));
}

TEST(RecursiveMutex, SerialisesThreads)
{
    RecursiveMutex m;
    EXPECT_EQ(80000, CountUnderLock(m));
}

TEST(RecursiveMutex, IsFreeOnlyAfterAsManyUnlocksAsLocks)
{
    RecursiveMutex m;
    m.Lock();
    m.Lock();
    EXPECT_TRUE(m.TryLock());
    m.Unlock();
    m.Unlock();
    EXPECT_FALSE(OtherThreadCanTake(m));
    m.Unlock();
    EXPECT_TRUE(OtherThreadCanTake(m));
}
