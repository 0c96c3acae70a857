// The focus of this file is the steps around one program run: the posted
// molecule's temporary file (private to the service, whatever the umask),
// the console capture and the output base, every temporary file gone with
// the run object, a program that crashes mid-way failing its request on
// every page that runs one, what a program leaves running in its process
// group ended with it before the page is answered, empty results, and a
// stop that leaves nothing of the requests it cuts short.
#include "CHttpRequest.h"
#include "CHttpResource.h"
#include "CHttpServer.h"
#include "Event.h"
#include "FilePermissions.h"
#include "MolecularPages.h"
#include "ParamName.h"
#include "PageToolkit.h"
#include "ServiceRun.h"
#include "http/HttpServerRoadAccess.h"
#include "http/LiveServer.h"
#include "webservices/PagesTestSupport.h"
#include "webservices/ProgramRunsSupport.h"
#include "TcpSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using pagestest::Fields;
using pagestest::Reply;
using pagestest::Suite;

TEST(PagesServiceRun, MoleculeFileIsPrivateAndGoesWithTheRun)
{
    Suite suite;
    const mode_t saved = umask(022);
    CHttpRequest request;
    request.m_pServer = &suite.m_Server;
    httptest::Connection connection(request);
    std::string input;
    std::string capture;
    {
        ServiceRun run(&request, "ZARN");
        run.SetMolecule(CStr("C 0 0 0\n"));
        ASSERT_TRUE(run.Prepare()) << connection.Received();
        input = run.InputFile().Str();
        capture = run.CaptureFile().Str();
        EXPECT_EQ(TempDir::ReadFile(input), "C 0 0 0\n");
        for (const std::string& path : {input, capture})
        {
            unsigned mode = 0;
            EXPECT_TRUE(FilePermissions::Get(path.c_str(), mode)) << path;
            EXPECT_EQ(mode & FilePermissions::ALL_BITS, FilePermissions::OWNER_READ_WRITE) << path;
        }
        EXPECT_EQ(std::string(run.OutputBase().Str()).rfind(suite.Out() + "/zarnrx_", 0), 0u);
    }
    umask(saved);
    EXPECT_FALSE(std::filesystem::exists(input));
    EXPECT_FALSE(std::filesystem::exists(capture));
    EXPECT_EQ(suite.TempFiles(), std::vector<std::string>());
    EXPECT_EQ(connection.Received(), "");
}

// A program ended by a signal after writing part of its result has failed,
// whatever its console says: the page's own failure page under 500, with the
// console as it stood, no link or refresh to the partial result, and nothing
// of it left in the out directory. Each stand-in crashes where its marker says.
namespace
{

// A protein of one atom, for the pKa page.
const std::string STRUCTURE = "ATOM      2  CA  ASP A   1      11.639   6.071  -5.147  1.00  0.00           C\nEND\n";

// The shipped pages, whose result templates carry the links and the refresh.
void CopyShippedPages(const Suite& suite)
{
    for (const auto& entry : std::filesystem::directory_iterator(ZARN_SOURCE_DIR "/suite/Data/ZarnRX"))
    {
        if (entry.is_regular_file())
            std::filesystem::copy_file(entry.path(), suite.Home() + "/" + entry.path().filename().string());
    }
}

}   // namespace

