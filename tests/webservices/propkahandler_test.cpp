// The focus of this file is the pKa page and the structure download beneath
// it: a structure fetched by identifier from a loopback server (gzip, large
// ones too), a posted one converted first, each download failure mapped to its
// page, the identifier checked before any fetch, the files left after each,
// and the download's bounds (time, sizes, gzip bombs, downloads at once).
#include "CBuffer.h"
#include "CGzipBuffer.h"
#include "CPdbDownloader.h"
#include "ErrorCodes.h"
#include "MolecularPages.h"
#include "PeakMemory.h"
#include "ProcessStopReset.h"
#include "ScriptedServer.h"
#include "webservices/PagesTestSupport.h"
#include "webservices/ProgramRunsSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using pagestest::EnvGuard;
using pagestest::Fields;
using pagestest::Reply;
using pagestest::Suite;
using runstest::Arguments;

namespace
{
const char TEMPLATE[] = "Z[%ZARNOUT%]S1[%SEP1%]S2[%SEP2%]F[%OUTFILE%]P[%PROPKAOUT%]";
const char STRUCTURE[] = "HEADER    TEST\nATOM      1  N   ASP A   1      11.104   6.134  -6.504  1.00  0.00           N\n"
                         "ATOM      2  CA  ASP A   1      11.639   6.071  -5.147  1.00  0.00           C\n"
                         "ATOM      3  CA  GLU A   2      12.639   7.071  -4.147  1.00  0.00           C\nEND\n";

std::string Gzip(const std::string& text)
{
    CGzipBuffer gz(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    gz.Compress();
    return std::string(reinterpret_cast<const char*>(gz.m_pOutput), gz.m_nOutputLength);
}

std::string Ok(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A gzip file that unpacks to 1 GiB of zeros (in members of 16 MiB) from about 1 MB.
std::string GzipBomb()
{
    const std::string member = Gzip(std::string(16u << 20, '\0'));
    std::string bomb;
    for (int i = 0; i < 64; i++)
        bomb += member;
    return bomb;
}

// A structure server that answers nobody before all of its expected requests
// have come (and it is released), so that the downloads behind them are all
// in flight at once. Each answer goes out on a thread of its own.
class GatheringServer
{
public:
    GatheringServer(int expected, std::string answer, bool released)
        : m_nExpected(expected), m_Answer(std::move(answer)), m_Released(true, released)
    {
        EXPECT_TRUE(m_Listener.Listen(TcpSocket::LoopbackAddress(), 0));
        m_Thread = std::thread([this] { Run(); });
    }
    ~GatheringServer()
    {
        m_Released.Set();
        m_Listener.Stop();
        m_Thread.join();
    }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_Listener.GetPort()) + path;
    }
    // True once every expected request has come.
    bool WaitForAll(int timeoutMs) { return m_Gathered.Wait(timeoutMs); }
    void Release() { m_Released.Set(); }

private:
    void Run()
    {
        std::vector<TcpSocket> clients;
        while (static_cast<int>(clients.size()) < m_nExpected)
        {
            TcpSocket client;
            if (m_Listener.Accept(client, -1) != TcpListener::Accepted)
                return;
            ScriptedServer::ReadHead(client);
            clients.push_back(std::move(client));
        }
        m_Gathered.Set();
        m_Released.Wait();
        std::vector<std::thread> senders;
        for (TcpSocket& client : clients)
            senders.emplace_back([this, &client] {
                client.SendAll(m_Answer.data(), static_cast<int>(m_Answer.size()), 10000);
                client.Shutdown(TcpSocket::ShutdownSend);
            });
        for (std::thread& sender : senders)
            sender.join();
    }

    int m_nExpected;
    std::string m_Answer;
    TcpListener m_Listener;
    Event m_Gathered{true};
    Event m_Released;
    std::thread m_Thread;
};

// A structure of many atom lines, to fetch tens of megabytes.
std::string LargeStructure(size_t bytes)
{
    std::string text = "HEADER    LARGE\n";
    text.reserve(bytes + 100);
    char line[96];
    for (int i = 1; text.size() < bytes; i++)
    {
        snprintf(line, sizeof(line), "ATOM  %5d  CA  GLY A%4d    %8.3f%8.3f%8.3f  1.00 %5.2f           C\n", i % 100000,
                 i % 10000, (i % 997) * 0.137, (i % 991) * -0.211, (i % 983) * 0.073, (i % 89) * 0.5);
        text += line;
    }
    return text;
}

class PropKaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        runstest::InstallPrograms(m_Suite);
        // Room for the predictor to read megabytes on a loaded machine.
        m_Suite.m_Config.m_nPropKaTimeout = 60000;
        m_Suite.WriteTemplate("propka_out.htm", TEMPLATE);
        m_Suite.WriteTemplate("error.htm", "ERROR %PROMPT%|%MESSAGE%|%BACKURL%");
    }

    // Points the structure URL at the server.
    void UseServer(const ScriptedServer& server)
    {
        m_Suite.m_Config.m_strPdbUrl = server.Url("/pdb/files/%PDBID%.%FORMAT%%COMP%").c_str();
    }

    Reply Post(const Fields& fields, std::vector<Arguments>& runs)
    {
        std::filesystem::remove(m_Suite.Scratch("runs"));
        EnvGuard runLog("ZARN_STANDIN_RUNS", m_Suite.Scratch("runs"));
        Reply reply = m_Suite.Call(PropKaHandler, fields);
        runs = runstest::ReadRuns(m_Suite.Scratch("runs"));
        return reply;
    }

    size_t DownloadLines()
    {
        size_t count = 0;
        for (const std::string& message : m_Suite.LogMessages())
            count += message.find("PropKa - Downloading ") != std::string::npos;
        return count;
    }

    // Output files left, apart from the ".out" results that stay.
    std::vector<std::string> OutFilesBut(const std::string& extension) const
    {
        std::vector<std::string> left;
        for (const std::string& name : m_Suite.OutFiles())
            if (name.size() < extension.size() || name.compare(name.size() - extension.size(), extension.size(), extension))
                left.push_back(name);
        return left;
    }

    Suite m_Suite;
};

