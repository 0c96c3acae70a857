// Outside programs of the end-to-end tests (curl, headless Chromium): finding
// them on the PATH, skipping without them (failing under CI, where the setup
// script installs them) and running them with their output captured.
#pragma once

#include "CProcess.h"
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace sitetools
{

// A program of the PATH, or empty.
inline std::string FindTool(const std::string& name)
{
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;)
    {
        size_t end = dirs.find(':', start);
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (std::filesystem::is_regular_file(candidate))
            return candidate;
        if (end == std::string::npos)
            return std::string();
        start = end + 1;
    }
}

// Runs a program with these arguments and returns its output and error.
inline std::string RunTool(const std::vector<std::string>& args, int timeoutSeconds)
{
    std::string line;
    for (const std::string& a : args)
        line += (line.empty() ? "" : " ") + CommandLine::Quote(a);
    CProcess process;
    process.SetTimeout(timeoutSeconds);
    process.Start(line.c_str(), nullptr, nullptr, CProcess::PROCESS_CAPTURE);
    std::string out;
    char buffer[4096];
    int n;
    while ((n = process.Read(buffer, sizeof(buffer))) > 0)
        out.append(buffer, static_cast<size_t>(n));
    process.Close();
    return out;
}

inline std::vector<std::string> ChromiumArgs(const std::string& browser)
{
    return {browser, "--no-sandbox", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
            "--virtual-time-budget=10000"};
}

}   // namespace sitetools

// Skips a test without the tool, except under CI, where the setup script
// must have installed it.
#define REQUIRE_TOOL(path, name)                                                  \
    do                                                                            \
    {                                                                             \
        path = sitetools::FindTool(name);                                         \
        if (path.empty())                                                         \
        {                                                                         \
            const char* ci = getenv("CI");                                        \
            if (ci && std::string(ci) == "true")                                  \
                FAIL() << name << " is missing: scripts/setup.sh installs it";    \
            GTEST_SKIP() << name << " is not installed";                          \
        }                                                                         \
    } while (0)
