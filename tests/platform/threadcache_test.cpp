// The focus of this file is the thread cache: every job runs once on a thread
// of its own, finished threads are reused and then end, and the cache's end
// waits for all of them.
#include "Event.h"
#include "ThreadCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace
{

const size_t STACK_BYTES = 256 * 1024;

// Polls a condition for up to 5 s: the state it waits for is reached by
// threads that signal nothing.
bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500; i++)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

struct Recorder
{
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    Event* release = nullptr;   // jobs wait for it when set
    std::atomic<int> done{0};

    static void Job(void* self)
    {
        Recorder* r = static_cast<Recorder*>(self);
        {
            std::lock_guard<std::mutex> lock(r->mutex);
            r->threads.push_back(std::this_thread::get_id());
        }
        if (r->release)
            r->release->Wait();
        r->done++;
    }
};

}   // namespace

TEST(ThreadCache, FinishedThreadTakesTheNextJob)
{
    ThreadCache cache(STACK_BYTES, 4, 5000);
    Recorder r;
    for (int i = 0; i < 3; i++)
    {
        ASSERT_TRUE(cache.Run(Recorder::Job, &r));
        ASSERT_TRUE(Eventually([&] { return r.done == i + 1 && cache.GetIdleCount() == 1; })) << i;
    }
    EXPECT_EQ(cache.GetThreadCount(), 1);
    EXPECT_EQ(std::set<std::thread::id>(r.threads.begin(), r.threads.end()).size(), 1u);
    EXPECT_NE(r.threads[0], std::this_thread::get_id());
}

TEST(ThreadCache, JobsThatOverlapGetThreadsOfTheirOwn)
{
    Event release(true);
    Recorder r;
    r.release = &release;
    {
        ThreadCache cache(STACK_BYTES, 2, 5000);
        const int jobs = 8;
        for (int i = 0; i < jobs; i++)
            ASSERT_TRUE(cache.Run(Recorder::Job, &r));
        // All eight wait at once: each must be on a thread of its own.
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(r.mutex);
            return r.threads.size() == static_cast<size_t>(jobs);
        }));
        EXPECT_EQ(cache.GetThreadCount(), jobs);
        release.Set();
        ASSERT_TRUE(Eventually([&] { return r.done == jobs; }));
        // Only as many as may wait stay.
        EXPECT_TRUE(Eventually([&] { return cache.GetThreadCount() == 2 && cache.GetIdleCount() == 2; }));
    }
    EXPECT_EQ(std::set<std::thread::id>(r.threads.begin(), r.threads.end()).size(), 8u);
}

TEST(ThreadCache, TheThreadIdleLastTakesTheNextJob)
{
    // Two jobs on two threads; the second to finish is the one whose stack
    // and caches are warm: it takes the next job.
    ThreadCache cache(STACK_BYTES, 4, 5000);
    Event releaseFirst(true), releaseSecond(true);
    struct Held
    {
        explicit Held(Event* e) : release(e) {}
        Event* release;
        std::thread::id thread;
        std::atomic<bool> done{false};
        static void Job(void* self)
        {
            Held* h = static_cast<Held*>(self);
            h->thread = std::this_thread::get_id();
            h->release->Wait();
            h->done = true;
        }
    } first{&releaseFirst}, second{&releaseSecond};
    ASSERT_TRUE(cache.Run(Held::Job, &first));
    ASSERT_TRUE(cache.Run(Held::Job, &second));
    ASSERT_TRUE(Eventually([&] { return cache.GetThreadCount() == 2; }));
    releaseFirst.Set();
    ASSERT_TRUE(Eventually([&] { return first.done && cache.GetIdleCount() == 1; }));
    releaseSecond.Set();
    ASSERT_TRUE(Eventually([&] { return second.done && cache.GetIdleCount() == 2; }));
    ASSERT_NE(first.thread, second.thread);

    Recorder r;
    ASSERT_TRUE(cache.Run(Recorder::Job, &r));
    ASSERT_TRUE(Eventually([&] { return r.done == 1; }));
    EXPECT_EQ(r.threads[0], second.thread);
    EXPECT_EQ(cache.GetThreadCount(), 2);
}