TEST_F(PropKaTest, StructureByIdentifier)
{
    ScriptedServer server({{Ok(Gzip(STRUCTURE))}});
    UseServer(server);
    std::vector<Arguments> runs;
    Reply reply = Post({{"molecule", "ignored"}, {"pdbid", "1ABC"}}, runs);
    ASSERT_TRUE(reply.IsOk()) << reply.raw;

    ASSERT_EQ(1u, server.Requests().size());
    EXPECT_EQ(0u, server.Requests()[0].find("GET /pdb/files/1abc.pdb.gz HTTP/1.1\r\n")) << server.Requests()[0];
    // Only the predictor ran, on the saved structure.
    ASSERT_EQ(1u, runs.size());
    ASSERT_EQ(2u, runs[0].size());
    EXPECT_EQ(m_Suite.SuiteDir() + "/PropKa64.exe", runs[0][0]);
    const std::string pdb = runs[0][1];
    const std::string out = pdb.substr(0, pdb.size() - 4) + ".out";
    const std::string name = out.substr(out.rfind('/') + 1);

    // The predictor's table, as the page shows it.
    const std::string table = TempDir::ReadFile(out);
    EXPECT_EQ(0u, table.find("GROUP      RESIDUE   pKa\nASP           1      3.80\nGLU           2      4.55\n")) << table;
    EXPECT_EQ("Z[]S1[]S2[<hr>]F[<a href=\"out.ebd?file=" + name +
                  "\">Click here</a> to download the PropKa output.]P[" + table + "]",
              reply.body);
    EXPECT_TRUE(m_Suite.Logged("PropKa - Downloading 1ABC from PDB"));
    EXPECT_TRUE(m_Suite.Logged("PropKa - Done ("));
    EXPECT_FALSE(std::filesystem::exists(pdb));
    EXPECT_TRUE(std::filesystem::exists(out));
    EXPECT_TRUE(m_Suite.TempFiles().empty());
}

TEST_F(PropKaTest, LargeStructureStreamsThrough)
{
    const std::string structure = LargeStructure(8u * 1024 * 1024);
    ScriptedServer server({{Ok(Gzip(structure))}});
    UseServer(server);
    // An empty result puts the predictor's console, which tells the bytes read,
    // on the page (sent as our failure, since no result came).
    EnvGuard mode("PROPKA_STANDIN_MODE", "empty");
    std::vector<Arguments> runs;
    Reply reply = Post({{"pdbid", "9xyz"}}, runs);
    ASSERT_EQ(reply.StatusLine(), "HTTP/1.1 500 Internal Server Error") << reply.raw.substr(0, 500);
    EXPECT_NE(std::string::npos, reply.body.find("Structure read: " + std::to_string(structure.size()) + " bytes"))
        << reply.body.substr(0, 300);
}

