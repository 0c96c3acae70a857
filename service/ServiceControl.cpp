// Service control on systemd: the service's unit through ServiceManager, status
// reports through the notify socket, the message box on standard error.
// Rules kept here:
//  1. Every global is set to null right after its object is deleted.
//  2. The stop event is signalled and closed under one lock, so the control
//     handler (on the signal-waiting thread) never signals a closed event; a
//     stop that comes before the event exists is kept and signals it at once.
//  3. FatalError tears down in the order of a normal stop: scheduler first,
//     so no task touches the log or the configuration after they are gone.
#include "ServiceControl.h"

#include "CConfig.h"
#include "CEventScheduler.h"
#include "CHttpServer.h"
#include "CLogFile.h"
#include "CStr.h"
#include "Console.h"
#include "Event.h"
#include "Mutex.h"
#include "ServiceNotify.h"
#include "SystemInfo.h"
#include "Thread.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

const char* const g_ServiceName = "ZARN RX service";
const char* const g_ServiceUnitName = "zarnrx.service";

ServiceStatus g_ServiceStatus;
bool g_RunningAsService = false;
CHttpServer* g_Server = nullptr;
CEventScheduler* g_Scheduler = nullptr;
Event* g_StopEvent = nullptr;

namespace
{

// Guards g_ServiceStatus, g_StopEvent and g_StopPending between the service
// thread and the thread that runs the control handler.
Mutex g_StatusLock;
// A stop control came while there was no stop event to signal.
bool g_StopPending = false;

const char* const FATAL_TITLE = "ZarnRX error";

std::string StatusText(const ServiceStatus& status)
{
    switch (status.m_CurrentState)
    {
    case ServiceManager::State::StartPending:
        return "STATUS=Starting";
    case ServiceManager::State::Running:
        return "READY=1\nSTATUS=Running";
    case ServiceManager::State::StopPending:
        return "STOPPING=1\nSTATUS=Stopping";
    case ServiceManager::State::Stopped:
        if (status.m_nWin32ExitCode == ServiceStatus::SERVICE_SPECIFIC_ERROR)
            return "STATUS=Stopped with error " + std::to_string(status.m_nServiceSpecificExitCode);
        return "STATUS=Stopped";
    default:
        return "";
    }
}

void ReportLocked()
{
    std::string text = StatusText(g_ServiceStatus);
    if (!text.empty())
        ServiceNotify::Send(text.c_str());
}

}   // namespace

bool DeleteServiceObjects()
{
    delete g_Scheduler;
    g_Scheduler = nullptr;
    // A connection thread still running uses both the server and the configuration.
    if (g_Server && !g_Server->Stop())
        return false;
    delete g_Server;
    g_Server = nullptr;
    delete g_Config;
    g_Config = nullptr;
    return true;
}

bool ServiceInstall()
{
    std::string program;
    if (!SystemInfo::ExecutablePath(program))
        return false;
    // The suite directory has no settings store to live in here: an install
    // made with ZARNDIR set (not empty) hands it on to the service.
    std::vector<std::string> environment;
    std::string suite;
    if (CConfig::SuiteDirectoryFromEnvironment(suite))
        environment.push_back("ZARNDIR=" + suite);
    ServiceManager manager(g_ServiceUnitName);
    return manager.Install(g_ServiceName, program.c_str(), environment, STOP_TIMEOUT_SECONDS);
}

bool ServiceStart()
{
    ServiceManager manager(g_ServiceUnitName);
    ServiceManager::State state;
    if (!manager.QueryState(state) || state != ServiceManager::State::Stopped)
        return false;
    return manager.Start();
}

bool ServiceStop()
{
    ServiceManager manager(g_ServiceUnitName);
    ServiceManager::State state;
    if (!manager.QueryState(state) || state != ServiceManager::State::Running)
        return false;
    return manager.Stop();
}

bool ServiceUninstall()
{
    ServiceManager manager(g_ServiceUnitName);
    ServiceManager::State state;
    if (!manager.QueryState(state))
        return false;
    if (state != ServiceManager::State::Stopped && !manager.Stop())
        return false;
    return manager.Remove();
}