TEST(ThreadCache, RunCopyHandsTheJobItsOwnCopy)
{
    struct Record
    {
        std::atomic<int>* sum;
        int value;
    };
    std::atomic<int> sum{0};
    auto add = [](void* p) {
        Record* r = static_cast<Record*>(p);
        r->sum->fetch_add(r->value);
        r->value = -1000;   // the copy is the job's own to change
    };
    {
        ThreadCache cache(STACK_BYTES, 2, 5000);
        for (int i = 1; i <= 100; i++)
        {
            // The record is gone once RunCopy returns: the job reads its copy.
            Record record{&sum, i};
            ASSERT_TRUE(cache.RunCopy(add, &record, sizeof(record)));
        }
    }
    EXPECT_EQ(sum.load(), 5050);

    ThreadCache cache(STACK_BYTES, 1, 10);
    unsigned char tooLarge[ThreadCache::JOB_DATA_BYTES + 1] = {};
    EXPECT_FALSE(cache.RunCopy(add, tooLarge, sizeof(tooLarge)));
    EXPECT_FALSE(cache.RunCopy(nullptr, tooLarge, 1));
    EXPECT_EQ(cache.GetThreadCount(), 0);
}

TEST(ThreadCache, IdleThreadsEndAfterTheirTime)
{
    ThreadCache cache(STACK_BYTES, 4, 20);
    Recorder r;
    ASSERT_TRUE(cache.Run(Recorder::Job, &r));
    EXPECT_TRUE(Eventually([&] { return r.done == 1 && cache.GetThreadCount() == 0; }));
    // A cache without waiting threads starts a new one.
    ASSERT_TRUE(cache.Run(Recorder::Job, &r));
    EXPECT_TRUE(Eventually([&] { return r.done == 2; }));
}

TEST(ThreadCache, EndWaitsForRunningJobs)
{
    Event release(true);
    Recorder r;
    r.release = &release;
    auto cache = std::make_unique<ThreadCache>(STACK_BYTES, 4, 5000);
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(cache->Run(Recorder::Job, &r));
    std::thread ender([&] {
        cache.reset();
        EXPECT_EQ(r.done, 3) << "the cache ended before its jobs";
    });
    release.Set();
    ender.join();
    EXPECT_EQ(r.done, 3);
}

// What the caller wrote before Run is there for the job, and what the job
// wrote is there once the cache has ended, on a new thread or a reused one,
// one chosen just as its idle time ran out included. The fields are plain, so
// a race detector checks the order; their values show a lost or doubled job.
TEST(ThreadCache, AJobSeesWhatItsCallerWroteEvenAtTheIdleDeadline)
{
    struct Slot
    {
        int input = 0;
        int output = 0;
        int runs = 0;
    };
    auto job = [](void* p) {
        Slot* slot = static_cast<Slot*>(p);
        slot->output = slot->input * 2 + 1;
        slot->runs++;
    };
    const int jobs = 1000;
    std::vector<Slot> slots(jobs);
    {
        // Idle threads wait one millisecond: paced around it, many hand-overs
        // meet a thread whose time is just running out.
        ThreadCache cache(STACK_BYTES, 4, 1);
        for (int i = 0; i < jobs; i++)
        {
            slots[i].input = i;
            ASSERT_TRUE(cache.Run(job, &slots[i])) << i;
            std::this_thread::sleep_for(std::chrono::microseconds(i % 8 * 150));
        }
    }
    for (int i = 0; i < jobs; i++)
    {
        ASSERT_EQ(slots[i].runs, 1) << i;
        ASSERT_EQ(slots[i].output, 2 * i + 1) << i;
    }
}

TEST(ThreadCache, ManyJobsFromManyThreadsEachRunOnce)
{
    std::atomic<int> runs{0};
    auto count = [](void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); };
    {
        ThreadCache cache(STACK_BYTES, 8, 2000);
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; t++)
            callers.emplace_back([&] {
                for (int i = 0; i < 500; i++)
                    EXPECT_TRUE(cache.Run(count, &runs));
            });
        for (std::thread& c : callers)
            c.join();
    }
    EXPECT_EQ(runs.load(), 2000);
    ThreadCache cache(STACK_BYTES, 1, 10);
    EXPECT_FALSE(cache.Run(nullptr, nullptr));
}