TEST_F(PropKaTest, PostedMolecule)
{
    std::vector<Arguments> runs;
    Reply reply = Post({{"molfile", STRUCTURE}, {"pdbid", ""}}, runs);
    ASSERT_TRUE(reply.IsOk()) << reply.raw;
    ASSERT_EQ(2u, runs.size());
    const std::string base = runs[0][3];
    EXPECT_EQ(runstest::Show({{"S/Zarn64.exe", "IN", "-o", "B", "-f", "pdb2", "-b", "-r"}, {"S/PropKa64.exe", "B.pdb"}}),
              runstest::Show(runstest::Shortened(runs, {{m_Suite.SuiteDir(), "S"}, {runs[0][1], "IN"}, {base, "B"}})));
    EXPECT_EQ(0u, reply.body.find("Z[ZARN command-line program")) << reply.body;
    EXPECT_NE(std::string::npos, reply.body.find("Option -f pdb2\nOption -b\nOption -r\n")) << reply.body;
    EXPECT_NE(std::string::npos, reply.body.find("]S1[<hr>]S2[<hr>]F[<a href=")) << reply.body;
    EXPECT_EQ(std::vector<std::string>{}, OutFilesBut(".out"));
    EXPECT_TRUE(m_Suite.TempFiles().empty());
}

TEST_F(PropKaTest, EmptyResultShowsTheConsoleAsOurFailure)
{
    EnvGuard mode("PROPKA_STANDIN_MODE", "empty");
    std::vector<Arguments> runs;
    Reply reply = Post({{"molecule", STRUCTURE}}, runs);
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 500 Internal Server Error") << reply.raw;
    EXPECT_NE(std::string::npos, reply.body.find("]S1[]S2[]F[]P[PROPKA pKa prediction (stand-in, ")) << reply.body;
    EXPECT_NE(std::string::npos, reply.body.find("\nDone.\n]")) << reply.body;
}

