// The focus of this file is the program itself: the service run in the
// foreground (start-up, its line on standard output, pages over loopback,
// SIGTERM, the log's INIT and STOP lines), a stop that stays prompt whatever is
// in flight, the fatal ends of its start with their reasons, and the
// command-line words.
#include "ChildProcess.h"
#include "CommandLine.h"
#include "FilePermissions.h"
#include "ScriptedServer.h"
#include "Sanitizer.h"
#include "ServiceTestSupport.h"
#include "SiteTools.h"
#include "TcpListener.h"
#include "TcpSocket.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

const char* const ADMIN_PASSWORD = "Adm1nSecret";

// What one run of the program left behind.
struct RunResult
{
    int exitCode = -1;
    std::string errorOutput;
    std::string log;
};

// A port that is free now, below the range the system hands out to sockets
// bound to port 0: the program binds it a moment later, and the other tests'
// many clients and listeners, which take their ports from that range, cannot
// take it meanwhile. 0 when none is found.
uint16_t QuietPort()
{
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    std::mt19937 random(std::random_device{}());
    for (int tries = 0; tries < 100 && low > 10001; tries++)
    {
        const uint16_t port = static_cast<uint16_t>(10000 + random() % static_cast<unsigned>(low - 10000));
        TcpListener probe;
        if (probe.Listen(0, port))
            return port;
    }
    return 0;
}

// A suite tree in a temporary folder; "{PORT}" in the configuration stands
// for a port that was free a moment ago.
class ServiceMainTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        m_nPort = QuietPort();
        ASSERT_NE(m_nPort, 0);
        for (const char* dir : {"Data/ZarnRX/admin", "Data/Logs", "Data/Databases"})
            fs::create_directories(m_Dir.Path() / dir);
        fs::copy(ZARN_SOURCE_DIR "/suite/Data/ZarnRX", m_Dir.Path() / "Data/ZarnRX",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        TempDir::WriteFile(m_Dir / "Data/ZarnRX/index.htm", "<p>ZARN start page</p>");
        WriteConfig("<zarnrx><server port='{PORT}'><admin user='admin' password='" + std::string(ADMIN_PASSWORD) +
                        "'/><defdoc>index.htm</defdoc><logflush>1</logflush></server>"
                        "<mime type='text/html'>htm</mime></zarnrx>",
                    FilePermissions::OWNER_READ_WRITE);
    }

    std::string WithPort(std::string text) const
    {
        for (size_t at; (at = text.find("{PORT}")) != std::string::npos;)
            text.replace(at, 6, std::to_string(m_nPort));
        return text;
    }

    // "{DIR}" stands for the suite folder.
    std::string WithDir(std::string text) const
    {
        for (size_t at; (at = text.find("{DIR}")) != std::string::npos;)
            text.replace(at, 5, m_Dir.Path().string());
        return text;
    }

    // The date in the names of the daily log files as YYYYMMDD, whatever the day.
    static std::string WithoutDate(const std::string& text)
    {
        return std::regex_replace(text, std::regex("znrx[0-9]{8}\\.log"), "znrxYYYYMMDD.log");
    }

    void WriteConfig(const std::string& xml, unsigned mode)
    {
        std::string path = m_Dir / "Data/zarnrx.xml";
        TempDir::WriteFile(path, WithPort(xml));
        ASSERT_TRUE(FilePermissions::Set(path.c_str(), mode));
    }

    std::string Log() const
    {
        std::string text;
        if (fs::is_directory(m_Dir.Path() / "Data/Logs"))
            for (const auto& entry : fs::directory_iterator(m_Dir.Path() / "Data/Logs"))
                text += TempDir::ReadFile(entry.path().string());
        return text;
    }

    // Starts the program with the arguments; its standard error is collected.
    bool Start(const std::string& arguments = "", ChildProcess::Stream output = ChildProcess::Stream::Null())
    {
        std::string line = m_Launcher + CommandLine::Quote(ZARN_PROGRAM) + (arguments.empty() ? "" : " " + arguments);
        if (!ChildProcess::OpenPipe(m_ErrorRead, m_ErrorWrite))
            return false;
        ChildProcess::Options options;
        options.commandLine = line.c_str();
        options.input = ChildProcess::Stream::Null();
        options.output = output;
        options.error = ChildProcess::Stream::Of(m_ErrorWrite);
        bool started = m_Child.Start(options) == ChildProcess::StartResult::Started;
        ChildProcess::Release(m_ErrorWrite);
        return started;
    }

    RunResult Finish()
    {
        RunResult result;
        char buffer[1024];
        long n;
        while ((n = ChildProcess::ReadFrom(m_ErrorRead, buffer, sizeof(buffer))) > 0)
            result.errorOutput.append(buffer, static_cast<size_t>(n));
        ChildProcess::Release(m_ErrorRead);
        EXPECT_EQ(m_Child.Wait(HANG_GUARD_MS), ChildProcess::WaitResult::Exited);
        result.exitCode = m_Child.ExitCode();
        result.log = Log();
        return result;
    }

    void Signal(int number) { ::kill(m_Child.ProcessId(), number); }

    // Whether the program says it listens; when it does not, the test says
    // what the program wrote and logged before it was stopped.
    bool Listening(servicetest::NotifyReceiver& notify)
    {
        if (notify.WaitFor("STATUS=Listening"))
            return true;
        Signal(SIGKILL);
        RunResult run = Finish();
        ADD_FAILURE() << "no STATUS=Listening; standard error:\n" << run.errorOutput << "\nlog:\n" << run.log;
        return false;
    }

    // Waits for the program's end; a program still running after the hang
    // guard is killed and the wait fails. A stop is prompt when this passes.
    bool Ended(int guardMs = HANG_GUARD_MS)
    {
        if (m_Child.Wait(guardMs) == ChildProcess::WaitResult::Exited)
            return true;
        m_Child.Kill();
        return false;
    }

    // The standard error of an ended program.
    std::string ErrorOutput()
    {
        std::string text;
        char buffer[1024];
        long n;
        while ((n = ChildProcess::ReadFrom(m_ErrorRead, buffer, sizeof(buffer))) > 0)
            text.append(buffer, static_cast<size_t>(n));
        ChildProcess::Release(m_ErrorRead);
        return text;
    }

    // True once the program's main thread holds SIGTERM blocked: its stop
    // control is set up, and the service thread is about to start.
    bool StopSignalsBlocked()
    {
        std::ifstream status("/proc/" + std::to_string(m_Child.ProcessId()) + "/status");
        std::string line;
        while (std::getline(status, line))
        {
            unsigned long long mask = 0;
            if (std::sscanf(line.c_str(), "SigBlk: %llx", &mask) == 1)
                return (mask >> (SIGTERM - 1)) & 1;
        }
        return false;
    }

    // Far above any prompt stop, far below what waiting for the work in
    // flight takes (a structure download's five minutes, a program's minute).
    static constexpr int HANG_GUARD_MS = 30000;

    // One request over loopback; every byte of the answer.
    std::string Exchange(const std::string& request)
    {
        TcpSocket socket;
        Send(socket, request);
        return ReadAnswer(socket);
    }

    void Send(TcpSocket& socket, const std::string& request)
    {
        EXPECT_TRUE(socket.Connect(TcpSocket::LoopbackAddress(), m_nPort, 5000));
        EXPECT_EQ(socket.SendAll(request.data(), static_cast<int>(request.size()), 5000),
                  static_cast<int>(request.size()));
    }

    // Every byte until the service closes (or a hang guard's silence).
    static std::string ReadAnswer(TcpSocket& socket)
    {
        std::string answer;
        char buffer[4096];
        while (socket.WaitReadable(HANG_GUARD_MS) == TcpSocket::WaitReady)
        {
            int n = socket.Receive(buffer, sizeof(buffer));
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        return answer;
    }

    static std::string Post(const std::string& path, const std::string& body)
    {
        return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    // Starts the service with the stand-in as its program (under an hour's
    // time-out) and posts a page whose program sleeps; returns once that
    // program and a child of its own run, with their ids. With tmp, the
    // service's temporary folder is that one (made here).
    void StartASleepingRun(TcpSocket& client, int& program, int& child, const std::string& tmp = "");

    TempDir m_Dir;
    servicetest::ScopedEnv m_Suite{"ZARNDIR", m_Dir.Path().string()};
    // A program that starts the service for Start (with its arguments and a
    // blank after them), or nothing.
    std::string m_Launcher;
    uint16_t m_nPort = 0;
    ChildProcess m_Child;
    ChildProcess::Handle m_ErrorRead = ChildProcess::NO_HANDLE;
    ChildProcess::Handle m_ErrorWrite = ChildProcess::NO_HANDLE;
};

// The service manager of a test: the unit folder is ours and systemctl the
// stand-in, which finds the service inactive.
struct UnitStandIn
{
    explicit UnitStandIn(const TempDir& dir)
        : m_Units(dir / "units"), m_UnitDir("ZARN_UNIT_DIR", m_Units),
          m_Systemctl("ZARN_SYSTEMCTL", dir / "systemctl")
    {
        fs::create_directories(m_Units);
        servicetest::WriteSystemctlStandIn(dir / "systemctl");
        TempDir::WriteFile(dir / "state", "inactive\n");
    }

    std::string m_Units;
    servicetest::ScopedEnv m_UnitDir;
    servicetest::ScopedEnv m_Systemctl;
};

std::string Base64(const std::string& text)
{
    static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3)
    {
        unsigned v = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size())
            v |= static_cast<unsigned char>(text[i + 1]) << 8;
        if (i + 2 < text.size())
            v |= static_cast<unsigned char>(text[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < text.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < text.size() ? digits[v & 63] : '=';
    }
    return out;
}

}   // namespace

