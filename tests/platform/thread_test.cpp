// The focus of this file is threads: joining, arguments, refused starts,
// detached threads (on a small stack too), and an object its own thread deletes.
#include "Event.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
void Increment(void* arg)
{
    ++*(std::atomic<int>*)arg;
}
}

TEST(Thread, JoinWaitsForTheBody)
{
    std::atomic<int> n{0};
    Thread t;
    ASSERT_TRUE(t.Start([&] {
        Thread::Sleep(50);
        n = 1;
    }));
    EXPECT_TRUE(t.IsJoinable());
    t.Join();
    EXPECT_EQ(1, n.load());
    EXPECT_FALSE(t.IsJoinable());
}

TEST(Thread, ProcedureGetsItsArgument)
{
    std::atomic<int> n{0};
    {
        Thread t;
        ASSERT_TRUE(t.Start(Increment, &n));
    }   // the destructor joins
    EXPECT_EQ(1, n.load());
}

TEST(Thread, SecondStartIsRefusedUntilJoined)
{
    Event go;
    Thread t;
    ASSERT_TRUE(t.Start([&] { go.Wait(); }));
    EXPECT_FALSE(t.Start([] {}));
    go.Set();
    t.Join();
    EXPECT_TRUE(t.Start([] {}));
}

TEST(Thread, RefusesEmptyBodies)
{
    Thread t;
    EXPECT_FALSE(t.Start(nullptr, nullptr));
    EXPECT_FALSE(t.Start(std::function<void()>()));
    EXPECT_FALSE(Thread::StartDetached(nullptr, nullptr));
}

TEST(Thread, DetachedThreadRuns)
{
    Event done;
    ASSERT_TRUE(Thread::StartDetached([&done] { done.Set(); }));
    EXPECT_TRUE(done.Wait(5000));

    // The procedure form; the event outlives the thread's use of it.
    static std::atomic<int> count;
    static Event finished;
    count = 0;   // a repeated run starts again from nothing
    ASSERT_TRUE(Thread::StartDetached(
        [](void* arg) {
            Increment(arg);
            finished.Set();
        },
        &count));
    EXPECT_TRUE(finished.Wait(5000));
    EXPECT_EQ(1, count.load());
}

TEST(Thread, ObjectDeletedByItsOwnThreadDoesNotWaitForItself)
{
    Event done;
    Thread* t = new Thread;
    Event started;
    ASSERT_TRUE(t->Start([&] {
        started.Wait();
        delete t;
        done.Set();
    }));
    started.Set();
    EXPECT_TRUE(done.Wait(5000));
}

namespace
{
struct StackProbe
{
    Event done;
    std::atomic<int> depth{0};
};

// Uses a few KiB of the stack, then signals.
void UseStack(void* arg)
{
    StackProbe* probe = static_cast<StackProbe*>(arg);
    volatile char block[16 * 1024];
    block[0] = 1;
    block[sizeof(block) - 1] = 2;
    probe->depth = block[0] + block[sizeof(block) - 1];
    probe->done.Set();
}
}

TEST(Thread, DetachedThreadOnASmallStackRuns)
{
    // Sizes below the system's minimum are raised to it; odd sizes are rounded up to pages.
    for (size_t bytes : {size_t(1), size_t(64 * 1024 + 1), size_t(256 * 1024)})
    {
        StackProbe probe;
        ASSERT_TRUE(Thread::StartDetached(UseStack, &probe, bytes)) << bytes;
        ASSERT_TRUE(probe.done.Wait(5000)) << bytes;
        EXPECT_EQ(3, probe.depth.load()) << bytes;
    }
    EXPECT_FALSE(Thread::StartDetached(nullptr, nullptr, 65536));
}