TEST_F(PropKaTest, DownloadFailures)
{
    const std::string notFound = "ERROR PDB file not found|Check the PDB ID and try again|javascript:history.back();";
    const std::string unreachable = "ERROR Unable to download from PDB|The Protein Data Bank server could be unreachable "
                                    "or a network problem is present|javascript:history.back();";
    const std::string invalid = "ERROR Invalid PDB ID|Check it and try again|javascript:history.back();";
    const std::string packed = Gzip(STRUCTURE);
    // The identifier is the client's (400, 404); a failing structure server is
    // a gateway's failure (502).
    const char* const badId = "400 Bad Request";
    const char* const noSuchId = "404 Not Found";
    const char* const badGateway = "502 Bad Gateway";
    struct Case
    {
        const char* name;
        std::string id;
        std::string answer;   // "-": no server at all
        std::string page;
        bool fetched;
        const char* status;
    };
    const Case cases[] = {
        {"server answers 404", "1abc", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", notFound, true,
         noSuchId},
        {"server answers 500", "1abc", "HTTP/1.1 500 Oops\r\n\r\n", notFound, true, badGateway},
        {"nobody listens", "1abc", "-", notFound, false, badGateway},
        {"empty body", "1abc", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", notFound, true, badGateway},
        // A whole gzip member that unpacks to no byte at all.
        {"gzip of nothing", "1abc",
         Ok(std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\x03\0\0\0\0\0\0\0\0\0", 20)), notFound, true,
         badGateway},
        {"not gzip", "1abc", Ok(STRUCTURE), unreachable, true, badGateway},
        {"truncated gzip", "1abc", Ok(packed.substr(0, packed.size() / 2)), unreachable, true, badGateway},
        {"bad CRC", "1abc", Ok(packed.substr(0, packed.size() - 8) + "XXXX" + packed.substr(packed.size() - 4)),
         unreachable, true, badGateway},
        {"six characters", "1abcde", Ok(packed), invalid, false, badId},
        {"three characters", "1ab", Ok(packed), invalid, false, badId},
        {"a blank", "1a c", Ok(packed), invalid, false, badId},
        {"a slash", "1a/c", Ok(packed), invalid, false, badId},
        {"a dot", "1a.c", Ok(packed), invalid, false, badId},
        {"a line break", "1a\nc", Ok(packed), invalid, false, badId},
        {"a byte above 0x7F", "1a\xE9" "c", Ok(packed), invalid, false, badId},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<ScriptedServer> server;
        if (c.answer == "-")
        {
            TcpListener gone;
            ASSERT_TRUE(gone.Listen(TcpSocket::LoopbackAddress(), 0));
            m_Suite.m_Config.m_strPdbUrl =
                ("http://127.0.0.1:" + std::to_string(gone.GetPort()) + "/pdb/files/%PDBID%.%FORMAT%%COMP%").c_str();
        }
        else
        {
            server.reset(new ScriptedServer({{c.answer}}));
            UseServer(*server);
        }
        std::vector<Arguments> runs;
        size_t downloadsBefore = DownloadLines();
        Reply reply = Post({{"pdbid", c.id}}, runs);
        EXPECT_EQ(reply.StatusLine(), std::string("HTTP/1.1 ") + c.status) << c.name << "\n" << reply.raw;
        EXPECT_EQ(c.page, reply.body) << c.name;
        if (server)
        {
            EXPECT_EQ(c.fetched ? 1u : 0u, server->Requests().size()) << c.name;
        }
        EXPECT_TRUE(runs.empty()) << c.name;
        EXPECT_EQ(c.fetched || c.answer == "-" ? 1u : 0u, DownloadLines() - downloadsBefore) << c.name;
        EXPECT_EQ(std::vector<std::string>{}, m_Suite.OutFiles()) << c.name;
        EXPECT_TRUE(m_Suite.TempFiles().empty()) << c.name;
        std::filesystem::remove_all(m_Suite.Out());
    }
}

// A download that cannot start for reasons of ours: no structure server
// configured (500), or the service stopping (503); the page is the same.
TEST_F(PropKaTest, DownloadsOurSideCannotMake)
{
    ProcessStopReset reset;
    const std::string unreachable = "ERROR Unable to download from PDB|The Protein Data Bank server could be unreachable "
                                    "or a network problem is present|javascript:history.back();";
    std::vector<Arguments> runs;
    m_Suite.m_Config.m_strPdbUrl = "";
    Reply unconfigured = Post({{"pdbid", "1abc"}}, runs);
    EXPECT_EQ(unconfigured.StatusLine(), "HTTP/1.1 500 Internal Server Error") << unconfigured.raw;
    EXPECT_EQ(unreachable, unconfigured.body);

    ScriptedServer server({{Ok(Gzip(STRUCTURE))}});
    UseServer(server);
    ProcessStop::Request();
    Reply stopping = Post({{"pdbid", "1abc"}}, runs);
    EXPECT_EQ(stopping.StatusLine(), "HTTP/1.1 503 Service Unavailable") << stopping.raw;
    EXPECT_EQ(unreachable, stopping.body);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(runs.empty());
}

// Four requests at once, each answered with a gzip bomb of 1 GiB: each gets the
// error page, and the unpacking stops at the download's gunzipped limit, so
// the four together stay far below the bomb's size in memory.
TEST_F(PropKaTest, GzipBombsAtOnceStayBounded)
{
    const int requests = 4;
    GatheringServer server(requests, Ok(GzipBomb()), true);
    m_Suite.m_Config.m_strPdbUrl = server.Url("/pdb/files/%PDBID%.%FORMAT%%COMP%").c_str();
    ResetPeakMemory();
    std::vector<Reply> replies(requests);
    std::vector<std::thread> users;
    for (int i = 0; i < requests; i++)
        users.emplace_back([this, &replies, i] { replies[i] = m_Suite.Call(PropKaHandler, {{"pdbid", "1abc"}}); });
    for (std::thread& user : users)
        user.join();
    for (const Reply& reply : replies)
    {
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 502 Bad Gateway") << reply.raw.substr(0, 300);
        EXPECT_EQ("ERROR Unable to download from PDB|The Protein Data Bank server could be unreachable or a network "
                  "problem is present|javascript:history.back();",
                  reply.body);
    }
    // Loose enough for the sanitizers' own memory; the bombs unpacked whole would take gigabytes.
    EXPECT_LT(PeakMemoryMiB(), 600);
    EXPECT_EQ(std::vector<std::string>{}, m_Suite.OutFiles());
}

TEST_F(PropKaTest, FailedSaveAnswersWithAPage)
{
    ScriptedServer server({{Ok(Gzip(STRUCTURE))}});
    UseServer(server);
    // A directory that exists but takes no files, even for a privileged user.
    m_Suite.m_Config.m_strOutDir = "/proc/self";
    std::vector<Arguments> runs;
    Reply reply = Post({{"pdbid", "1abc"}}, runs);
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 500 Internal Server Error") << reply.raw;
    EXPECT_EQ(0u, reply.body.find("ERROR Unable to save the PDB file|/proc/self/zarnrx_")) << reply.body;
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(m_Suite.TempFiles().empty());
}

TEST_F(PropKaTest, RequestsEndingEarly)
{
    ScriptedServer server({{Ok(Gzip(STRUCTURE))}});
    UseServer(server);
    std::vector<Arguments> runs;
    Reply none = Post({{"pdbid", ""}, {"other", "x"}}, runs);
    EXPECT_EQ(none.StatusLine(), "HTTP/1.1 400 Bad Request") << none.raw;
    EXPECT_EQ("ERROR No molecule|Please select the molecule file or copy &amp; paste it in the submission form|"
              "javascript:history.back();",
              none.body);

    // A missing template ends the request before the identifier is looked at.
    std::filesystem::remove(m_Suite.Home() + "/propka_out.htm");
    Reply missing = Post({{"pdbid", "1abc"}}, runs);
    EXPECT_EQ(missing.StatusLine(), "HTTP/1.1 500 Internal Server Error") << missing.raw;
    EXPECT_EQ(0u, missing.body.find("ERROR Html output template not found|")) << missing.raw;
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(runs.empty());
    EXPECT_FALSE(m_Suite.Logged("Downloading"));
}

// ---------------------------------------------------------------------------
// The downloader alone.

namespace
{
// The code a download threw, 0 when it gave a structure; the structure in got.
int Thrown(CPdbDownloader& downloader, std::string* got = nullptr)
{
    try
    {
        std::unique_ptr<CBuffer> structure(downloader.Download(CStr("1abc")));
        if (got)
            got->assign(reinterpret_cast<const char*>(structure->GetData()), structure->GetSize());
        return 0;
    }
    catch (CERRTYPE code)
    {
        return code;
    }
}
}

// The bounds of one download (its whole time, the body received, the bytes
// unpacked) fit a structure file; past each the download ends in its error,
// whatever the server goes on sending.
TEST(PdbDownloaderTest, BoundsFitAStructureFile)
{
    CPdbDownloader defaults;
    EXPECT_EQ(60, defaults.m_nTimeout);
    EXPECT_EQ(size_t(16) << 20, defaults.m_nBodyLimit);
    EXPECT_EQ(size_t(32) << 20, defaults.m_nGunzipLimit);

    const std::string structure = STRUCTURE;
    struct Case
    {
        const char* name;
        ScriptedServer::Answer answer;
        int timeout;
        size_t bodyLimit;
        size_t gunzipLimit;
        int thrown;
    };
    const Case cases[] = {
        {"dripping past the time-out", {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", true, true}, 1,
         CPdbDownloader::BODY_LIMIT, CPdbDownloader::GUNZIP_LIMIT, ERR_PDB_DOWNLOAD},
        {"body announced past the default limit",
         {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string((16 << 20) + 1) + "\r\n\r\n", true},
         CPdbDownloader::TIMEOUT, CPdbDownloader::BODY_LIMIT, CPdbDownloader::GUNZIP_LIMIT, ERR_PDB_DOWNLOAD},
        {"body to the close past the limit", {"HTTP/1.1 200 OK\r\n\r\n" + Gzip(structure) + std::string(2000, 'x')},
         CPdbDownloader::TIMEOUT, 1000, CPdbDownloader::GUNZIP_LIMIT, ERR_PDB_DOWNLOAD},
        {"unpacked past the limit", {Ok(Gzip(structure))}, CPdbDownloader::TIMEOUT, CPdbDownloader::BODY_LIMIT,
         structure.size() - 1, ERR_PDB_GUNZIP},
        {"unpacked up to the limit", {Ok(Gzip(structure))}, CPdbDownloader::TIMEOUT, CPdbDownloader::BODY_LIMIT,
         structure.size(), 0},
    };
    for (const Case& c : cases)
    {
        ScriptedServer server({c.answer});
        CPdbDownloader downloader;
        downloader.m_bCompressed = true;
        downloader.m_UrlTemplate = server.Url("/%PDBID%").c_str();
        downloader.m_nTimeout = c.timeout;
        downloader.m_nBodyLimit = c.bodyLimit;
        downloader.m_nGunzipLimit = c.gunzipLimit;
        std::string got;
        EXPECT_EQ(c.thrown, Thrown(downloader, &got)) << c.name;
        if (!c.thrown)
        {
            EXPECT_EQ(structure, got) << c.name;
        }
    }
}

// No more than MAX_AT_ONCE downloads run at once: one more that cannot wait is
// refused before it sends a request; one that can wait runs once a place is
// given back.
TEST(PdbDownloaderTest, DownloadsAtOnceAreBounded)
{
    const int places = CPdbDownloader::MAX_AT_ONCE;
    GatheringServer held(places, Ok("held structure"), false);
    std::vector<int> thrown(places, -1);
    std::vector<std::thread> running;
    for (int i = 0; i < places; i++)
        running.emplace_back([&held, &thrown, i] {
            CPdbDownloader downloader;
            downloader.m_UrlTemplate = held.Url("/%PDBID%").c_str();
            thrown[i] = Thrown(downloader);
        });
    ASSERT_TRUE(held.WaitForAll(30000)) << "a hang guard, not a measure";

    ScriptedServer other({{Ok("other structure")}});
    CPdbDownloader refused;
    refused.m_UrlTemplate = other.Url("/%PDBID%").c_str();
    refused.m_nPlaceWaitMs = 0;
    EXPECT_EQ(ERR_PDB_UNAVAILABLE, Thrown(refused));
    EXPECT_TRUE(other.Requests().empty());

    CPdbDownloader waiting;
    waiting.m_UrlTemplate = other.Url("/%PDBID%").c_str();
    waiting.m_nPlaceWaitMs = 30000;
    int waited = -1;
    std::string got;
    std::thread wait([&] { waited = Thrown(waiting, &got); });
    held.Release();
    wait.join();
    for (std::thread& download : running)
        download.join();
    EXPECT_EQ(std::vector<int>(places, 0), thrown);
    EXPECT_EQ(0, waited);
    EXPECT_EQ("other structure", got);
}

// The process's stop ends a download at once, and no download reaches a
// server after it; both fail as unavailable, not as a missing structure.
TEST(PdbDownloaderTest, ProcessStopEndsDownloads)
{
    ProcessStopReset reset;
    ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", true, true}});
    CPdbDownloader running;
    running.m_UrlTemplate = server.Url("/%PDBID%").c_str();
    int thrown = -1;
    std::thread download([&] { thrown = Thrown(running); });
    ASSERT_TRUE(server.WaitForRequest(30000)) << "a hang guard, not a measure";
    ProcessStop::Request();
    download.join();
    EXPECT_EQ(ERR_PDB_UNAVAILABLE, thrown);

    CPdbDownloader later;
    later.m_UrlTemplate = server.Url("/%PDBID%").c_str();
    EXPECT_EQ(ERR_PDB_UNAVAILABLE, Thrown(later));
    EXPECT_EQ(1u, server.Requests().size());
}

TEST(PdbDownloaderTest, UrlAndCodes)
{
    ScriptedServer server({{Ok("plain structure")}});
    CPdbDownloader downloader;
    EXPECT_EQ(CPdbDownloader::FORMAT_PDB, downloader.m_nFormat);
    EXPECT_STREQ(CConfig::DEFAULT_PDB_URL, downloader.m_UrlTemplate.Str());

    downloader.m_UrlTemplate = server.Url("/x/%PDBID%/%FORMAT%%COMP%-%PDBID%").c_str();
    downloader.m_nFormat = CPdbDownloader::FORMAT_CIF;
    std::unique_ptr<CBuffer> got(downloader.Download(CStr("AbC9")));
    ASSERT_TRUE(got);
    EXPECT_EQ("plain structure", std::string(reinterpret_cast<const char*>(got->GetData()), got->GetSize()));
    // First occurrence of each token; no ".gz" uncompressed.
    EXPECT_EQ(0u, server.Requests()[0].find("GET /x/abc9/cif-%PDBID% HTTP/1.1\r\n")) << server.Requests()[0];

    struct Case
    {
        const char* name;
        const char* url;
        const char* id;
        int thrown;
    };
    const Case cases[] = {{"empty template", "", "1abc", ERR_PDB_URL},
                          {"empty template and bad id", "", "1", ERR_PDB_URL},
                          {"bad id", "http://127.0.0.1:1/%PDBID%", "1ab_", ERR_PDB_ID}};
    for (const Case& c : cases)
    {
        CPdbDownloader d;
        d.m_UrlTemplate = c.url;
        int thrown = 0;
        try
        {
            delete d.Download(CStr(c.id));
        }
        catch (CERRTYPE code)
        {
            thrown = code;
        }
        EXPECT_EQ(c.thrown, thrown) << c.name;
    }
}
}
