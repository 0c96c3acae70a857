// The focus of this file is the pKa page and the structure download beneath
// it: a structure fetched by identifier from a loopback server (gzip, large
// ones too), a posted one converted first, each download failure mapped to its
// page, the identifier checked before any fetch, and the files left after each.
#include "CBuffer.h"
#include "CGzipBuffer.h"
#include "CPdbDownloader.h"
#include "ErrorCodes.h"
#include "MolecularPages.h"
#include "ScriptedServer.h"
#include "webservices/PagesTestSupport.h"
#include "webservices/ProgramRunsSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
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
    // An empty result puts the predictor's console, which tells the bytes read, on the page.
    EnvGuard mode("PROPKA_STANDIN_MODE", "empty");
    std::vector<Arguments> runs;
    Reply reply = Post({{"pdbid", "9xyz"}}, runs);
    ASSERT_TRUE(reply.IsOk()) << reply.raw.substr(0, 500);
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

TEST_F(PropKaTest, EmptyResultShowsTheConsole)
{
    EnvGuard mode("PROPKA_STANDIN_MODE", "empty");
    std::vector<Arguments> runs;
    Reply reply = Post({{"molecule", STRUCTURE}}, runs);
    ASSERT_TRUE(reply.IsOk()) << reply.raw;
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
    struct Case
    {
        const char* name;
        std::string id;
        std::string answer;   // "-": no server at all
        std::string page;
        bool fetched;
    };
    const Case cases[] = {
        {"server answers 404", "1abc", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", notFound, true},
        {"server answers 500", "1abc", "HTTP/1.1 500 Oops\r\n\r\n", notFound, true},
        {"nobody listens", "1abc", "-", notFound, false},
        {"empty body", "1abc", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", notFound, true},
        {"not gzip", "1abc", Ok(STRUCTURE), unreachable, true},
        {"truncated gzip", "1abc", Ok(packed.substr(0, packed.size() / 2)), unreachable, true},
        {"bad CRC", "1abc", Ok(packed.substr(0, packed.size() - 8) + "XXXX" + packed.substr(packed.size() - 4)),
         unreachable, true},
        {"six characters", "1abcde", Ok(packed), invalid, false},
        {"three characters", "1ab", Ok(packed), invalid, false},
        {"a blank", "1a c", Ok(packed), invalid, false},
        {"a slash", "1a/c", Ok(packed), invalid, false},
        {"a dot", "1a.c", Ok(packed), invalid, false},
        {"a line break", "1a\nc", Ok(packed), invalid, false},
        {"a byte above 0x7F", "1a\xE9" "c", Ok(packed), invalid, false},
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
        EXPECT_TRUE(reply.IsOk()) << c.name << "\n" << reply.raw;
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

TEST_F(PropKaTest, FailedSaveAnswersWithAPage)
{
    ScriptedServer server({{Ok(Gzip(STRUCTURE))}});
    UseServer(server);
    // A directory that exists but takes no files, even for a privileged user.
    m_Suite.m_Config.m_strOutDir = "/proc/self";
    std::vector<Arguments> runs;
    Reply reply = Post({{"pdbid", "1abc"}}, runs);
    EXPECT_TRUE(reply.IsOk()) << reply.raw;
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
    EXPECT_EQ("ERROR No molecule|Please select the molecule file or copy &amp; paste it in the submission form|"
              "javascript:history.back();",
              none.body);

    // A missing template ends the request before the identifier is looked at.
    std::filesystem::remove(m_Suite.Home() + "/propka_out.htm");
    Reply missing = Post({{"pdbid", "1abc"}}, runs);
    EXPECT_EQ(0u, missing.body.find("ERROR Html output template not found|")) << missing.raw;
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(runs.empty());
    EXPECT_FALSE(m_Suite.Logged("Downloading"));
}

// ---------------------------------------------------------------------------
// The downloader alone.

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
