// The focus of this file is the event poll: readiness reported with the
// caller's pointer, what a socket is watched for changed or dropped, a closed
// peer reported, and a wake-up from another thread ending a wait.
#include "EventPoll.h"
#include "TcpSocket.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <chrono>

TEST(EventPoll, ReportsReadinessWithTheCallersPointer)
{
    EventPoll poll;
    ASSERT_TRUE(poll.Open());
    TcpSocket a, b;
    ASSERT_TRUE(TcpSocket::CreateLocalPair(a, b));
    int tagA = 1;
    int tagB = 2;
    ASSERT_TRUE(poll.Watch(a.GetHandle(), EventPoll::READABLE, &tagA));
    ASSERT_TRUE(poll.Watch(b.GetHandle(), EventPoll::WRITABLE, &tagB));
    EventPoll::Ready ready[4];

    // Only b can be written to; nothing has come for a.
    ASSERT_EQ(poll.Wait(ready, 4, 1000), 1);
    EXPECT_EQ(ready[0].data, &tagB);
    EXPECT_TRUE(ready[0].writable);
    EXPECT_FALSE(ready[0].readable);

    // b is watched for input now; a byte for a makes a readable.
    ASSERT_TRUE(poll.Change(b.GetHandle(), EventPoll::READABLE, &tagB));
    ASSERT_EQ(b.Send("x", 1), 1);
    ASSERT_EQ(poll.Wait(ready, 4, 1000), 1);
    EXPECT_EQ(ready[0].data, &tagA);
    EXPECT_TRUE(ready[0].readable);

    // Forgotten, a socket with input waiting is not reported; a peer that closed is.
    poll.Forget(a.GetHandle());
    EXPECT_EQ(poll.Wait(ready, 4, 0), 0);
    char c;
    ASSERT_EQ(a.Receive(&c, 1), 1);
    a.Close();
    ASSERT_EQ(poll.Wait(ready, 4, 1000), 1);
    EXPECT_EQ(ready[0].data, &tagB);
    EXPECT_TRUE(ready[0].readable || ready[0].failed);
    EXPECT_EQ(b.Receive(&c, 1), 0) << "the report stands for the end of input";
}

TEST(EventPoll, AWakeUpFromAnotherThreadEndsTheWait)
{
    EventPoll poll;
    ASSERT_TRUE(poll.Open());
    EventPoll::Ready ready[1];
    // Long waits, with nothing to report: only a wake-up ends them soon.
    auto waitMs = [&](int timeoutMs) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(poll.Wait(ready, 1, timeoutMs), 0);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    };
    Thread waker;
    ASSERT_TRUE(waker.Start([&] { poll.Wake(); }));
    EXPECT_LT(waitMs(20000), 10000);
    waker.Join();
    // A wake-up with nobody waiting ends the next wait, and one wait only:
    // the one after runs its time.
    poll.Wake();
    poll.Wake();
    EXPECT_LT(waitMs(20000), 10000);
    EXPECT_GE(waitMs(300), 250);
}