TEST(PagesServiceRun, ProgramThatCrashesFailsTheRequestOnEveryPage)
{
    // The first line of each program's console, and the line it writes once its result is out.
    struct Console
    {
        const char* first;
        const char* afterResult;
    };
    const Console ZARN = {"ZARN command-line program", "Output written: "};
    const Console AMMP = {"AMMP molecular mechanics", "Atoms and bonds written: "};
    const Console PROPKA = {"PROPKA pKa prediction", "Written: "};
    const struct
    {
        const char* label;
        PageHandler handler;
        Fields fields;
        Console crashed;   // the program that crashes
    } cases[] = {
        {"property page", ZarnRXHandler, {{"molecule", "ZARN-STANDIN: crash\nC 0 0 0\n"}, {"format", "pdb2"}}, ZARN},
        {"small-screen property page", ZarnRXHandler,
         {{"pagemode", "pocketpc"}, {"molecule", "ZARN-STANDIN: crash\nC 0 0 0\n"}}, ZARN},
        {"virtual logP", VirtualLogPHandler, {{"molecule", "ZARN-STANDIN: crash logp=1.5\nC\n"}}, ZARN},
        {"model editor", MolEditHandler, {{"molecule", "ZARN-STANDIN: crash\nC 0 0 0\n"}, {"format", "pdb2"}}, ZARN},
        {"model editor, minimiser", MolEditHandler,
         {{"molecule", "AMMP-STANDIN: crash\nC 0 0 0\n"}, {"format", "pdb2"}, {"minimize", "on"}}, AMMP},
        {"peptide builder", ProBuilderHandler,
         {{"molecule", "ZARN-STANDIN: crash\nACDEF"}, {"secstruct", "helix"}, {"format", "pdb2"}}, ZARN},
        {"pKa, conversion", PropKaHandler, {{"molecule", "ZARN-STANDIN: crash\n" + STRUCTURE}}, ZARN},
        {"pKa, predictor", PropKaHandler, {{"molecule", "PROPKA-STANDIN: crash\n" + STRUCTURE}}, PROPKA},
    };
    for (const auto& c : cases)
    {
        Suite suite;
        runstest::InstallPrograms(suite);
        CopyShippedPages(suite);
        Reply reply = suite.Call(c.handler, c.fields);
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 500 Internal Server Error") << c.label << "\n" << reply.raw;
        EXPECT_NE(reply.body.find("<pre class=\"console\">"), std::string::npos) << c.label << "\n" << reply.body;
        // The console as it stood: its first line, not the one after the result.
        const size_t first = reply.body.find(c.crashed.first);
        EXPECT_NE(first, std::string::npos) << c.label << "\n" << reply.body;
        EXPECT_EQ(reply.body.find(c.crashed.afterResult, first), std::string::npos) << c.label << "\n" << reply.body;
        for (const char* absent : {"out.ebd", "refresh", "Virtual logP:", "%"})
            EXPECT_EQ(reply.body.find(absent), std::string::npos) << c.label << ": " << absent << "\n" << reply.body;
        EXPECT_EQ(suite.OutFiles(), std::vector<std::string>()) << c.label << ": a partial result stayed";
        EXPECT_EQ(suite.TempFiles(), std::vector<std::string>()) << c.label;
        EXPECT_TRUE(suite.Logged("ERROR - The program ended abnormally")) << c.label;
    }
}

// A program that ends, by a crash or by itself, while a helper it started in
// its process group runs on: the helper is ended with it before the page is
// answered, so nothing of the run writes into the out directory afterwards,
// and a crashed run leaves nothing there at all. Each case is a test of its
// own, so that the waits of one that fails stay within the run's limit. A
// helper caught by that kill as it made a file beside the result leaves the
// file empty: the whole result is still the run's result.
struct LeftRunningCase
{
    const char* label;
    PageHandler handler;
    const char* marker;   // the marker line of the program that leaves its helper
    Fields fields;        // besides the molecule
    const char* status;
    const char* linked = nullptr;   // how the name of the file the page links ends, when that is sure
};

void PrintTo(const LeftRunningCase& c, std::ostream* out)
{
    *out << c.label;
}

class PagesLeftRunning : public ::testing::TestWithParam<LeftRunningCase>
{
};

TEST_P(PagesLeftRunning, WhatAProgramLeftRunningEndsWithIt)
{
    const LeftRunningCase& c = GetParam();
    Suite suite;
    runstest::InstallPrograms(suite);
    CopyShippedPages(suite);
    const std::string pidFile = suite.Scratch("helper.pid");
    Fields fields = c.fields;
    fields.push_back({"molecule", std::string(c.marker) + " helper=" + pidFile + "\n" + STRUCTURE});
    Reply reply = suite.Call(c.handler, fields);
    const std::vector<std::string> outAtAnswer = suite.OutFiles();
    // A stand-in that ends by a signal of its own after its work (as one
    // might under a sanitizer) is told apart from a page that misjudged a run.
    const bool crashed = suite.Logged("ERROR - The program ended abnormally");
    EXPECT_EQ(reply.StatusLine(), std::string("HTTP/1.1 ") + c.status)
        << (crashed ? "the stand-in itself ended by a signal\n" : "the stand-in ended by itself\n") << reply.raw;
    if (c.linked)
    {
        const std::string link = "out.ebd?file=";
        const size_t at = reply.body.find(link);
        ASSERT_NE(at, std::string::npos) << reply.body;
        const std::string name = reply.body.substr(at + link.size(), reply.body.find('"', at) - at - link.size());
        EXPECT_EQ(name.substr(name.find('.')), c.linked) << reply.body;
        EXPECT_NE(std::find(outAtAnswer.begin(), outAtAnswer.end(), name), outAtAnswer.end()) << name;
    }

    const int helper = atoi(TempDir::ReadFile(pidFile).c_str());
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(pagestest::ProcessEnds(helper)) << "the helper ran on after the answer";
    EXPECT_EQ(suite.OutFiles(), outAtAnswer) << "written after the answer";
    if (!reply.IsOk())
    {
        EXPECT_EQ(outAtAnswer, std::vector<std::string>());
    }
    EXPECT_EQ(suite.TempFiles(), std::vector<std::string>());
}

