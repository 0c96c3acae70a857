// The focus of this file is the test program's start. Signal dispositions are
// left as a process gets them, so that a send or write that raises SIGPIPE or
// SIGXFSZ ends the test that made it, as it would end the service.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
