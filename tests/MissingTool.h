// A test that needs an outside tool (a program, a locale) skips without it on
// a developer's machine; under CI (the environment holds CI=true) the missing
// tool fails the test instead, so a green CI run means every check ran. The
// setup script installs every such tool.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

inline bool MissingToolFails()
{
    const char* ci = std::getenv("CI");
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

// Ends the test: skipped, or failed under CI. what names the tool.
#define ZARN_MISSING_TOOL(what)                                              \
    do                                                                       \
    {                                                                        \
        if (MissingToolFails())                                              \
            FAIL() << (what) << " is missing; scripts/setup.sh installs it"; \
        else                                                                 \
            GTEST_SKIP() << (what) << " is missing";                         \
    } while (0)
