// The focus of this file is the process's stop: the flag raised once, the
// handle that becomes readable with it, and the watches whose actions run once
// at the stop (at once for one armed after it, never for one disarmed).
#include "ProcessStop.h"

#include <gtest/gtest.h>

#include <poll.h>

namespace
{

bool Readable(int handle)
{
    pollfd ready = {handle, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
}

void Count(void* user)
{
    ++*static_cast<int*>(user);
}

class ProcessStopTest : public ::testing::Test
{
protected:
    void TearDown() override { ProcessStop::Reset(); }
};

}   // namespace

TEST_F(ProcessStopTest, WatchesRunOnceAtTheStop)
{
    ASSERT_GE(ProcessStop::GetHandle(), 0);
    EXPECT_FALSE(ProcessStop::IsRequested());
    EXPECT_FALSE(Readable(ProcessStop::GetHandle()));

    int armed = 0;
    int disarmed = 0;
    int destroyed = 0;
    ProcessStop::Watch first;
    ProcessStop::Watch second;
    EXPECT_TRUE(first.Arm(Count, &armed));
    EXPECT_TRUE(second.Arm(Count, &disarmed));
    {
        ProcessStop::Watch gone;
        EXPECT_TRUE(gone.Arm(Count, &destroyed));
    }
    second.Disarm();

    ProcessStop::Request();
    EXPECT_TRUE(ProcessStop::IsRequested());
    EXPECT_TRUE(Readable(ProcessStop::GetHandle()));
    EXPECT_EQ(armed, 1);
    EXPECT_EQ(disarmed, 0);
    EXPECT_EQ(destroyed, 0);

    // Once only; a watch armed after the stop acts at once, on the arming thread.
    ProcessStop::Request();
    EXPECT_EQ(armed, 1);
    int late = 0;
    ProcessStop::Watch after;
    EXPECT_FALSE(after.Arm(Count, &late));
    EXPECT_EQ(late, 1);
    first.Disarm();

    ProcessStop::Reset();
    EXPECT_FALSE(ProcessStop::IsRequested());
    EXPECT_FALSE(Readable(ProcessStop::GetHandle()));
    EXPECT_TRUE(first.Arm(Count, &armed));
    ProcessStop::Request();
    EXPECT_EQ(armed, 2);
}