TEST_F(ServiceMainTest, ServesPagesAndStopsOnSigterm)
{
    servicetest::NotifyReceiver notify;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(notify.WaitFor("READY=1"));
    ASSERT_TRUE(notify.WaitFor("STATUS=Listening on port " + std::to_string(m_nPort)));

    std::string page = Exchange("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 ", 0), 0u) << page;
    EXPECT_NE(page.find("Server: ZarnRX\r\n"), std::string::npos) << page;
    EXPECT_NE(page.find("<p>ZARN start page</p>"), std::string::npos) << page;

    std::string refused = Exchange("GET /admin/logs/ HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(refused.find("HTTP/1.1 200 "), std::string::npos) << refused;
    std::string listing = Exchange("GET /admin/logs/ HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic " +
                                   Base64(std::string("admin:") + ADMIN_PASSWORD) + "\r\n\r\n");
    EXPECT_EQ(listing.rfind("HTTP/1.1 200 ", 0), 0u) << listing;
    EXPECT_NE(listing.find("znrx"), std::string::npos) << listing;

    Signal(SIGTERM);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1"));
    RunResult run = Finish();
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    EXPECT_EQ(run.errorOutput, "");
    EXPECT_TRUE(notify.WaitFor("STATUS=Stopped"));

    for (const char* line : {" ************************\n", " INIT: ZARN RX started\n",
                             " INIT: Listening port ", " INIT: Http server successfully started\n",
                             " STOP: ZARN RX stopped\n"})
        EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;
    EXPECT_LT(run.log.find("INIT: Http server successfully started"), run.log.find("STOP: ZARN RX stopped"));
    EXPECT_EQ(run.log.find(ADMIN_PASSWORD), std::string::npos) << run.log;
    EXPECT_TRUE(fs::is_directory(m_Dir.Path() / "Data/ZarnRX/out"));
}

