// The focus of this file is the facts about the system: the executable's path,
// the host name, the system's directory, unset against empty variables.
#include "SystemInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

TEST(SystemInfo, ExecutablePathNamesThisTestProgram)
{
    std::string path;
    ASSERT_TRUE(SystemInfo::ExecutablePath(path));
    EXPECT_EQ('/', path[0]);
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ("zarn_tests", fs::path(path).filename().string());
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
