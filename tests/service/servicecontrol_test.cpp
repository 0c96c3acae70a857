// The focus of this file is service control: the four operations on the
// service's unit against a stand-in systemctl, the unit's text, the control
// handler with its status reports, and the fatal exit.
#include "ServiceControl.h"

#include "CHttpServer.h"
#include "CLogFile.h"
#include "Event.h"
#include "ServiceManager.h"
#include "ServiceTestSupport.h"
#include "SystemInfo.h"
#include "TempDir.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using servicetest::Literal;

namespace
{

class ServiceControlTest : public ::testing::Test
{
protected:
    ServiceControlTest()
        : m_UnitDir(m_Dir / "units"),
          m_Systemctl(m_Dir / "systemctl"),
          m_UnitEnv("ZARN_UNIT_DIR", m_UnitDir),
          m_SystemctlEnv("ZARN_SYSTEMCTL", m_Systemctl)
    {
        fs::create_directories(m_UnitDir);
        servicetest::WriteSystemctlStandIn(m_Systemctl);
    }

    void TearDown() override { servicetest::ResetServiceGlobals(); }

    std::string UnitPath() const { return m_UnitDir + "/zarnrx.service"; }
    std::string Calls() const { return TempDir::ReadFile(m_Dir / "calls"); }

    TempDir m_Dir;
    std::string m_UnitDir;
    std::string m_Systemctl;
    servicetest::ScopedEnv m_UnitEnv;
    servicetest::ScopedEnv m_SystemctlEnv;
};

}   // namespace

TEST_F(ServiceControlTest, OperationsFollowTheServiceState)
{
    struct Case
    {
        const char* operation;
        bool (*run)();
        bool installed;
        const char* state;   // what is-active answers
        const char* fail;    // the verb that fails, or ""
        bool result;
        const char* calls;
        bool installedAfter;
    } cases[] = {
        {"install", ServiceInstall, false, "inactive", "", true, "daemon-reload\nenable zarnrx.service\n", true},
        {"install", ServiceInstall, true, "inactive", "", false, "", true},
        {"install", ServiceInstall, false, "inactive", "enable", false,
         "daemon-reload\nenable zarnrx.service\ndaemon-reload\n", false},
        {"start", ServiceStart, true, "inactive", "", true, "is-active zarnrx.service\nstart zarnrx.service\n", true},
        {"start", ServiceStart, true, "failed", "", true, "is-active zarnrx.service\nstart zarnrx.service\n", true},
        {"start", ServiceStart, true, "active", "", false, "is-active zarnrx.service\n", true},
        {"start", ServiceStart, true, "inactive", "start", false, "is-active zarnrx.service\nstart zarnrx.service\n",
         true},
        {"start", ServiceStart, false, "inactive", "", false, "", false},
        {"stop", ServiceStop, true, "active", "", true, "is-active zarnrx.service\nstop zarnrx.service\n", true},
        {"stop", ServiceStop, true, "inactive", "", false, "is-active zarnrx.service\n", true},
        {"stop", ServiceStop, true, "activating", "", false, "is-active zarnrx.service\n", true},
        {"stop", ServiceStop, false, "active", "", false, "", false},
        {"uninstall", ServiceUninstall, true, "inactive", "", true,
         "is-active zarnrx.service\ndisable zarnrx.service\ndaemon-reload\n", false},
        {"uninstall", ServiceUninstall, true, "active", "", true,
         "is-active zarnrx.service\nstop zarnrx.service\ndisable zarnrx.service\ndaemon-reload\n", false},
        {"uninstall", ServiceUninstall, true, "active", "stop", false,
         "is-active zarnrx.service\nstop zarnrx.service\n", true},
        {"uninstall", ServiceUninstall, false, "inactive", "", false, "", false},
        {"uninstall", ServiceUninstall, true, "somethingelse", "", false, "is-active zarnrx.service\n", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.operation) + " installed=" + (c.installed ? "yes" : "no") + " state=" + c.state +
                     " fail=" + c.fail);
        fs::remove(m_Dir / "calls");
        fs::remove(UnitPath());
        if (c.installed)
            TempDir::WriteFile(UnitPath(), "[Unit]\n");
        TempDir::WriteFile(m_Dir / "state", std::string(c.state) + "\n");
        TempDir::WriteFile(m_Dir / "fail", c.fail);
        EXPECT_EQ(c.run(), c.result);
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(fs::exists(UnitPath()), c.installedAfter);
    }
}