// The menu and the gallery from the shipped pages: the gallery database is
// created at start-up, and its administration admits the configured
// administrator alone.
TEST_F(ServiceMainTest, ServesMenuAndGallery)
{
    servicetest::NotifyReceiver notify;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Listening(notify));

    std::string menu = Exchange("GET /index.ebd HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(menu.rfind("HTTP/1.1 200 ", 0), 0u) << menu;
    for (const char* item : {"<table class=\"menu\" id=\"menu\">", "href=\"moledit.htm\"",
                             "href=\"gallery.ebd?mode=indexg\""})
        EXPECT_NE(menu.find(item), std::string::npos) << item << "\n" << menu;

    std::string gallery = Exchange("GET /gallery.ebd?mode=indexg HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(gallery.rfind("HTTP/1.1 200 ", 0), 0u) << gallery;
    EXPECT_NE(gallery.find("<h1>Picture gallery</h1>"), std::string::npos) << gallery;
    EXPECT_TRUE(fs::is_regular_file(m_Dir.Path() / "Data/Databases/gallery.db"));

    const std::string groups = "GET /admin/gallery.ebd?mode=grpstart HTTP/1.1\r\nHost: localhost\r\n";
    for (const char* credentials : {"", "admin:wrong", "other:Adm1nSecret"})
    {
        std::string request = groups;
        if (*credentials)
            request += "Authorization: Basic " + Base64(credentials) + "\r\n";
        std::string refused = Exchange(request + "\r\n");
        EXPECT_EQ(refused.rfind("HTTP/1.1 401 ", 0), 0u) << credentials << "\n" << refused;
    }
    std::string admitted =
        Exchange(groups + "Authorization: Basic " + Base64(std::string("admin:") + ADMIN_PASSWORD) + "\r\n\r\n");
    EXPECT_EQ(admitted.rfind("HTTP/1.1 200 ", 0), 0u) << admitted;
    for (const char* group : {"Generic", "Molecules"})
        EXPECT_NE(admitted.find(group), std::string::npos) << group << "\n" << admitted;

    Signal(SIGTERM);
    RunResult run = Finish();
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    EXPECT_LT(run.log.find("INIT: Gallery database created\n"), run.log.find("INIT: Http server successfully started"))
        << run.log;
}

// The administration as the service registers it: "/admin/" is the page that
// leads to its parts, behind the administrator's password, and an upload
// above the server's limit is answered with a page that names the setting
// which raises it; a molecule above the limit gets no such advice.
TEST_F(ServiceMainTest, AdministrationPageAndTheUploadLimit)
{
    WriteConfig("<zarnrx><server port='{PORT}'><admin user='admin' password='" + std::string(ADMIN_PASSWORD) +
                    "'/><defdoc>index.htm</defdoc><maxpostlen>1000</maxpostlen></server></zarnrx>",
                FilePermissions::OWNER_READ_WRITE);
    servicetest::NotifyReceiver notify;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Listening(notify));
    const std::string login = "Authorization: Basic " + Base64(std::string("admin:") + ADMIN_PASSWORD) + "\r\n";

    std::string refused = Exchange("GET /admin/ HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(refused.rfind("HTTP/1.1 401 ", 0), 0u) << refused;
    std::string page = Exchange("GET /admin/ HTTP/1.1\r\nHost: localhost\r\n" + login + "\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 ", 0), 0u) << page;
    for (const char* link : {"href=\"gallery.ebd?mode=edit\"", "href=\"logs/\""})
        EXPECT_NE(page.find(link), std::string::npos) << link << "\n" << page;

    const std::string body(5000, 'p');
    const std::string upload = "POST /admin/gallery.ebd HTTP/1.1\r\nHost: localhost\r\n" + login +
                               "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 5000\r\n\r\n" + body;
    std::string tooLarge = Exchange(upload);
    EXPECT_EQ(tooLarge.rfind("HTTP/1.1 413 ", 0), 0u) << tooLarge;
    EXPECT_NE(tooLarge.find("at most 1000 bytes."), std::string::npos) << tooLarge;
    EXPECT_NE(tooLarge.find("<p>To upload larger pictures, raise maxpostlen in the server element of the settings "
                            "file Data/zarnrx.xml in the suite folder, and restart the service.</p>"),
              std::string::npos)
        << tooLarge;
    std::string molecule = Exchange(Post("/zarnrx.ebd", "molecule=" + body));
    EXPECT_EQ(molecule.rfind("HTTP/1.1 413 ", 0), 0u) << molecule;
    EXPECT_EQ(molecule.find("maxpostlen"), std::string::npos) << molecule;

    Signal(SIGTERM);
    EXPECT_EQ(Finish().exitCode, 0);
}

// Without a configured password the administration area refuses everyone,
// whatever credentials come; the rest of the site is served.
TEST_F(ServiceMainTest, AdministrationClosedWithoutPassword)
{
    WriteConfig("<zarnrx><server port='{PORT}'><admin user='admin' password=''/><defdoc>index.htm</defdoc>"
                "</server></zarnrx>",
                FilePermissions::OWNER_READ_WRITE);
    TempDir::WriteFile(m_Dir / "Data/ZarnRX/admin/index.htm", "admin page");
    servicetest::NotifyReceiver notify;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Listening(notify));
    for (const char* path : {"/admin/logs/", "/admin/", "/admin/index.htm", "/admin/gallery.ebd"})
    {
        for (const char* credentials : {"", "admin:", ":", "admin:admin"})
        {
            std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: localhost\r\n";
            if (*credentials)
                request += "Authorization: Basic " + Base64(credentials) + "\r\n";
            std::string answer = Exchange(request + "\r\n");
            EXPECT_EQ(answer.find("HTTP/1.1 200 "), std::string::npos) << path << " " << credentials << "\n" << answer;
            EXPECT_EQ(answer.find("admin page"), std::string::npos) << path << " " << credentials;
        }
    }
    std::string page = Exchange("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 ", 0), 0u) << page;
    Signal(SIGTERM);
    EXPECT_EQ(Finish().exitCode, 0);
}

