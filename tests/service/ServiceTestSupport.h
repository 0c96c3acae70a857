// Helpers of the service host's tests: the process-wide objects put back to
// null when a test ends, and literal texts for death-test output.
#pragma once

#include "CConfig.h"
#include "CEventScheduler.h"
#include "CHttpServer.h"
#include "NotifyReceiver.h"
#include "ServiceControl.h"

#include <filesystem>
#include <string>

namespace servicetest
{

// Deletes and nulls the process-wide objects a test left, and resets the status.
inline void ResetServiceGlobals()
{
    DeleteServiceObjects();
    ServiceReportStopped();
    g_RunningAsService = false;
    g_ServiceStatus = ServiceStatus();
}

// systemctl's stand-in: logs its arguments one line per run, answers
// is-active from a state file, and fails the verb named in a fail file.
inline const char* const SYSTEMCTL_STAND_IN = R"SH(#!/bin/sh
dir="$(dirname "$0")"
echo "$*" >> "$dir/calls"
if [ -f "$dir/fail" ] && [ "$(cat "$dir/fail")" = "$1" ]; then exit 1; fi
if [ "$1" = is-active ]; then
  state="$(cat "$dir/state")"
  echo "$state"
  [ "$state" = active ] && exit 0
  exit 3
fi
exit 0
)SH";

inline void WriteSystemctlStandIn(const std::string& path)
{
    TempDir::WriteFile(path, SYSTEMCTL_STAND_IN);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A literal text as a regular expression for death-test output.
inline std::string Literal(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

}   // namespace servicetest
