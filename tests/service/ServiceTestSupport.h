// Helpers of the service host's tests: the process-wide objects put back to
// null when a test ends, and literal texts for death-test output.
#pragma once

#include "CConfig.h"
#include "CEventScheduler.h"
#include "CHttpServer.h"
#include "NotifyReceiver.h"
#include "ServiceControl.h"

#include <string>

namespace servicetest
{

// Deletes and nulls the process-wide objects a test left, and resets the status.
inline void ResetServiceGlobals()
{
    delete g_Scheduler;
    g_Scheduler = nullptr;
    delete g_Server;
    g_Server = nullptr;
    delete g_Config;
    g_Config = nullptr;
    ServiceReportStopped();
    g_RunningAsService = false;
    g_ServiceStatus = ServiceStatus();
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