// The configured share of connections per client reaches the server, and a
// disabled molecular service answers its form's POST with a 404, not silence.
TEST_F(ServiceMainTest, ClientShareAndDisabledServiceFromTheConfiguration)
{
    WriteConfig("<zarnrx><server port='{PORT}'><maxclientconn>2</maxclientconn><defdoc>index.htm</defdoc>"
                "</server><zarn enabled='0'/></zarnrx>",
                FilePermissions::OWNER_READ_WRITE);
    servicetest::NotifyReceiver notify;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Listening(notify));

    std::string answer = Exchange("POST /zarnrx.ebd HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                                  "application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\nmol=CCO");
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;

    // Two stalled connections fill the share of 127.0.0.1; the third is refused.
    TcpSocket stalled[2];
    auto stall = [this](TcpSocket& s) {
        s.Close();
        EXPECT_TRUE(s.Connect(TcpSocket::LoopbackAddress(), m_nPort, 5000));
        s.SendAll("GET /", 5, 5000);
    };
    for (TcpSocket& s : stalled)
        stall(s);
    std::string refused;
    for (int i = 0; i < 500 && refused.rfind("HTTP/1.1 503 ", 0) != 0; i++)   // both are taken a moment later
    {
        // The POST's connection may still have held its share when a stalled
        // one came: that one was refused, and takes its place again.
        for (TcpSocket& s : stalled)
            if (s.WaitReadable(0) == TcpSocket::WaitReady)
                stall(s);
        refused = Exchange("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    }
    EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused;
    for (TcpSocket& s : stalled)
        s.Close();

    Signal(SIGTERM);
    RunResult run = Finish();
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    EXPECT_NE(run.log.find("INIT: Max. connections per client 2\n"), std::string::npos) << run.log;
}

// Once it listens, the service says so on standard output in one line: the
// address and port, an address for a browser, and today's log file, a file
// one can open (no pattern of names).
TEST_F(ServiceMainTest, SaysWhereItListensOnStandardOutput)
{
    std::string outputPath = m_Dir / "output.txt";
    servicetest::NotifyReceiver notify;
    ASSERT_TRUE(Start("", ChildProcess::Stream::File(outputPath.c_str(), ChildProcess::FileMode::Write)));
    ASSERT_TRUE(Listening(notify));
    const std::string said = TempDir::ReadFile(outputPath);
    const std::string start = WithPort("ZarnRX listening on 0.0.0.0 port {PORT} (http://127.0.0.1:{PORT}/); log: ");
    ASSERT_EQ(said.rfind(start, 0), 0u) << said;
    ASSERT_EQ(said.back(), '\n');
    const std::string logFile = said.substr(start.size(), said.size() - start.size() - 1);
    EXPECT_EQ(fs::path(logFile).parent_path(), m_Dir.Path() / "Data/Logs");
    EXPECT_TRUE(std::regex_match(fs::path(logFile).filename().string(), std::regex("znrx[0-9]{8}\\.log")))
        << logFile;
    EXPECT_NE(TempDir::ReadFile(logFile).find(" INIT: ZARN RX started\n"), std::string::npos) << logFile;
    Signal(SIGTERM);
    RunResult run = Finish();
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    EXPECT_EQ(TempDir::ReadFile(outputPath), said);   // said once, and nothing else
    EXPECT_NE(run.log.find(" INIT: Http server successfully started\n"), std::string::npos) << run.log;
}

// Without its settings file the service says so on standard error and in its
// log, naming the file it looked for, and starts on the defaults all the way
// to listening on port 80 (held here, or out of reach without the right to
// bind it).
TEST_F(ServiceMainTest, StartWithoutItsSettingsFileSaysSoAndTakesTheDefaults)
{
    const std::string config = m_Dir / "Data/zarnrx.xml";
    fs::remove(config);
    TcpListener holder;
    holder.Listen(0, 80);   // may fail: port 80 is then taken or out of reach already
    servicetest::NotifyReceiver notify;
    ASSERT_TRUE(Start());
    RunResult run = Finish();
    const std::string warning = "The configuration file \"" + config +
                                "\" cannot be read (no such file or directory); the service starts with the default "
                                "settings (port 80, no MIME types)";
    EXPECT_EQ(run.exitCode, FATAL_EXIT_CODE);
    EXPECT_TRUE(std::regex_match(run.errorOutput,
                                 std::regex(servicetest::Literal("ZarnRX warning: " + warning + "\n") +
                                            "ZarnRX error: Unable to start the HTTP server \\(binding "
                                            "0\\.0\\.0\\.0:80: (address already in use|permission denied)\\)\\.\n")))
        << run.errorOutput;
    EXPECT_NE(run.log.find(" WARNING: " + warning + "\n"), std::string::npos) << run.log;
    EXPECT_LT(run.log.find(" INIT: ZARN RX started\n"), run.log.find(" WARNING: ")) << run.log;
    EXPECT_NE(run.log.find(" INIT: Listening port 80\n"), std::string::npos) << run.log;
}

// A stop that comes before the service waits for it is kept: it stops right after it started.
TEST_F(ServiceMainTest, StopDuringStartUpIsKept)
{
    servicetest::NotifyReceiver notify;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(notify.WaitFor("READY=1"));
    Signal(SIGINT);
    RunResult run = Finish();
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    EXPECT_NE(run.log.find("STOP: ZARN RX stopped\n"), std::string::npos) << run.log;
}

// A stop signal that comes in the first moments of the start, right after the
// stop control has blocked it and before the service thread has made anything
// of its own, is kept: the service stops as soon as it has started.
TEST_F(ServiceMainTest, EarlyStopSignalIsNeverLost)
{
    for (int i = 0; i < 20; i++)
    {
        SCOPED_TRACE("start " + std::to_string(i));
        ASSERT_TRUE(Start());
        // A hang guard, not a measure: a signal sent before the block would
        // end the program by its default action, which is not what this
        // test is about. Looked at as often as the scheduler lets us, giving
        // the starting program the processor in between.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(HANG_GUARD_MS);
        bool blocked = false;
        while (!(blocked = StopSignalsBlocked()) && std::chrono::steady_clock::now() < guard)
            std::this_thread::yield();
        if (!blocked)
        {
            Signal(SIGKILL);
            Ended();
            FAIL() << "the program did not set up its stop control";
        }
        Signal(SIGTERM);
        ASSERT_TRUE(Ended()) << "the stop signal was lost";
        EXPECT_EQ(m_Child.ExitCode(), 0);
        EXPECT_EQ(ErrorOutput(), "");
    }
}

// A stop while a structure download drips from a slow server that never lets
// a receive time out: the download is cancelled, its page still goes out, and
// the service ends at once instead of when the download's own time is up.
TEST_F(ServiceMainTest, StopCancelsADrippingDownload)
{
    ScriptedServer pdb({{"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", true, true}});
    WriteConfig("<zarnrx><server port='{PORT}'/><propka enabled='1' pdburl='" +
                    pdb.Url("/pdb/files/%PDBID%.%FORMAT%%COMP%") + "'/></zarnrx>",
                FilePermissions::OWNER_READ_WRITE);
    servicetest::NotifyReceiver notify;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Listening(notify));

    TcpSocket client;
    Send(client, Post("/propka.ebd", "pdbid=1abc"));
    ASSERT_TRUE(pdb.WaitForRequest(HANG_GUARD_MS));
    Signal(SIGTERM);
    ASSERT_TRUE(Ended()) << "the stop waited for the download";
    EXPECT_EQ(m_Child.ExitCode(), 0) << ErrorOutput();
    std::string answer = ReadAnswer(client);
    // Cut short by the stop: the page under 503, never "200 OK".
    EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("Unable to download from PDB"), std::string::npos) << answer;
    EXPECT_NE(Log().find(" STOP: ZARN RX stopped\n"), std::string::npos) << Log();
}

// Watches the out directory for the stand-in in "sleep" mode, which names its
// process and its child in "<output base>.pids" once both run.
class OutWatch
{
public:
    explicit OutWatch(const std::string& out) : m_Out(out)
    {
        fs::create_directories(out);
        m_Watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        EXPECT_GE(m_Watch, 0);
        EXPECT_GE(inotify_add_watch(m_Watch, out.c_str(), IN_CLOSE_WRITE), 0);
    }
    ~OutWatch() { close(m_Watch); }
    OutWatch(const OutWatch&) = delete;
    OutWatch& operator=(const OutWatch&) = delete;