TEST_F(ServiceControlTest, InstalledUnitRunsThisProgram)
{
    servicetest::ScopedEnv suite("ZARNDIR", "/srv/zarn suite");
    ASSERT_TRUE(ServiceInstall());
    std::string program;
    ASSERT_TRUE(SystemInfo::ExecutablePath(program));
    std::string unit = TempDir::ReadFile(UnitPath());
    EXPECT_NE(unit.find("Description=ZARN RX service\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nExecStart=\"" + program + "\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nRestart=no\n"), std::string::npos) << unit;
    // systemd gives a stop as long as the service's own stop may take, no longer.
    EXPECT_NE(unit.find("\nTimeoutStopSec=" + std::to_string(STOP_TIMEOUT_SECONDS) + "\n"), std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nEnvironment=\"ZARNDIR=/srv/zarn suite\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos) << unit;
}

// An empty ZARNDIR counts as unset: the unit carries none, and the service
// finds its suite as it does without one.
TEST_F(ServiceControlTest, InstallPassesNoEmptyZarnDir)
{
    for (bool set : {false, true})
    {
        SCOPED_TRACE(set ? "empty" : "unset");
        fs::remove(UnitPath());
        servicetest::ScopedEnv suite("ZARNDIR", "");
        if (!set)
            ::unsetenv("ZARNDIR");
        ASSERT_TRUE(ServiceInstall());
        std::string unit = TempDir::ReadFile(UnitPath());
        EXPECT_NE(unit.find("\nExecStart="), std::string::npos) << unit;
        EXPECT_EQ(unit.find("ZARNDIR"), std::string::npos) << unit;
    }
}

// systemd reads a quoted word with C escapes, and expands '%' and '$' unless doubled.
TEST(ServiceManagerUnit, CommandQuoting)
{
    struct Case
    {
        const char* program;
        const char* line;
    } cases[] = {
        {"/usr/bin/zarnrx", "ExecStart=\"/usr/bin/zarnrx\"\n"},
        {"/opt/my dir/zarnrx", "ExecStart=\"/opt/my dir/zarnrx\"\n"},
        {"/opt/a\"b/zarnrx", "ExecStart=\"/opt/a\\\"b/zarnrx\"\n"},
        {"/opt/a\\b/zarnrx", "ExecStart=\"/opt/a\\\\b/zarnrx\"\n"},
        {"/opt/100%/zarnrx", "ExecStart=\"/opt/100%%/zarnrx\"\n"},
        {"/opt/$HOME/zarnrx", "ExecStart=\"/opt/$$HOME/zarnrx\"\n"},
    };
    for (const Case& c : cases)
    {
        std::string text = ServiceManager::UnitText("ZARN RX service", c.program, {});
        EXPECT_NE(text.find(c.line), std::string::npos) << c.program << "\n" << text;
    }
    // A line break in the description cannot start a directive of its own.
    std::string text = ServiceManager::UnitText("a\nExecStartPre=/bin/evil", "/p", {});
    EXPECT_EQ(text.find("\nExecStartPre"), std::string::npos) << text;
}

TEST_F(ServiceControlTest, ControlHandler)
{
    servicetest::NotifyReceiver notify;
    CreateStopEvent();
    ReportServiceRunning();
    EXPECT_EQ(notify.Next(), "READY=1\nSTATUS=Running");
    EXPECT_TRUE(g_RunningAsService);
    EXPECT_EQ(g_ServiceStatus.m_nControlsAccepted, ServiceStatus::ACCEPT_STOP | ServiceStatus::ACCEPT_SHUTDOWN);

    // Any other control: the status is reported unchanged and nothing stops.
    ServiceCtrlHandler(SERVICE_CONTROL_INTERROGATE);
    EXPECT_EQ(notify.Next(), "READY=1\nSTATUS=Running");
    EXPECT_FALSE(g_StopEvent->IsSet());

    for (int control : {SERVICE_CONTROL_STOP, SERVICE_CONTROL_SHUTDOWN})
    {
        SCOPED_TRACE(control);
        ServiceCtrlHandler(control);
        EXPECT_EQ(g_ServiceStatus.m_CurrentState, ServiceManager::State::StopPending);
        EXPECT_EQ(notify.Next(), "STOPPING=1\nSTATUS=Stopping");
        // A stop that came before the wait is kept: the wait returns at once.
        WaitForStopEvent();
    }

    ServiceReportStopped();
    EXPECT_EQ(notify.Next(), "STOPPING=1\nSTATUS=Stopping");
    EXPECT_EQ(notify.Next(), "STATUS=Stopped");
    EXPECT_EQ(g_StopEvent, nullptr);
    EXPECT_EQ(g_ServiceStatus.m_CurrentState, ServiceManager::State::Stopped);
    EXPECT_EQ(g_ServiceStatus.m_nControlsAccepted, 0);
    ServiceCtrlHandler(SERVICE_CONTROL_STOP);   // nothing left to signal
    EXPECT_EQ(g_StopEvent, nullptr);
}

// A stop that comes before the start has made the stop event is kept: the
// event is made signalled, and the wait for it returns at once.
TEST_F(ServiceControlTest, StopBeforeTheStopEventIsKept)
{
    ServiceCtrlHandler(SERVICE_CONTROL_STOP);
    CreateStopEvent();
    ASSERT_NE(g_StopEvent, nullptr);
    EXPECT_TRUE(g_StopEvent->IsSet());
    ReportServiceRunning();
    ServiceReportStopped();
    // Kept for one start only.
    CreateStopEvent();
    EXPECT_FALSE(g_StopEvent->IsSet());
}

// The start begins the status afresh while a stop signal may already be
// handled on the other thread: the two meet under one lock (a race detector
// sees any touch outside it), and the stop is kept whichever comes first.
TEST_F(ServiceControlTest, StartingResetsTheStatusAndKeepsAStopThatComesMeanwhile)
{
    {
        servicetest::NotifyReceiver notify;
        g_ServiceStatus.m_nWin32ExitCode = ServiceStatus::SERVICE_SPECIFIC_ERROR;   // left by an earlier run
        ReportServiceStarting();
        EXPECT_EQ(notify.Next(), "STATUS=Starting");
        EXPECT_EQ(g_ServiceStatus.m_CurrentState, ServiceManager::State::StartPending);
        EXPECT_EQ(g_ServiceStatus.m_nWin32ExitCode, 0);
        EXPECT_EQ(g_ServiceStatus.m_nControlsAccepted, 0);
    }
    for (int round = 0; round < 50; round++)
    {
        // In odd rounds the stop comes first. The flag is relaxed: only the
        // status lock may order the two for a race detector.
        std::atomic<bool> stopped{false};
        Thread handler;
        ASSERT_TRUE(handler.Start([&] {
            ServiceCtrlHandler(SERVICE_CONTROL_STOP);
            stopped.store(true, std::memory_order_relaxed);
        }));
        while (round % 2 == 1 && !stopped.load(std::memory_order_relaxed))
            std::this_thread::yield();
        ReportServiceStarting();
        CreateStopEvent();
        handler.Join();
        ASSERT_NE(g_StopEvent, nullptr);
        EXPECT_TRUE(g_StopEvent->IsSet()) << "round " << round;
        ReportServiceRunning();
        ServiceReportStopped();
    }
}

// The handler runs on the signal-waiting thread: closing the event while it
// signals must never signal a closed event.
TEST_F(ServiceControlTest, StopEventNeverSignalledAfterClose)
{
    for (int round = 0; round < 20; round++)
    {
        CreateStopEvent();
        ReportServiceRunning();
        Event go(true, false);
        Thread handler;
        ASSERT_TRUE(handler.Start([&] {
            go.Wait(5000);
            for (int i = 0; i < 200; i++)
                ServiceCtrlHandler(SERVICE_CONTROL_STOP);
        }));
        go.Set();
        ServiceReportStopped();
        handler.Join();
        EXPECT_EQ(g_StopEvent, nullptr);
    }
}

// The fatal exit: the message cut at 255 characters, "." and a line feed
// added for the message box, the log line without them, exit code 1.
TEST_F(ServiceControlTest, FatalErrorCutsLogsAndExits)
{
    TempDir logs;
    g_Server = new CHttpServer;
    g_Server->m_pLog->m_Directory = logs.Path().c_str();
    g_Server->m_pLog->m_Prefix = "znrx";
    g_Server->m_pLog->m_bAutoFlush = false;
    g_Server->m_pLog->Open();

    std::string longText(300, 'a');
    longText.replace(250, 10, "0123456789");   // the cut falls at '4'
    std::string cut = longText.substr(0, FATAL_MESSAGE_MAX);
    EXPECT_EXIT(FatalError("%s", longText.c_str()), ::testing::ExitedWithCode(FATAL_EXIT_CODE),
                Literal("ZarnRX error: " + cut + ".\n"));

    std::string log;
    for (const auto& entry : fs::directory_iterator(logs.Path()))
        log += TempDir::ReadFile(entry.path().string());
    EXPECT_NE(log.find(" ERROR: " + cut + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(cut + "5"), std::string::npos);
}

TEST_F(ServiceControlTest, FatalErrorWithoutLogStillShowsAndExits)
{
    EXPECT_EXIT(FatalError("Unknown startup parameter"), ::testing::ExitedWithCode(FATAL_EXIT_CODE),
                Literal("ZarnRX error: Unknown startup parameter.\n"));
    g_Server = new CHttpServer;   // a log without a file writes nothing
    EXPECT_EXIT(FatalError("Unable to run the %s", "service"), ::testing::ExitedWithCode(FATAL_EXIT_CODE),
                Literal("ZarnRX error: Unable to run the service.\n"));
}

// Running as a service, the fatal exit reports the stop with a service-specific error.
TEST_F(ServiceControlTest, FatalErrorReportsStoppedWithError)
{
    servicetest::NotifyReceiver notify;
    CreateStopEvent();
    ReportServiceRunning();
    EXPECT_EQ(notify.Next(), "READY=1\nSTATUS=Running");
    EXPECT_EXIT(FatalError("Invalid HTTP home directory"), ::testing::ExitedWithCode(FATAL_EXIT_CODE),
                Literal("ZarnRX error: Invalid HTTP home directory.\n"));
    EXPECT_EQ(notify.Next(), "STOPPING=1\nSTATUS=Stopping");
    EXPECT_EQ(notify.Next(), "STATUS=Stopped with error 1");
}
