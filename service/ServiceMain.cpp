// Start-up and shutdown of the service. Order of start-up: status, stop event,
// configuration, server, registered resources, log, home directory, gallery
// database, scheduler, listening. Rules kept here:
//  1. Every failure of the start goes to FatalError, which ends the process.
//  2. The server's tables are complete before it listens; afterwards other
//     threads only read them.
//  3. Shutdown first ends the work in flight (the process's stop kills every
//     program with its process group and cancels every download), then
//     deletes the scheduler (no task runs afterwards), then stops the server
//     (a short grace for connections, then the unfinished ones reset) and
//     deletes it and the configuration, each global nulled at once. The whole
//     stop stays inside STOP_TIMEOUT_SECONDS; a connection thread that
//     outlives it keeps the objects it uses, and the process ends without
//     freeing them, once the temporary files and the partial output of the
//     requests still running are removed.
//  4. The administrator's password is never logged; while none is configured
//     the administration resources refuse every request.
//  5. Once it listens, the service says so in one line on standard output
//     (address, port, today's log file); a start that cannot listen, open its
//     log, use its suite or home folder or open the gallery database names
//     the path and the reason. A start without its settings file says so,
//     and runs on the defaults.
#include "ServiceMain.h"

#include "CConfig.h"
#include "CConfigFile.h"
#include "CCpuInfo.h"
#include "CEventScheduler.h"
#include "CHttpResource.h"
#include "CHttpServer.h"
#include "CLogFile.h"
#include "Clock.h"
#include "Console.h"
#include "FilePermissions.h"
#include "FileSystem.h"
#include "GalleryDb.h"
#include "GalleryPages.h"
#include "JoinPath.h"
#include "MolecularPages.h"
#include "ProcessStop.h"
#include "ServiceControl.h"
#include "ServiceRun.h"
#include "StopSignals.h"
#include "SystemError.h"
#include "TcpSocket.h"
#include "Thread.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace
{

const char* const CONFIG_FILE = "Data/zarnrx.xml";
const char* const LOG_PREFIX = "znrx";

// The page handlers, in the order they are registered: the menu, the public
// gallery, then the rest of the molecular pages. A disabled one is registered
// all the same and never dispatched to.
std::vector<MolecularPage> PageHandlers()
{
    std::vector<MolecularPage> pages;
    for (const MolecularPage& page : MOLECULAR_PAGES)
    {
        pages.push_back(page);
        if (page.handler == IndexHandler)
            pages.push_back({"/gallery.ebd", GalleryHandler, &CConfig::m_nGalleryEnabled});
    }
    return pages;
}

void RegisterPageHandlers()
{
    for (const MolecularPage& page : PageHandlers())
        g_Server->AddHandler(page.url, page.handler,
                             IsPageEnabled(page, *g_Config) ? static_cast<int>(CHttpResource::ENABLED) : 0);
}

// The administration resources, each behind Basic authentication with the
// configured administrator; without a password nobody gets in.
void RegisterAdminResources()
{
    const char* user = nullptr;
    const char* password = nullptr;
    if (!g_Config->m_strAdminPassword.IsEmpty())
    {
        user = g_Config->m_strAdminUser.Str();
        password = g_Config->m_strAdminPassword.Str();
    }
    // First, so that the broader "/admin" below never hides it.
    CHttpResource* gallery = g_Server->AddHandler("/admin/gallery.ebd", AdminGalleryHandler,
                                                     static_cast<int>(CHttpResource::ENABLED));
    g_Server->SetAuth(gallery, user, password);
    // A picture is posted whole: the administrator who meets the limit learns what raises it.
    if (gallery)
        gallery->m_TooLargeNote = "To upload larger pictures, raise maxpostlen in the server element of the "
                                  "settings file Data/zarnrx.xml in the suite folder, and restart the service.";
    CHttpResource* logs = g_Server->AddAlias("/admin/logs", g_Config->m_strLogDir.Str(), nullptr,
                                             CHttpResource::VDIR,
                                             static_cast<int>(CHttpResource::ENABLED | CHttpResource::BROWSABLE));
    g_Server->SetAuth(logs, user, password);
    CStr adminDir = JoinPath(g_Config->m_strHomeDir, "admin");
    CHttpResource* admin = g_Server->AddAlias("/admin", adminDir.Str(), nullptr, CHttpResource::VDIR,
                                              static_cast<int>(CHttpResource::ENABLED));
    g_Server->SetAuth(admin, user, password);
}

// Server settings from the configuration and the fixed ones.
void ConfigureServer()
{
    g_Server->m_nCacheLifetime = static_cast<uint64_t>(static_cast<uint32_t>(g_Config->m_nCacheExpire));
    g_Server->m_Status[HTTP_STATUS_413].m_CustomPage = "error_mol.htm";
    g_Server->m_pLog->m_bAutoFlush = false;   // the scheduler flushes it
    g_Server->m_ServerName = "ZarnRX";
    RegisterPageHandlers();
    g_Server->m_ListStyleSheet = "/filelist.css";
    g_Server->SetMaxConnections(g_Config->m_nMaxConnections);
    g_Server->SetMaxPostSize(g_Config->m_nMaxPostSize);
    g_Server->m_MaxClientConnections = g_Config->m_MaxClientConnections;
    RegisterAdminResources();
    g_Server->SetPort(static_cast<uint16_t>(g_Config->m_nPort));
}

// The log file of today in the log folder; one that cannot be opened ends the
// start naming the file and the system's reason.
void OpenLog()
{
    CLogFile* log = g_Server->m_pLog;
    try
    {
        log->m_Prefix = LOG_PREFIX;
        log->m_Directory = g_Config->m_strLogDir;
        log->Open();
        log->Write("************************");
        log->Write("INIT: ZARN RX started");
    }
    catch (...)
    {
        const std::string failure = log->GetOpenFailure();
        if (failure.empty())
            FatalError("Unable to initialize the log file");
        FatalError("Unable to initialize the log file (%s)", failure.c_str());
    }
}

// The suite folder holds the settings, the pages, the logs and the databases:
// one that cannot be used ends the start at once, named with the reason and
// where it came from, instead of as a missing file further on.
void CheckSuiteDirectory()
{
    const char* suite = g_Config->m_strZarnDir.Str();
    const std::string reason = DirectoryProblem(suite);
    if (reason.empty())
        return;
    const char* source = "ZARNDIR names it";
    switch (g_Config->m_ZarnDirSource)
    {
    case CConfig::SuiteSource::Environment:
        break;
    case CConfig::SuiteSource::Settings:
        source = "without ZARNDIR the settings store names it";
        break;
    case CConfig::SuiteSource::ProgramFolder:
        source = "without ZARNDIR it is the program's own folder";
        break;
    case CConfig::SuiteSource::CurrentFolder:
        source = "without ZARNDIR it is the current folder";
        break;
    }
    FatalError("Unable to use the suite folder \"%s\" (%s); %s", suite, reason.c_str(), source);
}

// The pages' folder, named with the system's reason.
[[noreturn]] void HomeDirectoryUnusable()
{
    const char* home = g_Config->m_strHomeDir.Str();
    std::string reason = DirectoryProblem(home);
    if (reason.empty())
        reason = "its full path cannot be found";
    FatalError("Invalid HTTP home directory \"%s\" (%s)", home, reason.c_str());
}

// What a start without its settings file says, on standard error at once and
// in the log once it is open: the file looked for, why it was not read, and
// that the defaults are in force.
std::string ConfigFileMissing(const CStr& path, const std::string& failure)
{
    CStr text;
    text.Format("The configuration file \"%s\" cannot be read (%s); the service starts with the default "
                "settings (port %d, no MIME types)",
                path.Str(), failure.c_str(), g_Config->m_nPort);
    Console::ShowMessage("ZarnRX warning", text.Str());
    return text.Str();
}

// The configuration file holds the administrator's password: say so when
// other users may read or change it.
void WarnIfConfigFileShared(const CStr& path)
{
    unsigned mode = 0;
    if (!FilePermissions::Get(path.Str(), mode) || !(mode & FilePermissions::GROUP_OTHER_READ_WRITE))
        return;
    CStr text;
    text.Format("The configuration file \"%s\" can be read or written by other users (mode %04o); "
                "it holds the administrator's password: set its mode to %04o",
                path.Str(), mode & FilePermissions::ALL_BITS, mode & 0700);
    Console::ShowMessage("ZarnRX warning", text.Str());
    g_Server->m_pLog->Write("WARNING: %s", text.Str());
}

void CreateOutputDirectory()
{
    if (DirectoryExists(g_Config->m_strOutDir.Str()))
        return;
    if (!g_Config->m_strOutDir.CreateDirectory())
        g_Server->m_pLog->Write("INIT: Unable to create the output directory \"%s\"", g_Config->m_strOutDir.Str());
}

void LogSettings()
{
    CLogFile* log = g_Server->m_pLog;
    log->Write("INIT: Home directory \"%s\"", g_Config->m_strHomeDir.Str());
    log->Write("INIT: Zarn directory \"%s\"", g_Config->m_strZarnDir.Str());
    log->Write("INIT: Log directory \"%s\"", g_Config->m_strLogDir.Str());
    log->Write("INIT: Database directory \"%s\"", g_Config->m_strDbDir.Str());
    log->Write("INIT: Listening port %d", g_Config->m_nPort);
    log->Write("INIT: Max. connections %d", g_Config->m_nMaxConnections);
    log->Write("INIT: Max. connections per client %d%s", g_Server->m_MaxClientConnections,
               g_Server->m_MaxClientConnections == 0 ? " (no limit)" : "");
    log->Write("INIT: Max. POST size %d bytes", g_Server->m_nMaxPostSize);
    log->Write("INIT: %d %s detected", static_cast<int>(g_CpuInfo.GetProcessorCount()), g_CpuInfo.GetName());
    char when[40] = "";
    std::tm local;
    if (Clock::ToLocal(Clock::Now(), &local))
        std::strftime(when, sizeof(when), "%a, %d %b %Y %H:%M:%S", &local);
    log->Write("INIT: Local time %s", when);
    log->Flush();
}

// "gallery.db" in the database directory, created with its tables when
// missing. The gallery's lock is process-wide and needs no creating here.
void OpenGallery()
{
    CStr failure;
    if (!OpenGalleryDatabase(g_Config->m_strDbDir.Str(), g_Server->m_pLog, failure))
        FatalError("%s", failure.Str());
}

void StartScheduler()
{
    try
    {
        g_Scheduler = new CEventScheduler;
        g_Scheduler->AddTask(FlushLogTask, g_Server->m_pLog, static_cast<uint64_t>(g_Config->m_nLogFlush),
                             SchedulerTask::REPEAT);
        g_Scheduler->AddTask(CleanLogDirectory, nullptr, static_cast<uint64_t>(g_Config->m_nLogMaxAge),
                             SchedulerTask::REPEAT);
        g_Scheduler->AddTask(CleanOutputDirectory, nullptr, static_cast<uint64_t>(g_Config->m_nOutClean),
                             SchedulerTask::REPEAT);
        // Once at start-up too, so that a service restarted often still drops old logs.
        g_Scheduler->AddTask(CleanLogDirectory, nullptr, static_cast<uint64_t>(Clock::Now()), 0);
    }
    catch (...)
    {
        FatalError("Unable to start the event scheduler");
    }
}

// Listening and the accept thread; the listener's own reason when it cannot listen.
void StartServer()
{
    if (!g_Server->Listen())
        FatalError("Unable to start the HTTP server (%s)", g_Server->m_Listener.GetFailure().c_str());
    if (!g_Server->StartThread())
        FatalError("Unable to start the HTTP server (the accept thread or the connection loop could not start)");
    // The bounds as they are once the descriptor limit is known.
    g_Server->m_pLog->Write("INIT: Connections held at most %d, served at once %d", g_Server->m_MaxConnections,
                            g_Server->m_MaxThreads);
}

// The line someone who started the service by hand reads: where it listens,
// an address to open in a browser, and today's log file.
void AnnounceListening()
{
    uint32_t address = g_Server->m_Listener.GetAddress();
    int port = static_cast<int>(g_Server->GetListeningPort());
    // Every local address includes the loopback one.
    CStr browse = CLogFile::IpToString(address ? address : TcpSocket::LoopbackAddress());
    const std::string logPath = g_Server->m_pLog->GetOpenPath();
    CStr line;
    line.Format("ZarnRX listening on %s port %d (http://%s:%d/); log: %s\n", CLogFile::IpToString(address).Str(),
                port, browse.Str(), port, logPath.c_str());
    Console::Print(line.Str());
}

void StartUp()
{
    g_Config = new CConfig;
    g_Server = new CHttpServer;
    CheckSuiteDirectory();
    CStr configPath = g_Config->m_strZarnDir;
    configPath.Append(CONFIG_FILE);
    std::string failure;
    std::string missing;
    if (!LoadConfigFile(*g_Config, configPath.Str(), &failure))
        missing = ConfigFileMissing(configPath, failure);
    ConfigureServer();
    OpenLog();
    if (!missing.empty())
        g_Server->m_pLog->Write("WARNING: %s", missing.c_str());
    WarnIfConfigFileShared(configPath);
    if (!g_Server->SetHomeDirectory(g_Server->m_HomeDirectory, g_Config->m_strHomeDir))
        HomeDirectoryUnusable();
    CreateOutputDirectory();
    LogSettings();
    OpenGallery();
    StartScheduler();
    StartServer();
    g_Server->m_pLog->Write("INIT: Http server successfully started");
    AnnounceListening();
    ReportServiceText("STATUS=Listening on port %d", static_cast<int>(g_Server->GetListeningPort()));
}

// False when a connection thread outlived the stop: what it uses is kept,
// and the files of its request go here, since its own clean-up will not run.
bool ShutDown()
{
    if (g_Server)
        g_Server->m_pLog->Write("STOP: ZARN RX stopped");
    ProcessStop::Request();
    if (DeleteServiceObjects())
        return true;
    g_Server->m_pLog->Write("STOP: %d connections still running; they end with the process",
                            g_Server->GetLiveConnections());
    int tempFiles = 0;
    int runs = 0;
    ServiceRun::RemoveFilesOfRunsInFlight(tempFiles, runs);
    g_Server->m_pLog->Write("STOP: Removed what those requests made: %d temporary files, the output of %d runs",
                            tempFiles, runs);
    g_Server->m_pLog->Flush();
    return false;
}

}   // namespace

void ServiceMain(int, char**)
{
    ReportServiceStarting();
    CreateStopEvent();
    ReportServiceRunning();
    bool freed = true;
    try
    {
        StartUp();
        WaitForStopEvent();
        freed = ShutDown();
    }
    catch (...)
    {
        FatalError("Unknown ZARN RX exception");
    }
    ServiceReportStopped();
    // Threads still running use the objects kept and the process's own
    // statics: the process ends here, before anything is freed under them.
    if (!freed)
        std::_Exit(0);
}

bool RunServiceDispatcher()
{
    if (!StopSignals::Block())
        return false;
    Thread service;
    bool started = service.Start([] {
        ServiceMain(0, nullptr);
        StopSignals::Wake();
    });
    if (!started)
    {
        StopSignals::Release();
        return false;
    }
    // The stop control: every stop signal asks the service to stop; the wake
    // comes when ServiceMain has returned.
    while (StopSignals::Wait() == StopSignals::WaitResult::Stop)
        ServiceCtrlHandler(SERVICE_CONTROL_STOP);
    service.Join();
    StopSignals::Release();
    return true;
}