const LeftRunningCase LEFT_RUNNING_CASES[] = {
    {"property page, crash", ZarnRXHandler, "ZARN-STANDIN: crash", {{"format", "pdb2"}}, "500 Internal Server Error"},
    {"property page, done", ZarnRXHandler, "ZARN-STANDIN:", {{"format", "pdb2"}}, "200 OK"},
    {"model editor, minimiser crash", MolEditHandler, "AMMP-STANDIN: crash", {{"minimize", "on"}},
     "500 Internal Server Error"},
    {"pKa, predictor crash", PropKaHandler, "PROPKA-STANDIN: crash", {}, "500 Internal Server Error"},
    {"property page, done, its helper cut as it wrote", ZarnRXHandler, "ZARN-STANDIN: cutlate", {{"format", "pdb2"}},
     "200 OK", ".pdb"},
};

INSTANTIATE_TEST_SUITE_P(PagesServiceRun, PagesLeftRunning, ::testing::ValuesIn(LEFT_RUNNING_CASES),
                         [](const ::testing::TestParamInfo<LeftRunningCase>& info) {
                             return ParamName(info.index, info.param.label);
                         });

// A program that leaves its result empty has given no result, on every page:
// the failure page under 500 without a link or a refresh, no later program
// run on the empty file, and nothing of the run left in the out directory.
TEST(PagesServiceRun, EmptyResultIsNoResultOnEveryPage)
{
    const struct
    {
        const char* label;
        PageHandler handler;
        Fields fields;
        size_t runs;   // programs run in all
    } cases[] = {
        {"property page", ZarnRXHandler, {{"molecule", "ZARN-STANDIN: empty\nC 0 0 0\n"}, {"format", "pdb2"}}, 1},
        {"small-screen property page", ZarnRXHandler,
         {{"pagemode", "pocketpc"}, {"molecule", "ZARN-STANDIN: empty\nC 0 0 0\n"}}, 1},
        {"virtual logP", VirtualLogPHandler, {{"molecule", "ZARN-STANDIN: empty\nC\n"}}, 1},
        {"model editor", MolEditHandler, {{"molecule", "ZARN-STANDIN: empty\nC 0 0 0\n"}, {"format", "pdb2"}}, 1},
        // The empty model goes through the minimiser into an empty conversion.
        {"model editor, minimised", MolEditHandler,
         {{"molecule", "ZARN-STANDIN: empty\nC 0 0 0\n"}, {"format", "pdb2"}, {"minimize", "on"}}, 3},
        {"peptide builder", ProBuilderHandler,
         {{"molecule", "ZARN-STANDIN: empty\nACDEF"}, {"secstruct", "helix"}, {"format", "pdb2"}}, 1},
        {"pKa, conversion", PropKaHandler, {{"molecule", "ZARN-STANDIN: empty\n" + STRUCTURE}}, 1},
        {"pKa, predictor", PropKaHandler, {{"molecule", "PROPKA-STANDIN: empty\n" + STRUCTURE}}, 2},
    };
    for (const auto& c : cases)
    {
        Suite suite;
        runstest::InstallPrograms(suite);
        CopyShippedPages(suite);
        pagestest::EnvGuard runLog("ZARN_STANDIN_RUNS", suite.Scratch("runs"));
        Reply reply = suite.Call(c.handler, c.fields);
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 500 Internal Server Error") << c.label << "\n" << reply.raw;
        for (const char* absent : {"out.ebd", "refresh", "Virtual logP:", "%"})
            EXPECT_EQ(reply.body.find(absent), std::string::npos) << c.label << ": " << absent << "\n" << reply.body;
        EXPECT_EQ(runstest::ReadRuns(suite.Scratch("runs")).size(), c.runs) << c.label;
        EXPECT_EQ(suite.OutFiles(), std::vector<std::string>()) << c.label;
        EXPECT_EQ(suite.TempFiles(), std::vector<std::string>()) << c.label;
    }
}

