// The focus of this file is the test program's start: SIGPIPE ignored, so a
// peer that hangs up shows as a failed send, then every test.
#include <gtest/gtest.h>
#include <csignal>

int main(int argc, char** argv)
{
    // A peer that hangs up must show up as a send error, not kill the test run.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
