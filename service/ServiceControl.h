// The process-wide objects and the service's status, the four operations on
// the service's own entry (install, uninstall, start, stop) with their state
// rules, the control handler, the last status reports and FatalError, the one
// fatal exit of the program. Every global is null whenever its object does not exist.
#pragma once

#include "ServiceManager.h"

class CEventScheduler;
class CHttpServer;
class Event;

// Control codes handed to ServiceCtrlHandler.
constexpr int SERVICE_CONTROL_STOP = 1;
constexpr int SERVICE_CONTROL_INTERROGATE = 4;
constexpr int SERVICE_CONTROL_SHUTDOWN = 5;

struct ServiceStatus
{
    // Bits of the controls accepted.
    static constexpr int ACCEPT_STOP = 1;
    static constexpr int ACCEPT_SHUTDOWN = 4;
    // Exit code saying that the service-specific code holds the reason.
    static constexpr int SERVICE_SPECIFIC_ERROR = 1066;
    static constexpr int SERVICE_WIN32 = 0x30;

    int m_nServiceType = SERVICE_WIN32;
    ServiceManager::State m_CurrentState = ServiceManager::State::Stopped;
    int m_nControlsAccepted = 0;
    int m_nWin32ExitCode = 0;
    int m_nServiceSpecificExitCode = 0;
    int m_nCheckPoint = 0;
    int m_nWaitHint = 0;
};

// Name and display name of the service.
extern const char* const g_ServiceName;
// File name of the service's unit.
extern const char* const g_ServiceUnitName;
// Exit code of the process after FatalError, and the service-specific code it reports.
constexpr int FATAL_EXIT_CODE = 1;
// The service manager's limit for a stop (the unit's TimeoutStopSec): the
// service's own stop (programs and downloads cancelled, a short grace for
// connections, then their sockets shut) ends well inside it.
constexpr int STOP_TIMEOUT_SECONDS = 10;

extern ServiceStatus g_ServiceStatus;
extern bool g_RunningAsService;
extern CHttpServer* g_Server;
extern CEventScheduler* g_Scheduler;
// The stop event: auto-reset, owned by ServiceMain; null after ServiceReportStopped.
extern Event* g_StopEvent;

// Deletes the scheduler (its thread stops first), the server and the
// configuration, in that order, each global nulled at once. The server is
// stopped first; when a connection thread outlives its stop, the server and
// the configuration it uses are kept, and the result is false.
bool DeleteServiceObjects();

bool ServiceInstall();
bool ServiceUninstall();
bool ServiceStart();
bool ServiceStop();

// Creates the stop event, signalled when a stop control came before it
// existed, else not. Signalling and closing it are serialised with the
// control handler, so it is never signalled once closed.
void CreateStopEvent();
// Waits for the stop event; at once when there is none.
void WaitForStopEvent();

// Starts the status afresh (start pending, no controls accepted, no exit
// code) and reports it; under the lock, as a stop control may come already.
void ReportServiceStarting();
// Sends a report of our own (printf-style) to the service manager, such as a
// status line; the state is unchanged.
void ReportServiceText(const char* format, ...);
// Accepts stop and shutdown, reports running and sets g_RunningAsService.
void ReportServiceRunning();

// STOP and SHUTDOWN: stop pending, reported, stop event signalled (or, before
// the event exists, the stop kept for it). Any other control: the status
// reported unchanged.
void ServiceCtrlHandler(int control);

// When running as a service: stop pending, stop event closed, no controls
// accepted, stopped.
void ServiceReportStopped();

// The fatal exit: the message (printf-style, cut to 255 characters) goes to
// the log as "ERROR: %s" when the log is open and to the message box with "."
// and a line feed; what exists is torn down in the order of a normal stop; the
// stopped state is reported with a service-specific error; the process ends
// with FATAL_EXIT_CODE.
[[noreturn]] void FatalError(const char* format, ...);

// Longest fatal message kept.
constexpr int FATAL_MESSAGE_MAX = 255;