namespace
{

// The suite's server live on a loopback port, handler at "/page.ebd" and a
// stop that gives connections 100 ms, and a molecule posted to it from client
// (its receive buffer that small, when given).
void PostToLiveServer(Suite& suite, PageHandler handler, TcpSocket& client, int receiveBuffer = 0, int sendBuffer = 0)
{
    CHttpServer& server = suite.m_Server;
    server.AddHandler("/page.ebd", handler, CHttpResource::ENABLED);
    server.m_nPort = 0;
    server.m_StopGraceMs = 100;
    ASSERT_TRUE(server.Listen() && server.StartThread());
    if (sendBuffer > 0)
    {
        ASSERT_TRUE(HttpServerRoadAccess::SetAcceptedSendBuffer(server, sendBuffer));
    }
    ASSERT_TRUE(httptest::ConnectFrom("127.0.0.1", server.GetListeningPort(), client, receiveBuffer));
    const std::string body = "molecule=C+0+0+0";
    const std::string request = "POST /page.ebd HTTP/1.1\r\nHost: zarn.test\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(client.SendAll(request.data(), static_cast<int>(request.size()), 5000),
              static_cast<int>(request.size()));
}

// A page that is still being made when the stop's time is up (one built
// from a very large output): its run is done, and the page waits for the test.
Event g_PageReached(true);
Event g_PageHeld(true);

bool HeldPageHandler(CHttpResource*, CHttpRequest* request)
{
    ServiceRun run(request, "ZARN");
    run.TakeMolecule();
    if (!run.CheckMolecule(1 << 20, false) || !run.Prepare() ||
        !run.Run("ZARN", run.BuildCommandLine(CStr(" -f pdb2")), 20000))
        return false;
    g_PageReached.Set();
    g_PageHeld.Wait();
    return true;
}

}   // namespace

// A stop that cuts short a request still making its page: its client is
// reset (never sent an empty answer closed in order, which would pass for a
// whole one), and once its thread is left to end with the process, the
// request's temporary files and what its run wrote in the out directory go.
TEST(PagesServiceRun, StopLeavesNothingOfARequestItCutShort)
{
    g_PageReached.Reset();
    g_PageHeld.Reset();
    Suite suite;
    CHttpServer& server = suite.m_Server;
    TcpSocket client;
    ASSERT_NO_FATAL_FAILURE(PostToLiveServer(suite, HeldPageHandler, client));
    ASSERT_TRUE(g_PageReached.Wait(30000)) << "the run did not end";
    EXPECT_EQ(suite.TempFiles().size(), 2u) << "the molecule and the console";
    EXPECT_EQ(suite.OutFiles().size(), 1u) << "the result not yet handed over";

    EXPECT_FALSE(server.Stop()) << "the page's thread ends with the process";
    std::string received;
    char buffer[256];
    int last = 1;
    while (client.WaitReadable(30000) == TcpSocket::WaitReady && (last = client.Receive(buffer, sizeof buffer)) > 0)
        received.append(buffer, static_cast<size_t>(last));
    EXPECT_EQ(last, -1) << "not reset: " << received;
    EXPECT_EQ(received, "");

    int tempFiles = 0;
    int runs = 0;
    ServiceRun::RemoveFilesOfRunsInFlight(tempFiles, runs);
    EXPECT_EQ(tempFiles, 2);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(suite.TempFiles(), std::vector<std::string>());
    EXPECT_EQ(suite.OutFiles(), std::vector<std::string>());

    // Let go, the thread ends without a trace of the removed files.
    g_PageHeld.Set();
    EXPECT_TRUE(server.Stop());
    EXPECT_EQ(suite.TempFiles(), std::vector<std::string>());
    EXPECT_EQ(suite.OutFiles(), std::vector<std::string>());
}