    // The ids of the program and of its child once both run; false after
    // 30 s without them (a hang guard).
    bool ProgramRuns(int& program, int& child)
    {
        std::string pidFile;
        while (pidFile.empty())
        {
            pollfd ready = {m_Watch, POLLIN, 0};
            if (poll(&ready, 1, 30000) != 1)
                return false;
            alignas(inotify_event) char events[4096];
            long got = read(m_Watch, events, sizeof(events));
            for (long at = 0; at < got;)
            {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(events + at);
                std::string name = event->len ? event->name : "";
                if (name.size() > 5 && name.compare(name.size() - 5, 5, ".pids") == 0)
                    pidFile = m_Out + "/" + name;
                at += static_cast<long>(sizeof(inotify_event) + event->len);
            }
        }
        std::ifstream pids(pidFile);
        return static_cast<bool>(pids >> program >> child);
    }

private:
    std::string m_Out;
    int m_Watch = -1;
};

void ServiceMainTest::StartASleepingRun(TcpSocket& client, int& program, int& child, const std::string& tmp)
{
    fs::copy_file(ZARN_TOOLS_DIR "/zarn64_standin", m_Dir / "Zarn64.exe");
    WriteConfig("<zarnrx><server port='{PORT}'/><zarn enabled='1'><timeout>3600</timeout></zarn></zarnrx>",
                FilePermissions::OWNER_READ_WRITE);
    servicetest::NotifyReceiver notify;
    std::unique_ptr<servicetest::ScopedEnv> tmpdir;
    if (!tmp.empty())
    {
        fs::create_directories(tmp);
        tmpdir = std::make_unique<servicetest::ScopedEnv>("TMPDIR", tmp);
    }
    OutWatch started(m_Dir / "Data/ZarnRX/out");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Listening(notify));
    Send(client, Post("/zarnrx.ebd", "molecule=ZARN-STANDIN%3A+sleep%0A"));
    ASSERT_TRUE(started.ProgramRuns(program, child)) << "the program did not start";
}

// A stop while a program runs under a long time-out, with a child of its own
// in its process group: both are ended, and the service with them.
TEST_F(ServiceMainTest, StopEndsARunningProgramWithItsGroup)
{
    TcpSocket client;
    int program = 0;
    int child = 0;
    ASSERT_NO_FATAL_FAILURE(StartASleepingRun(client, program, child));
    // Handles that become readable when each process has ended, whoever its parent.
    int programEnd = static_cast<int>(syscall(SYS_pidfd_open, program, 0));
    int childEnd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(programEnd, 0);
    ASSERT_GE(childEnd, 0);

    Signal(SIGTERM);
    ASSERT_TRUE(Ended()) << "the stop waited for the program";
    EXPECT_EQ(m_Child.ExitCode(), 0) << ErrorOutput();
    for (int ended : {programEnd, childEnd})
    {
        pollfd gone = {ended, POLLIN, 0};
        EXPECT_EQ(poll(&gone, 1, HANG_GUARD_MS), 1) << "a process of the program's group still runs";
        close(ended);
    }
    // The run counts as failed, and its connection had the time to say so.
    std::string answer = ReadAnswer(client);
    EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\n\r\nERROR: The service is stopping. Calculation aborted.\r\n"), std::string::npos)
        << answer;
    EXPECT_NE(Log().find(" STOP: ZARN RX stopped\n"), std::string::npos) << Log();
}

namespace
{

// The thread of process pid that started the program child: the one whose
// children the system lists it among. 0 when none does.
int ThreadThatStarted(int pid, int child)
{
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error))
    {
        std::ifstream children(task.path() / "children");
        for (int id = 0; children >> id;)
            if (id == child)
                return std::stoi(task.path().filename().string());
    }
    return 0;
}

// Whether the thread waits in poll(): it stays there until the program ends.
bool WaitsInPoll(int pid, int tid)
{
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(syscall >> number))
        return false;
#ifdef SYS_poll
    if (number == SYS_poll)
        return true;
#endif
    return number == SYS_ppoll;
}

