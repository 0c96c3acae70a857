// The focus of this file is the program's standard streams and message box.
#include "Console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Closed standard streams get the null device, so a later file cannot take them.
TEST(Console, ClosedStandardStreamsOpenOnNullDevice)
{
    EXPECT_EXIT(
        {
            ::close(0);
            ::close(1);
            if (!Console::OpenMissingStandardStreams())
                std::exit(10);
            for (int fd : {0, 1})
            {
                char target[64] = "";
                std::string link = "/proc/self/fd/" + std::to_string(fd);
                ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
                if (n <= 0 || std::string(target, static_cast<size_t>(n)) != "/dev/null")
                    std::exit(11 + fd);
            }
            int next = ::open("/dev/null", O_RDONLY);
            std::exit(next > 2 ? 0 : 13);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Console, MessageGoesToStandardErrorWithTitle)
{
    EXPECT_EXIT(
        {
            Console::ShowMessage("ZARN RX", "Service installed.");
            Console::ShowMessage("ZarnRX error", "Unable to run the service.\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "ZARN RX: Service installed\\.\nZarnRX error: Unable to run the service\\.\n");
}