namespace
{

// A page that hands its result over as the pages do (the run, its result
// kept, then the page sent), held between the two until the test lets it go.
Event g_CutPageReached(true);
Event g_CutPageGo(true);
size_t g_CutPageBytes = 0;

bool CutPageHandler(CHttpResource*, CHttpRequest* request)
{
    ServiceRun run(request, "ZARN");
    run.TakeMolecule();
    CStr result;
    if (!run.CheckMolecule(1 << 20, false) || !run.Prepare() ||
        !run.Run("ZARN", run.BuildCommandLine(CStr(" -f pdb2")), 20000) || !run.FindResult(result))
        return false;
    run.KeepResult();
    g_CutPageReached.Set();
    EXPECT_TRUE(g_CutPageGo.Wait(60000)) << "a hang guard";
    SendHtmlPage(request, CStr(std::string(g_CutPageBytes, 'p').c_str()));
    return true;
}

// Reads until at least bytes have come (30 s of silence is a hang guard).
size_t ReadAtLeast(TcpSocket& client, size_t bytes)
{
    char buffer[4096];
    size_t got = 0;
    while (got < bytes && client.WaitReadable(30000) == TcpSocket::WaitReady)
    {
        const int n = client.Receive(buffer, sizeof buffer);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

}   // namespace

// Only a page that reaches its client whole keeps its result: one cut by its
// client's going or by the stop, before its first byte or with part of it on
// its way, takes the result out of the out directory with it, whether the
// cut comes while the page's thread sends, while the loop sends its rest, or
// while the kernel still holds its tail; one read whole keeps it, whether its
// rest went through the loop or it went out within the stop's grace.
TEST(PagesServiceRun, OnlyAPageThatArrivesWholeKeepsItsResult)
{
    enum class Cut
    {
        None,                 // the client reads the page whole
        ClientGoneBefore,     // the client resets while the page is made
        ClientGoneMidway,     // the client resets with the page's rest pending in the loop
        ClientGoneWhileHeld,  // the client resets while the kernel holds the page's tail
        SilentWhileHeld,      // the client takes nothing for m_SendIdleMs while the kernel holds the tail
        StopBefore,           // the stop's grace runs out while the page is made
        StopMidway,           // the stop comes with the page's rest pending in the loop
        StopWhileHeld,        // the stop comes while the kernel holds the page's tail
        StopWhileMade,        // the stop begins while the page is made, which then goes out within the grace
        Paused,               // the client takes nothing for a while past the send grace, then reads on
    };
    // The server's send buffer is set, and what it holds measured with the same.
    const long long kernelHolds = httptest::KernelHoldsForASlowReader(httptest::TAIL_SEND_BUFFER);
    ASSERT_GE(kernelHolds, httptest::TAIL_SEND_BUFFER);
    // Larger than the kernel holds: the loop has a rest to send.
    const size_t big = static_cast<size_t>(kernelHolds + (1 << 20));
    // Larger than the client's window (its buffer holds 4 KiB), no larger than the
    // kernel holds: the page's thread writes it whole, and the kernel keeps a tail.
    const size_t fits = static_cast<size_t>(std::min<long long>(kernelHolds / 2, 1 << 20));
    const struct
    {
        const char* label;
        Cut cut;
        size_t pageBytes;
        bool kept;
    } cases[] = {
        {"read whole", Cut::None, 4096, true},
        {"read whole, its rest sent by the loop", Cut::None, big, true},
        {"client gone before the page", Cut::ClientGoneBefore, 4096, false},
        {"client gone midway", Cut::ClientGoneMidway, big, false},
        {"client gone while the kernel holds the tail", Cut::ClientGoneWhileHeld, fits, false},
        {"client silent while the kernel holds the tail", Cut::SilentWhileHeld, fits, false},
        {"stop before the page", Cut::StopBefore, 4096, false},
        {"stop midway", Cut::StopMidway, big, false},
        {"stop while the kernel holds the tail", Cut::StopWhileHeld, fits, false},
        {"stop while the page is made, read whole within the grace", Cut::StopWhileMade, 4096, true},
        {"stop while the page is made, its rest pending as it ends", Cut::StopWhileMade, big, false},
        {"paused while the kernel holds the tail, then read whole", Cut::Paused, fits, true},
        {"paused with its rest in the loop, then read whole", Cut::Paused, big, true},
    };
    for (const auto& c : cases)
    {
        g_CutPageReached.Reset();
        g_CutPageGo.Reset();
        g_CutPageBytes = c.pageBytes;
        Suite suite;
        CHttpServer& server = suite.m_Server;
        TcpSocket client;
        if (c.cut == Cut::SilentWhileHeld)
            server.m_SendIdleMs = 1000;
        if (c.cut == Cut::Paused)
        {
            // Only the idle time judges a pause, however short the grace and
            // the allowance for the bytes sent.
            server.m_SendGraceMs = 0;
            server.m_SendMinBytesPerSecond = 1 << 30;
            server.m_SendIdleMs = 8000;
        }
        ASSERT_NO_FATAL_FAILURE(PostToLiveServer(suite, CutPageHandler, client, 4096, httptest::TAIL_SEND_BUFFER)) << c.label;
        ASSERT_TRUE(g_CutPageReached.Wait(30000)) << c.label << ": the run did not end";
        ASSERT_EQ(suite.OutFiles().size(), 1u) << c.label << ": the result, kept";
        // The page's thread has left it to the loop, and nothing more was read.
        auto heldByTheLoop = [&] {
            return httptest::Reaches(
                [&] { return server.GetLiveConnections() == 1 && server.GetWorkingConnections() == 0; }, true);
        };

        int end = 1;   // how the client's reading ended, where it read to the end
        std::string got;
        switch (c.cut)
        {
        case Cut::None:
            g_CutPageGo.Set();
            end = httptest::ReadUntilItEnds(client, got);
            break;
        case Cut::ClientGoneBefore:
            client.SetResetOnClose();
            client.Close();
            g_CutPageGo.Set();
            break;
        case Cut::ClientGoneMidway:
            g_CutPageGo.Set();
            // The thread has left the rest of the page to the loop, and part has come.
            EXPECT_TRUE(httptest::Reaches([&] { return server.GetWorkingConnections(); }, 0)) << c.label;
            EXPECT_GT(ReadAtLeast(client, 4096), 0u) << c.label;
            client.SetResetOnClose();
            client.Close();
            break;
        case Cut::ClientGoneWhileHeld:
            g_CutPageGo.Set();
            EXPECT_TRUE(heldByTheLoop()) << c.label;
            client.SetResetOnClose();
            client.Close();
            break;
        case Cut::SilentWhileHeld:
            g_CutPageGo.Set();
            // The send rules hold while the kernel holds the tail: cut, and
            // the log says why (the hold is not looked at: the idle rule may
            // end it before a busy test would look).
            EXPECT_TRUE(httptest::Reaches([&] { return suite.Logged("SEND: Client took nothing for 1 s"); }, true))
                << c.label;
            end = httptest::ReadUntilItEnds(client, got);
            break;
        case Cut::Paused:
            g_CutPageGo.Set();
            EXPECT_TRUE(heldByTheLoop()) << c.label;
            // The client's pause: past the grace, short of the idle time, whatever the load.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            end = httptest::ReadUntilItEnds(client, got);
            break;
        case Cut::StopBefore:
            EXPECT_FALSE(server.Stop()) << c.label << ": the page's thread is still held";
            g_CutPageGo.Set();
            break;
        case Cut::StopMidway:
            g_CutPageGo.Set();
            EXPECT_TRUE(httptest::Reaches([&] { return server.GetWorkingConnections(); }, 0)) << c.label;
            EXPECT_TRUE(server.Stop()) << c.label;
            break;
        case Cut::StopWhileHeld:
            g_CutPageGo.Set();
            EXPECT_TRUE(heldByTheLoop()) << c.label;
            EXPECT_TRUE(server.Stop()) << c.label;
            break;
        case Cut::StopWhileMade:
        {
            // The grace is a hang guard here: the page goes as soon as the stop has begun.
            server.m_StopGraceMs = 60000;
            bool stopped = false;
            std::thread stopper([&] { stopped = server.Stop(); });
            EXPECT_TRUE(httptest::Reaches([&] { return HttpServerRoadAccess::IsStopping(server); }, true)) << c.label;
            g_CutPageGo.Set();
            end = httptest::ReadUntilItEnds(client, got);
            stopper.join();
            EXPECT_TRUE(stopped) << c.label;
            break;
        }
        }
        // Once the connection has ended, its result stays or has gone.
        EXPECT_TRUE(httptest::Reaches([&] { return server.GetLiveConnections(); }, 0)) << c.label;
        EXPECT_EQ(suite.OutFiles().size(), c.kept ? 1u : 0u) << c.label;
        EXPECT_EQ(suite.TempFiles(), std::vector<std::string>()) << c.label;
        if (c.cut == Cut::StopBefore || c.cut == Cut::StopMidway || c.cut == Cut::StopWhileHeld)
            end = httptest::ReadUntilItEnds(client, got);
        if (end != 1)
        {
            // Read to its end: whole and ended in order, or cut and reset.
            EXPECT_EQ(end, c.kept ? 0 : -1) << c.label << ": " << got.size() << " bytes";
            EXPECT_EQ(pagestest::SplitReply(got).body.size() == c.pageBytes, c.kept) << c.label;
        }
        EXPECT_TRUE(server.Stop()) << c.label;
    }
}
