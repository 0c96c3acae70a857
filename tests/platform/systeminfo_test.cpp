// The focus of this file is the facts about the system: the executable's path,
// the host name, the system's directory, unset against empty variables, and
// the raise of the open-descriptor limit.
#include "SystemInfo.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>

namespace fs = std::filesystem;

TEST(SystemInfo, ExecutablePathNamesThisTestProgram)
{
    std::string path;
    ASSERT_TRUE(SystemInfo::ExecutablePath(path));
    EXPECT_EQ('/', path[0]);
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(fs::path(ZARN_TEST_PROGRAM).filename(), fs::path(path).filename());
    EXPECT_TRUE(fs::equivalent(path, ZARN_TEST_PROGRAM));
    EXPECT_TRUE(fs::equivalent(path, fs::canonical("/proc/self/exe")));
}

TEST(SystemInfo, HostNameMatchesTheKernel)
{
    std::string name;
    ASSERT_TRUE(SystemInfo::HostName(name));
    EXPECT_FALSE(name.empty());
    std::ifstream in("/proc/sys/kernel/hostname");
    std::string kernel;
    if (std::getline(in, kernel))
    {
        EXPECT_EQ(kernel, name);
    }
}

TEST(SystemInfo, OperatingSystemDirectoryExists)
{
    std::string dir = SystemInfo::OperatingSystemDirectory();
    EXPECT_EQ("/", dir);
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST(SystemInfo, ReadEnvironmentTellsUnsetFromEmpty)
{
    const char* name = "ZARN_SYSINFO_TEST_VAR";
    std::string value = "stale";

    ::unsetenv(name);
    EXPECT_FALSE(SystemInfo::ReadEnvironment(name, value));
    EXPECT_EQ("", value);

    ::setenv(name, "", 1);
    value = "stale";
    EXPECT_TRUE(SystemInfo::ReadEnvironment(name, value));
    EXPECT_EQ("", value);

    ::setenv(name, "/opt/suite dir/=x", 1);
    EXPECT_TRUE(SystemInfo::ReadEnvironment(name, value));
    EXPECT_EQ("/opt/suite dir/=x", value);

    ::unsetenv(name);
    EXPECT_FALSE(SystemInfo::ReadEnvironment(nullptr, value));
    EXPECT_FALSE(SystemInfo::ReadEnvironment("", value));
}

// The limit goes up to what is asked (the programs the service starts inherit
// it), never past the hard limit, and never down.
TEST(SystemInfo, OpenFileLimitRisesToWhatIsAskedOnly)
{
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const long long hard = saved.rlim_max == RLIM_INFINITY ? LLONG_MAX : static_cast<long long>(saved.rlim_max);
    const long long low = hard / 4 < 512 ? hard / 4 : 512;
    const long long asked = hard / 2 < 1500 ? hard / 2 : 1500;
    ASSERT_LT(low, asked);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(low);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(SystemInfo::RaiseOpenFileLimit(asked), asked);
    EXPECT_EQ(SystemInfo::RaiseOpenFileLimit(low), asked) << "never lowered";
    rlimit now;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(static_cast<long long>(now.rlim_cur), asked);
    if (hard < LLONG_MAX - 1000)
    {
        EXPECT_EQ(SystemInfo::RaiseOpenFileLimit(hard + 1000), hard) << "the hard limit holds";
    }
    setrlimit(RLIMIT_NOFILE, &saved);
}