// One thread of a child process, stopped by this thread as its tracer: the
// rest of the process runs on. Let go (or reaped, once the process has
// ended) when the object goes, so the process can always end and be waited
// for, whatever assertion failed meanwhile.
class HeldThread
{
public:
    explicit HeldThread(int tid) : m_Tid(tid) {}
    ~HeldThread()
    {
        if (m_Ended || !m_Seized)
            return;
        ptrace(PTRACE_INTERRUPT, m_Tid, nullptr, nullptr);
        for (int i = 0; i < 500; i++)
        {
            int status = 0;
            const int r = waitpid(m_Tid, &status, __WALL | WNOHANG);
            if (r == m_Tid && (WIFEXITED(status) || WIFSIGNALED(status)))
                return;
            if (r == m_Tid || r < 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ptrace(PTRACE_DETACH, m_Tid, nullptr, nullptr);
    }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;

    // Stops the thread where it is; true once it has stopped.
    bool Hold()
    {
        if (ptrace(PTRACE_SEIZE, m_Tid, nullptr, nullptr) != 0)
            return false;
        m_Seized = true;
        int status = 0;
        return ptrace(PTRACE_INTERRUPT, m_Tid, nullptr, nullptr) == 0 && waitpid(m_Tid, &status, __WALL) == m_Tid &&
               WIFSTOPPED(status);
    }

    // Waits up to 60 s for the thread to end with its process, and reaps it.
    bool Ends()
    {
        for (int i = 0; i < 6000 && !m_Ended; i++)
        {
            int status = 0;
            m_Ended = waitpid(m_Tid, &status, __WALL | WNOHANG) == m_Tid && (WIFEXITED(status) || WIFSIGNALED(status));
            if (!m_Ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m_Ended;
    }

private:
    int m_Tid;
    bool m_Seized = false;
    bool m_Ended = false;
};

}   // namespace

// A connection thread that does not end within the stop (held here by the
// test, as a page built from a huge output would hold it): the service's own
// stop, through its signal, removes what that request made (its temporary
// files, its run's output) before the process ends without it, and says so.
TEST_F(ServiceMainTest, StopRemovesWhatARequestItLeavesRunningMade)
{
    // The service's own temporary folder, apart from the test's.
    const std::string tmp = m_Dir / "tmp";
    const std::string out = m_Dir / "Data/ZarnRX/out";
    TcpSocket client;
    int program = 0;
    int child = 0;
    ASSERT_NO_FATAL_FAILURE(StartASleepingRun(client, program, child, tmp));

    // The request's thread is stopped where it waits for its program, so it
    // outlives the stop whatever the machine's speed.
    const int service = m_Child.ProcessId();
    const int thread = ThreadThatStarted(service, program);
    ASSERT_GT(thread, 0);
    bool polling = false;
    for (int i = 0; i < 3000 && !(polling = WaitsInPoll(service, thread)); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(polling) << "the thread never waited for its program";
    HeldThread held(thread);
    ASSERT_TRUE(held.Hold()) << "ptrace: " << strerror(errno);
    EXPECT_EQ(sanitizer::FilesLeftIn(tmp).size(), 2u) << "the molecule and the console";

    Signal(SIGTERM);
    // The stopped thread ends with the process: reaped here, by its tracer,
    // or the process could not be.
    EXPECT_TRUE(held.Ends()) << "the service did not end; log:\n" << Log();
    ASSERT_TRUE(Ended()) << "the stop waited for the held thread";
    EXPECT_EQ(m_Child.ExitCode(), 0) << ErrorOutput();
    const std::string log = Log();
    EXPECT_NE(log.find(" STOP: 1 connections still running; they end with the process\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(" STOP: Removed what those requests made: 2 temporary files, the output of 1 runs\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(sanitizer::FilesLeftIn(tmp), std::vector<std::string>());
    EXPECT_EQ(sanitizer::FilesLeftIn(out), std::vector<std::string>());
    std::string got;
    char buffer[256];
    int last = 1;
    while (client.WaitReadable(HANG_GUARD_MS) == TcpSocket::WaitReady &&
           (last = client.Receive(buffer, sizeof buffer)) > 0)
        got.append(buffer, static_cast<size_t>(last));
    EXPECT_EQ(last, -1) << "the cut request ended in order: " << got;
}

// A client connection whose end is chosen by the test: its receive buffer is
// small, so the service cannot put a large answer into the kernel at once.
class HangingClient
{
public:
    HangingClient(uint16_t port, const std::string& request)
    {
        const int small = 4096;
        EXPECT_TRUE(m_Socket.Create() &&
                    setsockopt(m_Socket.GetHandle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)) == 0 &&
                    m_Socket.Connect(TcpSocket::LoopbackAddress(), port, 5000));
        const int size = static_cast<int>(request.size());
        EXPECT_EQ(m_Socket.SendAll(request.data(), size, 5000), size);
    }

    // Reads until at least bytes have come (or the answer ended; 30 s of
    // silence is a hang guard).
    void ReadPart(size_t bytes)
    {
        char buffer[4096];
        size_t got = 0;
        while (got < bytes && m_Socket.WaitReadable(30000) == TcpSocket::WaitReady)
        {
            const int n = m_Socket.Receive(buffer, sizeof(buffer));
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        EXPECT_GE(got, bytes) << "the answer ended early";
    }

    // A FIN with nothing unread, as a client that took what came and closed:
    // the service's next send meets the reset that answers it.
    void CloseInOrder()
    {
        m_Socket.Shutdown(TcpSocket::ShutdownSend);
        char buffer[65536];
        while (m_Socket.ReceiveNow(buffer, sizeof(buffer)) > 0)
        {
        }
        m_Socket.Close();
    }

    // A reset with the answer's bytes unread.
    void Reset()
    {
        m_Socket.SetResetOnClose();
        m_Socket.Close();
    }

private:
    TcpSocket m_Socket;
};

// Clients that hang up in the middle of an answer, a file's or one made in
// memory (a listing), at once or after part of it, with a FIN or a reset:
// each connection is cut with a log line, and the service goes on.
TEST_F(ServiceMainTest, ClientsHangingUpMidAnswerLeaveTheServiceRunning)
{
    const std::string files = m_Dir / "files";
    fs::create_directories(files);
    for (int i = 0; i < 3000; i++)
        TempDir::WriteFile(files + "/a-file-with-a-rather-long-name-so-that-the-listing-grows-" + std::to_string(i) +
                               ".txt",
                           "x");
    TempDir::WriteFile(m_Dir / "Data/ZarnRX/big.bin", std::string(4 << 20, 'b'));
    WriteConfig("<zarnrx><server port='{PORT}'><maxclientconn>0</maxclientconn></server>"
                "<vdir alias='/files' browse='1'>" + files + "</vdir></zarnrx>",
                FilePermissions::OWNER_READ_WRITE);
    servicetest::NotifyReceiver notify;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Listening(notify));

    int hangUps = 0;
    for (int round = 0; round < 3; round++)
        for (const char* path : {"/big.bin", "/files/"})
            for (bool afterPart : {false, true})
                for (bool reset : {false, true})
                {
                    SCOPED_TRACE(std::string(path) + (afterPart ? " after part" : " at once") +
                                 (reset ? ", reset" : ", FIN"));
                    HangingClient client(m_nPort, "GET " + std::string(path) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
                    if (afterPart)
                        client.ReadPart(100000);
                    if (reset)
                        client.Reset();
                    else
                        client.CloseInOrder();
                    hangUps++;
                }
    EXPECT_EQ(hangUps, 24);

    std::string page = Exchange("GET /files/ HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 ", 0), 0u) << page.substr(0, 200);
    EXPECT_NE(page.find("-2999.txt"), std::string::npos) << "the listing is whole";
    Signal(SIGTERM);
    RunResult run = Finish();
    EXPECT_EQ(run.exitCode, 0) << "the service ended otherwise than by its stop: " << run.errorOutput;
    EXPECT_NE(run.log.find("SEND: Client gone, "), std::string::npos) << run.log;
}

// Under a file-size limit smaller than the molecule, saving it fails: the page
// says so under a 500, no temporary file is left, and the service goes on.
TEST_F(ServiceMainTest, AMoleculePastTheFileSizeLimitIsAnErrorPage)
{
    std::string prlimit;
    REQUIRE_TOOL(prlimit, "prlimit");
    m_Launcher = prlimit + " --fsize=153600 -- ";
    const std::string tmp = m_Dir / "tmp";
    fs::create_directories(tmp);
    servicetest::ScopedEnv tmpdir("TMPDIR", tmp);
    WriteConfig("<zarnrx><server port='{PORT}'/><zarn enabled='1'/></zarnrx>", FilePermissions::OWNER_READ_WRITE);
    servicetest::NotifyReceiver notify;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Listening(notify));

    std::string molecule(200000, 'C');
    std::string answer = Exchange(Post("/zarnrx.ebd", "molecule=" + molecule));
    EXPECT_EQ(answer.rfind("HTTP/1.1 500 ", 0), 0u) << answer.substr(0, 300);
    EXPECT_NE(answer.find("Can't save the molecule"), std::string::npos) << answer.substr(0, 2000);
    for (const auto& left : fs::directory_iterator(tmp))
        EXPECT_NE(left.path().filename().string().rfind("Zr", 0), 0u) << "a temporary file was left: " << left.path();
    std::string page = Exchange("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 ", 0), 0u) << page.substr(0, 200);

    Signal(SIGTERM);
    RunResult run = Finish();
    EXPECT_EQ(run.exitCode, 0) << "the service ended otherwise than by its stop: " << run.errorOutput;
}

// A form posted without fields comes with "Content-Length: 0": an empty body,
// which a page reads as it reads any form (no molecule: its input error).
TEST_F(ServiceMainTest, AnEmptyPostIsAFormWithoutFields)
{
    WriteConfig("<zarnrx><server port='{PORT}'/><zarn enabled='1'/></zarnrx>", FilePermissions::OWNER_READ_WRITE);
    servicetest::NotifyReceiver notify;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Listening(notify));
    std::string answer = Exchange(Post("/zarnrx.ebd", ""));
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer.substr(0, 300);
    EXPECT_NE(answer.find("No molecule"), std::string::npos) << answer;
    answer = Exchange(Post("/gallery.ebd", ""));
    EXPECT_EQ(answer.find("411"), std::string::npos) << answer.substr(0, 300);
    EXPECT_NE(answer.find("<html"), std::string::npos) << answer.substr(0, 300);
    Signal(SIGTERM);
    EXPECT_EQ(Finish().exitCode, 0);
}

// A configuration file that others may read is named, with the mode to set, on
// standard error and in the log; the service runs all the same.
TEST_F(ServiceMainTest, WarnsAboutSharedConfigurationFile)
{
    WriteConfig("<zarnrx><server port='{PORT}'><admin password='" + std::string(ADMIN_PASSWORD) + "'/></server></zarnrx>",
                0644);
    servicetest::NotifyReceiver notify;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Listening(notify));
    Signal(SIGTERM);
    RunResult run = Finish();
    EXPECT_EQ(run.exitCode, 0);
    std::string path = m_Dir / "Data/zarnrx.xml";
    std::string text = "The configuration file \"" + path +
                       "\" can be read or written by other users (mode 0644); it holds the administrator's "
                       "password: set its mode to 0600";
    EXPECT_EQ(run.errorOutput, "ZarnRX warning: " + text + "\n");
    EXPECT_NE(run.log.find("WARNING: " + text + "\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find(ADMIN_PASSWORD), std::string::npos) << run.log;
}

namespace
{

// A start that a spoilt suite tree ends with its message, and whether the
// message reaches the log (it does once the log is open).
struct FailedStart
{
    const char* name;
    void (*spoil)(ServiceMainTest& test, TcpListener& holder);
    const char* message;
    bool logged;
};

// Each start ends the process with code 1 and the message on standard error,
// and systemd hears of the error; each spoils a fresh tree.
void ExpectFailedStarts(ServiceMainTest& test, std::initializer_list<FailedStart> cases)
{
    for (const FailedStart& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir::WriteFile(test.m_Dir / "Data/zarnrx.xml", "");
        test.SetUp();
        TcpListener holder;
        c.spoil(test, holder);
        servicetest::NotifyReceiver notify;
        ASSERT_TRUE(test.Start());
        RunResult run = test.Finish();
        const std::string message = test.WithDir(test.WithPort(c.message));
        EXPECT_EQ(run.exitCode, FATAL_EXIT_CODE);
        EXPECT_EQ(ServiceMainTest::WithoutDate(run.errorOutput), "ZarnRX error: " + message + ".\n");
        EXPECT_EQ(run.log.find(" ERROR: " + message + "\n") != std::string::npos, c.logged) << run.log;
        EXPECT_TRUE(notify.WaitFor("STATUS=Stopped with error 1"));
        if (c.logged)
        {
            EXPECT_NE(run.log.find("INIT: ZARN RX started"), std::string::npos);
        }
        // What a case put in place of a folder goes; SetUp makes the folders again.
        for (const char* spoilt : {"Data/Logs", "Data/ZarnRX", "Data/Databases"})
            fs::remove_all(test.m_Dir.Path() / spoilt);
    }
}

}   // namespace

// Failures of the start end the process with code 1, the message on standard
// error and, once the log is open, in the log; systemd hears of the error.
TEST_F(ServiceMainTest, FailedStartsEndWithTheirMessage)
{
    ExpectFailedStarts(
        *this,
        {
            {"port in use",
             [](ServiceMainTest& test, TcpListener& holder) { ASSERT_TRUE(holder.Listen(0, test.m_nPort)); },
             "Unable to start the HTTP server (binding 0.0.0.0:{PORT}: address already in use)", true},
            {"no log directory",
             [](ServiceMainTest& test, TcpListener&) { fs::remove_all(test.m_Dir.Path() / "Data/Logs"); },
             "Unable to initialize the log file (opening \"{DIR}/Data/Logs/znrxYYYYMMDD.log\": no such file or "
             "directory)",
             false},
            {"log directory is a file",
             [](ServiceMainTest& test, TcpListener&) {
                 fs::remove_all(test.m_Dir.Path() / "Data/Logs");
                 TempDir::WriteFile(test.m_Dir / "Data/Logs", "not a folder");
             },
             "Unable to initialize the log file (opening \"{DIR}/Data/Logs/znrxYYYYMMDD.log\": not a directory)",
             false},
            {"invalid setting",
             [](ServiceMainTest& test, TcpListener&) {
                 test.WriteConfig("<zarnrx><server port='0'/></zarnrx>", 0600);
             },
             "Invalid TCP port. It must be in the 1 to 65535 range", false},
        });
}

// A home folder that cannot be used, and a database folder in which the
// gallery's file cannot be opened, are named with the system's reason.
TEST_F(ServiceMainTest, UnusableHomeOrDatabaseFolderIsNamedWithTheReason)
{
    ExpectFailedStarts(
        *this,
        {
            {"no home directory",
             [](ServiceMainTest& test, TcpListener&) { fs::remove_all(test.m_Dir.Path() / "Data/ZarnRX"); },
             "Invalid HTTP home directory \"{DIR}/Data/ZarnRX\" (no such file or directory)", true},
            {"home directory is a file",
             [](ServiceMainTest& test, TcpListener&) {
                 fs::remove_all(test.m_Dir.Path() / "Data/ZarnRX");
                 TempDir::WriteFile(test.m_Dir / "Data/ZarnRX", "not a folder");
             },
             "Invalid HTTP home directory \"{DIR}/Data/ZarnRX\" (not a folder)", true},
            {"no database directory",
             [](ServiceMainTest& test, TcpListener&) { fs::remove_all(test.m_Dir.Path() / "Data/Databases"); },
             "Creating the gallery database: Can't open the database \"{DIR}/Data/Databases/gallery.db\" (no such "
             "file or directory)",
             true},
            {"database directory is a file",
             [](ServiceMainTest& test, TcpListener&) {
                 fs::remove_all(test.m_Dir.Path() / "Data/Databases");
                 TempDir::WriteFile(test.m_Dir / "Data/Databases", "not a folder");
             },
             "Creating the gallery database: Can't open the database \"{DIR}/Data/Databases/gallery.db\" (not a "
             "directory)",
             true},
        });
}

// A suite folder that cannot be used ends the start at once, named with the
// system's reason and where the name came from; nothing else is tried.
TEST_F(ServiceMainTest, UnusableSuiteFolderIsNamedWithTheReason)
{
    TempDir::WriteFile(m_Dir / "plain-file", "x");
    struct Case
    {
        const char* folder;
        const char* reason;
    } cases[] = {
        {"missing", "no such file or directory"},
        {"plain-file", "not a directory"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        servicetest::ScopedEnv suite("ZARNDIR", m_Dir / c.folder);
        servicetest::NotifyReceiver notify;
        ASSERT_TRUE(Start());
        RunResult run = Finish();
        EXPECT_EQ(run.exitCode, FATAL_EXIT_CODE);
        EXPECT_EQ(run.errorOutput, "ZarnRX error: Unable to use the suite folder \"" + (m_Dir / c.folder) + "/\" (" +
                                       c.reason + "); ZARNDIR names it.\n");
        EXPECT_TRUE(notify.WaitFor("STATUS=Stopped with error 1"));
    }
    EXPECT_EQ(Log(), "");
}

// The command-line words, compared without regard to case, with what each
// says; a word it does not know, or more than one, is named with a pointer to
// --help, and never starts the service.
TEST_F(ServiceMainTest, CommandLineWords)
{
    UnitStandIn standIn(m_Dir);
    const std::string& units = standIn.m_Units;

    struct Case
    {
        const char* arguments;
        int exitCode;
        const char* errorOutput;
        bool installedAfter;
    } cases[] = {
        {"uninstquiet", 0, "", false},
        {"INSTALL", 0, "ZARN RX: Service installed.\n", true},
        {"Install", 1, "ZarnRX error: Unable to install the service or it's already installed.\n", true},
        {"stop", 1, "ZarnRX error: Unable to stop the service. It could be already stopped or uninstalled.\n", true},
        {"start", 0, "ZARN RX: Service started.\n", true},
        {"uninstall", 0, "ZARN RX: Service uninstalled.\n", false},
        {"uninstall", 1, "ZarnRX error: Unable to uninstall the service. It could be already uninstalled.\n", false},
        {"start", 1, "ZarnRX error: Unable to start the service. It could be already running.\n", false},
        {"installed", 1, "ZarnRX error: Unknown startup parameter \"installed\" (zarnrx --help lists the words).\n",
         false},
        {"help", 1, "ZarnRX error: Unknown startup parameter \"help\" (zarnrx --help lists the words).\n", false},
        {"--bogus", 1, "ZarnRX error: Unknown startup parameter \"--bogus\" (zarnrx --help lists the words).\n",
         false},
        {"--helpme", 1, "ZarnRX error: Unknown startup parameter \"--helpme\" (zarnrx --help lists the words).\n",
         false},
        {"-hh", 1, "ZarnRX error: Unknown startup parameter \"-hh\" (zarnrx --help lists the words).\n", false},
        {"\"\"", 1, "ZarnRX error: Unknown startup parameter \"\" (zarnrx --help lists the words).\n", false},
        {"install now", 1,
         "ZarnRX error: Too many startup parameters: \"install\" \"now\" (one word at most; zarnrx --help lists the "
         "words).\n",
         false},
        {"--bogus \"\"", 1,
         "ZarnRX error: Too many startup parameters: \"--bogus\" \"\" (one word at most; zarnrx --help lists the "
         "words).\n",
         false},
        {"--help --help", 1,
         "ZarnRX error: Too many startup parameters: \"--help\" \"--help\" (one word at most; zarnrx --help lists "
         "the words).\n",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        ASSERT_TRUE(Start(c.arguments));
        ASSERT_TRUE(Ended()) << "the words started the service";
        EXPECT_EQ(m_Child.ExitCode(), c.exitCode);
        EXPECT_EQ(ErrorOutput(), c.errorOutput);
        EXPECT_EQ(fs::exists(units + "/zarnrx.service"), c.installedAfter);
    }
    EXPECT_EQ(Log(), "");   // managing the service, or refusing the words, never opens the log
}

// -h and --help print every word with what it does on standard output, exit 0
// and change nothing.
TEST_F(ServiceMainTest, HelpListsTheWords)
{
    UnitStandIn standIn(m_Dir);
    const std::string& units = standIn.m_Units;
    std::string outputPath = m_Dir / "help.txt";

    for (const char* word : {"--help", "-h", "--HELP"})
    {
        SCOPED_TRACE(word);
        ASSERT_TRUE(Start(word, ChildProcess::Stream::File(outputPath.c_str(), ChildProcess::FileMode::Write)));
        RunResult run = Finish();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.errorOutput, "");
        std::string help = TempDir::ReadFile(outputPath);
        ASSERT_FALSE(help.empty());
        EXPECT_EQ(help.rfind("Usage: zarnrx [WORD]\n", 0), 0u) << help;
        for (const char* listed : {"install", "uninstall", "start", "stop", "uninstquiet", "-h, --help"})
            EXPECT_NE(help.find(std::string("\n  ") + listed + " "), std::string::npos) << listed << "\n" << help;
        EXPECT_EQ(help.back(), '\n');
    }
    EXPECT_FALSE(fs::exists(units + "/zarnrx.service"));
    EXPECT_EQ(TempDir::ReadFile(m_Dir / "state"), "inactive\n");
    EXPECT_EQ(Log(), "");
}