void CreateStopEvent()
{
    std::lock_guard<Mutex> hold(g_StatusLock);
    if (!g_StopEvent)
        g_StopEvent = new Event(false, g_StopPending);
    g_StopPending = false;
}

void WaitForStopEvent()
{
    Event* event;
    {
        std::lock_guard<Mutex> hold(g_StatusLock);
        event = g_StopEvent;
    }
    // Only the service thread closes the event, and it is the one waiting here.
    if (event)
        event->Wait(-1);
}

void ReportServiceStarting()
{
    std::lock_guard<Mutex> hold(g_StatusLock);
    g_ServiceStatus = ServiceStatus();
    g_ServiceStatus.m_CurrentState = ServiceManager::State::StartPending;
    ReportLocked();
}

void ReportServiceText(const char* format, ...)
{
    CStr text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    std::lock_guard<Mutex> hold(g_StatusLock);
    ServiceNotify::Send(text.Str());
}

void ReportServiceRunning()
{
    {
        std::lock_guard<Mutex> hold(g_StatusLock);
        g_ServiceStatus.m_nControlsAccepted = ServiceStatus::ACCEPT_STOP | ServiceStatus::ACCEPT_SHUTDOWN;
        g_ServiceStatus.m_CurrentState = ServiceManager::State::Running;
        ReportLocked();
    }
    g_RunningAsService = true;
}

void ServiceCtrlHandler(int control)
{
    std::lock_guard<Mutex> hold(g_StatusLock);
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN)
    {
        g_ServiceStatus.m_CurrentState = ServiceManager::State::StopPending;
        ReportLocked();
        if (g_StopEvent)
            g_StopEvent->Set();
        else
            g_StopPending = true;   // the start has not made the event yet
        return;
    }
    ReportLocked();
}

void ServiceReportStopped()
{
    std::lock_guard<Mutex> hold(g_StatusLock);
    g_StopPending = false;
    if (!g_RunningAsService)
        return;
    g_ServiceStatus.m_CurrentState = ServiceManager::State::StopPending;
    ReportLocked();
    delete g_StopEvent;
    g_StopEvent = nullptr;
    g_ServiceStatus.m_nControlsAccepted &= ~(ServiceStatus::ACCEPT_STOP | ServiceStatus::ACCEPT_SHUTDOWN);
    g_ServiceStatus.m_CurrentState = ServiceManager::State::Stopped;
    ReportLocked();
}

void FatalError(const char* format, ...)
{
    // A second fatal error on the same thread (from the teardown) ends at once;
    // one on another thread waits for the first to end the process.
    static std::atomic<bool> s_Failing{false};
    thread_local bool t_Failing = false;
    if (t_Failing)
        std::_Exit(FATAL_EXIT_CODE);
    if (s_Failing.exchange(true))
    {
        for (;;)
            Thread::Sleep(1000);
    }
    t_Failing = true;

    CStr message;
    va_list args;
    va_start(args, format);
    message.FormatV(format, args);
    va_end(args);
    if (message.GetLength() > FATAL_MESSAGE_MAX)
        message.SetLength(FATAL_MESSAGE_MAX);

    if (g_Server && g_Server->m_pLog)
    {
        g_Server->m_pLog->Write("ERROR: %s", message.Str());
        g_Server->m_pLog->Flush();
    }

    CStr shown = message;
    shown.Append(".\n");
    Console::ShowMessage(FATAL_TITLE, shown.Str());

    DeleteServiceObjects();

    if (g_RunningAsService)
    {
        {
            std::lock_guard<Mutex> hold(g_StatusLock);
            g_ServiceStatus.m_nWin32ExitCode = ServiceStatus::SERVICE_SPECIFIC_ERROR;
            g_ServiceStatus.m_nServiceSpecificExitCode = FATAL_EXIT_CODE;
        }
        ServiceReportStopped();
    }
    std::exit(FATAL_EXIT_CODE);
}
