// The focus of this file is the status datagrams to the service manager.
#include "ServiceNotify.h"

#include "service/NotifyReceiver.h"

#include <gtest/gtest.h>

#include <string>

// Both reports are sent before either is read, so they must queue in order, and the newline inside
// the first must not split it in two.
TEST(ServiceNotify, SendsOneDatagramPerReport)
{
    servicetest::NotifyReceiver receiver;
    EXPECT_TRUE(ServiceNotify::IsAvailable());
    EXPECT_TRUE(ServiceNotify::Send("READY=1\nSTATUS=Running"));
    EXPECT_TRUE(ServiceNotify::Send("STOPPING=1"));
    EXPECT_EQ(receiver.Next(), "READY=1\nSTATUS=Running");
    EXPECT_EQ(receiver.Next(), "STOPPING=1");
}

TEST(ServiceNotify, NoSocketNamedDropsReports)
{
    for (const char* value : {"", "relative/path", "@"})
    {
        servicetest::ScopedEnv env("NOTIFY_SOCKET", value);
        EXPECT_FALSE(ServiceNotify::IsAvailable()) << value;
        EXPECT_FALSE(ServiceNotify::Send("READY=1")) << value;
    }
    // An absolute path is well formed, but no socket exists there, so the failure shows up in the
    // send itself.
    servicetest::ScopedEnv env("NOTIFY_SOCKET", "/nonexistent/notify");
    EXPECT_FALSE(ServiceNotify::Send("READY=1"));
}

