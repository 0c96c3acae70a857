// The focus of this file is the property service page: its result page with
// the download link and console text, the checks on dot density and probe
// radius, the choice of template (small-screen variants included) and the
// status each page goes out under, the molecule's field, its size limit,
// temporary files gone on every path, and the out directory kept within its
// bound while runs write their results and after them, with no partial result
// left by a run cut short.
#include "MolecularPages.h"
#include "OutputQuota.h"
#include "ProcessStopReset.h"
#include "webservices/PagesTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using pagestest::EnvGuard;
using pagestest::Fields;
using pagestest::Reply;
using pagestest::Suite;

namespace
{

const char MOLECULE[] = "C 0 0 0\nO 1.2 0 0\n";

void WriteTemplates(Suite& suite)
{
    suite.WriteTemplate("out.htm", "OUT 1=%OUTFILE% 2=%OUTFILE% 3=%OUTFILE%\n%OUTTEXT%");
    suite.WriteTemplate("outp.htm", "OUTP %OUTFILE%\n%OUTTEXT%");
    suite.WriteTemplate("outerr.htm", "OUTERR %OUTFILE%\n%OUTTEXT%");
    suite.WriteTemplate("outerrp.htm", "OUTERRP\n%OUTTEXT%");
    suite.WriteTemplate("error.htm", "ERROR %PROMPT%|%MESSAGE%|%BACKURL%");
    suite.WriteTemplate("errorp.htm", "ERRORP %PROMPT%|%MESSAGE%|%BACKURL%");
}

std::string FirstWord(const std::string& body)
{
    return body.substr(0, body.find_first_of(" \n"));
}

// The result file named by the page's first download link; empty when none.
std::string LinkedFile(const Suite& suite, const std::string& body)
{
    std::smatch match;
    if (!std::regex_search(body, match, std::regex("out\\.ebd\\?file=(zarnrx_[0-9]+\\.[a-z0-9]+)")))
        return std::string();
    return suite.Out() + "/" + match[1].str();
}

}   // namespace

TEST(PagesZarnRX, ResultPageLinksTheOutputTwiceAndShowsTheConsole)
{
    Suite suite;
    WriteTemplates(suite);
    std::string molecule = std::string(MOLECULE) + "<b>bold</b>\n";
    Reply reply = suite.Call(ZarnRXHandler, {{"molecule", molecule}, {"format", "pdb2"}});
    ASSERT_TRUE(reply.IsOk()) << reply.raw;
    EXPECT_TRUE(reply.HasHeaderLine("Content-length: " + std::to_string(reply.body.size())));

    std::smatch m;
    ASSERT_TRUE(std::regex_search(reply.body, m,
                                  std::regex("^OUT 1=out\\.ebd\\?file=(zarnrx_[0-9]+\\.pdb) 2=(\\S+) 3=%OUTFILE%\n")))
        << reply.body;
    EXPECT_EQ(m[2].str(), "out.ebd?file=" + m[1].str());
    EXPECT_EQ(TempDir::ReadFile(suite.Out() + "/" + m[1].str()), molecule);

    // Console text: converted from code page 437, LF line ends, escaped.
    EXPECT_NE(reply.body.find("Mol&#xe9;cule read"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("&#xb3; Gr&#xf6;&#xdf;e\n"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("Option -f pdb2\n"), std::string::npos);
    EXPECT_EQ(reply.body.find('\r'), std::string::npos);

    EXPECT_TRUE(suite.Logged("ZARN - Starting \"" + suite.SuiteDir() + "/Zarn64.exe\""));
    EXPECT_TRUE(suite.Logged("ZARN - Sending the output"));
    EXPECT_TRUE(suite.Logged("ZARN - Done ("));
    EXPECT_TRUE(suite.TempFiles().empty());
}

TEST(PagesZarnRX, NumericChecksByTable)
{
    const struct
    {
        const char* field;
        const char* value;
        const char* refusal;   // null: accepted
    } cases[] = {
        {"dotdens", "0", "Invalid dot density for the surface calculation"},
        {"dotdens", "abc", "Invalid dot density for the surface calculation"},
        {"dotdens", "", "Invalid dot density for the surface calculation"},
        {"dotdens", "-5", "Invalid dot density for the surface calculation"},
        {"dotdens", "51", "Invalid dot density for the surface calculation"},
        {"dotdens", "99999999999", "Invalid dot density for the surface calculation"},
        {"dotdens", "1", nullptr},
        {"dotdens", "50", nullptr},
        {"dotdens", "12.7", nullptr},
        {"dotdens", " 12 ", nullptr},
        {"dotdens", "5x", "Invalid dot density for the surface calculation"},
        {"dotdens", "12 13", "Invalid dot density for the surface calculation"},
        {"dotdens", "0x10", "Invalid dot density for the surface calculation"},
        {"dotdens", "inf", "Invalid dot density for the surface calculation"},
        {"dotdens", "nan", "Invalid dot density for the surface calculation"},
        {"prorad", "-0.1", "Invalid probe radius for the surface calculation"},
        {"prorad", "abc", "Invalid probe radius for the surface calculation"},
        {"prorad", "1.4x", "Invalid probe radius for the surface calculation"},
        {"prorad", "1.4 1.5", "Invalid probe radius for the surface calculation"},
        {"prorad", "-inf", "Invalid probe radius for the surface calculation"},
        {"prorad", "nan", "Invalid probe radius for the surface calculation"},
        {"prorad", "inf", "Invalid probe radius for the surface calculation"},
        {"prorad", "1e40", "Invalid probe radius for the surface calculation"},
        {"prorad", "0", nullptr},
        {"prorad", "", nullptr},
        {"prorad", "1.4", nullptr},
        {"prorad", "1.4e0", nullptr},
    };
    for (const auto& c : cases)
    {
        Suite suite;
        WriteTemplates(suite);
        suite.m_Config.m_fMaxDotDensity = 50;
        std::string dump = suite.Scratch("args");
        EnvGuard args("ZARN_STANDIN_ARGS", dump);
        Reply reply = suite.Call(ZarnRXHandler, {{"molecule", MOLECULE}, {c.field, c.value}});
        EXPECT_EQ(reply.StatusLine(), c.refusal ? "HTTP/1.1 400 Bad Request" : "HTTP/1.1 200 OK")
            << c.field << "=" << c.value << ": " << reply.raw;
        if (c.refusal)
        {
            EXPECT_EQ(reply.body, std::string("ERROR ") + c.refusal +
                                      "|Please check the value in the submission form|zarnrx.htm")
                << c.field << "=" << c.value;
            EXPECT_FALSE(std::filesystem::exists(dump)) << c.field << "=" << c.value << ": the program ran";
        }
        else
        {
            EXPECT_EQ(FirstWord(reply.body), "OUT") << c.field << "=" << c.value;
        }
        EXPECT_TRUE(suite.TempFiles().empty()) << c.field << "=" << c.value;
    }
}

TEST(PagesZarnRX, TemplateChoiceByTable)
{
    // A run without a result is our failure (500), a refused form the
    // client's (400); the pages stay as they are.
    const char* const ok = "200 OK";
    const char* const failed = "500 Internal Server Error";
    const char* const refused = "400 Bad Request";
    const struct
    {
        const char* label;
        Fields fields;
        const char* page;
        const char* status;
    } cases[] = {
        {"result", {{"molecule", MOLECULE}}, "OUT", ok},
        {"empty result", {{"molecule", "ZARN-STANDIN: empty\n"}}, "OUTERR", failed},
        {"no result", {{"molecule", "ZARN-STANDIN: nofile\n"}}, "OUTERR", failed},
        {"pocket", {{"pagemode", "PocketPC"}, {"molecule", MOLECULE}}, "OUTP", ok},
        {"pocket after molecule", {{"molecule", MOLECULE}, {"PAGEMODE", "pocketpc"}}, "OUTP", ok},
        {"pocket, empty result", {{"pagemode", "pocketpc"}, {"molecule", "ZARN-STANDIN: empty\n"}}, "OUTERRP", failed},
        {"pocket, no result", {{"pagemode", "pocketpc"}, {"molecule", "ZARN-STANDIN: nofile\n"}}, "OUTERRP", failed},
        {"other page mode", {{"pagemode", "pocket"}, {"molecule", MOLECULE}}, "OUT", ok},
        {"pocket before bad dot density", {{"pagemode", "pocketpc"}, {"dotdens", "0"}, {"molecule", MOLECULE}},
         "ERRORP", refused},
        {"pocket after bad dot density", {{"dotdens", "0"}, {"pagemode", "pocketpc"}, {"molecule", MOLECULE}},
         "ERROR", refused},
        {"pocket, no molecule", {{"pagemode", "pocketpc"}}, "ERRORP", refused},
    };
    for (const auto& c : cases)
    {
        Suite suite;
        WriteTemplates(suite);
        Reply reply = suite.Call(ZarnRXHandler, c.fields);
        EXPECT_EQ(reply.StatusLine(), std::string("HTTP/1.1 ") + c.status) << c.label << ": " << reply.raw;
        EXPECT_TRUE(reply.HasHeaderLine("Content-length: " + std::to_string(reply.body.size()))) << c.label;
        EXPECT_EQ(FirstWord(reply.body), c.page) << c.label;
    }
}

TEST(PagesZarnRX, EmptyResultHasNoLinkAndSilenceAnEmptyConsole)
{
    Suite suite;
    WriteTemplates(suite);
    Reply reply = suite.Call(ZarnRXHandler, {{"molecule", "ZARN-STANDIN: empty silent\n"}});
    EXPECT_EQ(reply.body, "OUTERR %OUTFILE%\n");
}

TEST(PagesZarnRX, LostCaptureGivesTheOutputNotFoundPage)
{
    Suite suite;
    WriteTemplates(suite);
    Reply reply = suite.Call(ZarnRXHandler, {{"pagemode", "pocketpc"}, {"molecule", "ZARN-STANDIN: unlink\n"}});
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 500 Internal Server Error") << reply.raw;
    EXPECT_EQ(reply.body.compare(0, 29, "ERRORP Output file not found|"), 0) << reply.body;
    EXPECT_NE(reply.body.find(suite.TempFolder() + "/Zr"), std::string::npos) << reply.body;
    EXPECT_TRUE(suite.Logged("ZARN - Done ("));
    EXPECT_TRUE(suite.TempFiles().empty());
}

TEST(PagesZarnRX, MoleculeFieldByTable)
{
    const std::string none = "(no molecule)";
    const struct
    {
        const char* label;
        Fields fields;
        std::string molecule;   // what the program was given
    } cases[] = {
        {"pasted", {{"molecule", "A\n"}}, "A\n"},
        {"file", {{"molfile", "F\n"}}, "F\n"},
        {"later pasted wins", {{"molfile", "F\n"}, {"molecule", "A\n"}}, "A\n"},
        {"later file wins", {{"molecule", "A\n"}, {"molfile", "F\n"}}, "F\n"},
        {"empty paste keeps the file", {{"molfile", "F\n"}, {"molecule", ""}}, "F\n"},
        {"names in any case", {{"MolFile", "F\n"}, {"MOLECULE", "A\n"}}, "A\n"},
        {"binary bytes kept", {{"molfile", std::string("x\0y\xff", 4)}}, std::string("x\0y\xff", 4)},
        {"none", {{"format", "pdb"}}, none},
        {"empty paste only", {{"molecule", ""}}, none},
        {"empty file after a paste", {{"molecule", "A\n"}, {"molfile", ""}}, none},
    };
    for (const auto& c : cases)
    {
        Suite suite;
        WriteTemplates(suite);
        Reply reply = suite.Call(ZarnRXHandler, c.fields);
        EXPECT_EQ(reply.StatusLine(), c.molecule != none ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request")
            << c.label << ": " << reply.raw;
        if (c.molecule != none)
        {
            EXPECT_EQ(TempDir::ReadFile(LinkedFile(suite, reply.body)), c.molecule) << c.label;
            continue;
        }
        EXPECT_EQ(reply.body, "ERROR No molecule|Please select the molecule file or copy &amp; paste it in "
                              "the submission form|javascript:history.back();")
            << c.label;
    }
}

TEST(PagesZarnRX, MoleculeOfTheLimitIsTakenOneMoreByteIsNot)
{
    Suite suite;
    WriteTemplates(suite);
    suite.m_Config.m_nZarnMaxPostSize = 10;
    EXPECT_EQ(FirstWord(suite.Call(ZarnRXHandler, {{"molecule", std::string(10, 'C')}}).body), "OUT");
    Reply big = suite.Call(ZarnRXHandler, {{"molecule", std::string(11, 'C')}});
    EXPECT_EQ(big.StatusLine(), "HTTP/1.1 413 Request Entity Too Large") << big.raw;
    EXPECT_EQ(big.body, "ERROR Molecule too big|The server is unable to process the data because the molecule is "
                        "too big|javascript:history.back();");
}

TEST(PagesZarnRX, DisabledServiceRunsNothing)
{
    Suite suite;
    WriteTemplates(suite);
    suite.m_Resource.m_nFlags = 0;
    std::string dump = suite.Scratch("args");
    EnvGuard args("ZARN_STANDIN_ARGS", dump);
    Reply reply = suite.Call(ZarnRXHandler, {{"molecule", MOLECULE}});
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 503 Service Unavailable") << reply.raw;
    EXPECT_EQ(reply.body, "ERROR Service not available|This service is temporally disabled|javascript:history.back();");
    EXPECT_FALSE(std::filesystem::exists(dump));
}

TEST(PagesZarnRX, TemporaryFilesGoneOnEveryPath)
{
    const struct
    {
        const char* label;
        std::string molecule;
        void (*setup)(Suite&);
        const char* status;
        const char* start;   // how the body begins
    } cases[] = {
        {"result", MOLECULE, [](Suite&) {}, "200 OK", "OUT"},
        {"time-out", "ZARN-STANDIN: sleep\n", [](Suite& s) { s.m_Config.m_nZarnTimeout = 1000; },
         "504 Gateway Timeout", "ERROR: The program is using too time. Calculation aborted.\r\n"},
        {"missing program", MOLECULE, [](Suite& s) { std::filesystem::remove(s.SuiteDir() + "/Zarn64.exe"); },
         "500 Internal Server Error", "ERROR: Can't run the program.\r\n"},
        {"missing result template", MOLECULE, [](Suite& s) { std::filesystem::remove(s.Home() + "/out.htm"); },
         "500 Internal Server Error", "ERROR Html output template not found"},
        {"out directory unusable", MOLECULE, [](Suite& s) { TempDir::WriteFile(s.Out(), "x"); },
         "500 Internal Server Error", "ERROR: Can't name the output files.\r\n"},
        {"too big", std::string(300000, 'C'), [](Suite&) {}, "413 Request Entity Too Large", "ERROR Molecule too big"},
    };
    for (const auto& c : cases)
    {
        Suite suite;
        WriteTemplates(suite);
        c.setup(suite);
        Reply reply = suite.Call(ZarnRXHandler, {{"molecule", c.molecule}});
        EXPECT_EQ(reply.StatusLine(), std::string("HTTP/1.1 ") + c.status) << c.label << ": " << reply.raw;
        EXPECT_EQ(reply.body.compare(0, strlen(c.start), c.start), 0) << c.label << ": " << reply.body;
        EXPECT_EQ(suite.TempFiles(), std::vector<std::string>()) << c.label;
    }
}

TEST(PagesZarnRX, ConcurrentRequestsGetTheirOwnBaseAndResult)
{
    Suite suite;
    WriteTemplates(suite);
    const int count = 8;
    std::vector<Reply> replies(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; i++)
    {
        threads.emplace_back([&suite, &replies, i] {
            replies[i] = suite.Call(ZarnRXHandler, {{"molecule", "molecule " + std::to_string(i) + "\n"}});
        });
    }
    for (std::thread& t : threads)
        t.join();
    std::set<std::string> files;
    for (int i = 0; i < count; i++)
    {
        std::string file = LinkedFile(suite, replies[i].body);
        ASSERT_FALSE(file.empty()) << replies[i].raw;
        EXPECT_TRUE(files.insert(file).second) << file;
        EXPECT_EQ(TempDir::ReadFile(file), "molecule " + std::to_string(i) + "\n");
    }
    EXPECT_TRUE(suite.TempFiles().empty());
}

namespace
{

// What a file of the out directory takes, as the bound counts it: whole blocks, at least one.
long long BlockBytes(const Suite& suite, const std::string& name)
{
    long long size = static_cast<long long>(std::filesystem::file_size(suite.Out() + "/" + name));
    return size <= 0 ? 4096 : (size + 4095) / 4096 * 4096;
}

// What the results of the out directory take, as the bound counts them.
long long ResultBytes(const Suite& suite)
{
    long long total = 0;
    for (const std::string& name : suite.OutFiles())
    {
        if (name.rfind("zarnrx_", 0) != 0 || std::filesystem::is_directory(suite.Out() + "/" + name))
            continue;
        total += BlockBytes(suite, name);
    }
    return total;
}

bool OutFileExists(const Suite& suite, const std::string& name)
{
    return std::filesystem::exists(suite.Out() + "/" + name);
}

// The files of the out directory that belong to one of these output bases.
std::vector<std::string> FilesOf(const Suite& suite, const std::vector<std::string>& bases)
{
    std::vector<std::string> files;
    for (const std::string& name : suite.OutFiles())
    {
        for (const std::string& base : bases)
        {
            if (OutputQuota::BaseOf(name) == base)
                files.push_back(name);
        }
    }
    return files;
}

// What the results of these output bases take, as the bound counts them.
long long BytesOf(const Suite& suite, const std::vector<std::string>& bases)
{
    long long total = 0;
    for (const std::string& name : FilesOf(suite, bases))
        total += BlockBytes(suite, name);
    return total;
}

}   // namespace

TEST(PagesZarnRX, OutDirectoryKeptWithinItsBoundOldestResultsFirst)
{
    Suite suite;
    WriteTemplates(suite);
    suite.m_Config.m_OutMaxSize = 10 * 4096;
    std::filesystem::create_directories(suite.Out());
    // Four earlier results of two blocks each, the first the oldest; the
    // fourth also left a model of its own. Other files are not results.
    for (int i = 1; i <= 4; i++)
        pagestest::WriteAgedFile(suite.Out() + "/zarnrx_" + std::to_string(i) + ".pdb", 5000, (5 - i) * 600);
    pagestest::WriteAgedFile(suite.Out() + "/zarnrx_4_min.amp", 1, 600);
    TempDir::WriteFile(suite.Out() + "/notes.txt", std::string(50000, 'n'));
    std::filesystem::create_directory(suite.Out() + "/zarnrx_0.d");

    const std::string molecule(5000, 'C');   // each run leaves a result of two blocks
    std::vector<std::string> results;
    for (int run = 0; run < 3; run++)
    {
        Reply reply = suite.Call(ZarnRXHandler, {{"molecule", molecule}, {"format", "pdb2"}});
        ASSERT_TRUE(reply.IsOk()) << reply.raw;
        results.push_back(LinkedFile(suite, reply.body));
        // Each run's end makes room for its own result.
        EXPECT_LE(ResultBytes(suite), suite.m_Config.m_OutMaxSize) << "run " << run;
    }
    for (const char* gone : {"zarnrx_1.pdb", "zarnrx_2.pdb", "zarnrx_3.pdb"})
        EXPECT_FALSE(OutFileExists(suite, gone)) << gone;
    for (const char* kept : {"zarnrx_4.pdb", "zarnrx_4_min.amp", "notes.txt", "zarnrx_0.d"})
        EXPECT_TRUE(OutFileExists(suite, kept)) << kept;
    for (const std::string& result : results)
        EXPECT_TRUE(std::filesystem::exists(result)) << result;
    EXPECT_TRUE(suite.Logged("ZARN - Removed 1 old results to keep the out directory within 40960 bytes"));
    EXPECT_EQ(OutputQuota::Shared().TotalBytes(), ResultBytes(suite));
}

TEST(PagesZarnRX, OutDirectoryFullOfRunsInProgressRefusesWith503)
{
    Suite suite;
    WriteTemplates(suite);
    suite.m_Config.m_OutMaxSize = 4096;
    // A run in progress has written more than the bound.
    CStr busy;
    int removed = 0;
    ASSERT_EQ(OutputQuota::Shared().ClaimName(busy, removed), OutputQuota::Claim::Granted);
    const std::string busyFile = suite.Out() + "/" + busy.Str() + ".pdb";
    TempDir::WriteFile(busyFile, std::string(10000, 'x'));
    OutputQuota::Shared().Rescan();

    std::string dump = suite.Scratch("args");
    EnvGuard args("ZARN_STANDIN_ARGS", dump);
    for (const char* mode : {"normal", "pocketpc"})
    {
        Reply reply = suite.Call(ZarnRXHandler, {{"pagemode", mode}, {"molecule", MOLECULE}});
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 503 Service Unavailable") << reply.raw;
        EXPECT_EQ(FirstWord(reply.body), std::string(mode) == "normal" ? "ERROR" : "ERRORP") << reply.body;
        EXPECT_NE(reply.body.find("Server busy|"), std::string::npos) << reply.body;
    }
    EXPECT_FALSE(std::filesystem::exists(dump)) << "the program ran";
    EXPECT_TRUE(std::filesystem::exists(busyFile));
    EXPECT_EQ(suite.TempFiles(), std::vector<std::string>());

    OutputQuota::Shared().Release(busy);
    Reply after = suite.Call(ZarnRXHandler, {{"molecule", MOLECULE}});
    EXPECT_TRUE(after.IsOk()) << after.raw;
    EXPECT_FALSE(std::filesystem::exists(busyFile)) << "the finished run's result went first";
}

// Two waves of runs that write their results over time: each run has written
// half of its result when the test looks. While the runs are in progress the
// directory holds at most the bound plus what they wrote; once a wave has
// ended, and after the load, the finished results are within the bound.
TEST(PagesZarnRX, OutDirectoryWithinItsBoundWhileRunsWriteOverTime)
{
    Suite suite;
    WriteTemplates(suite);
    const long long bound = 12 * 4096;
    suite.m_Config.m_OutMaxSize = bound;
    std::filesystem::create_directories(suite.Out());
    // Earlier results fill the bound, two blocks each.
    for (int i = 1; i <= 6; i++)
        pagestest::WriteAgedFile(suite.Out() + "/zarnrx_" + std::to_string(i) + ".pdb", 5000, (10 - i) * 600);

    pagestest::Gate first(suite.Scratch("first"));
    pagestest::Gate second(suite.Scratch("second"));
    const int wave = 4;
    const std::string payload(4 * 4096 - 300, 'C');   // a result of four blocks
    std::vector<Reply> replies(2 * wave);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2 * wave; i++)
    {
        const std::string molecule = (i < wave ? first : second).Mode() + payload;
        threads.emplace_back([&suite, &replies, i, molecule] {
            replies[i] = suite.Call(ZarnRXHandler, {{"molecule", molecule}, {"format", "pdb2"}});
        });
    }
    const std::vector<std::string> firstBases = first.Await(wave);
    const std::vector<std::string> secondBases = second.Await(wave);
    bool arrived = firstBases.size() == wave && secondBases.size() == wave;
    EXPECT_TRUE(arrived) << "runs at the gates: " << firstBases.size() << " and " << secondBases.size();
    if (arrived)
    {
        EXPECT_GT(BytesOf(suite, firstBases), 0) << "the runs wrote nothing before the gate";
        EXPECT_LE(ResultBytes(suite) - BytesOf(suite, firstBases) - BytesOf(suite, secondBases), bound);
    }

    first.Open();
    for (int i = 0; i < wave; i++)
        threads[i].join();
    // The first wave has ended while the second still writes.
    EXPECT_LE(ResultBytes(suite) - BytesOf(suite, secondBases), bound);

    second.Open();
    for (int i = wave; i < 2 * wave; i++)
        threads[i].join();
    EXPECT_LE(ResultBytes(suite), bound);
    EXPECT_EQ(OutputQuota::Shared().TotalBytes(), ResultBytes(suite));
    for (const Reply& reply : replies)
        EXPECT_TRUE(reply.IsOk()) << reply.raw;
    // The newest results are the ones kept.
    EXPECT_FALSE(FilesOf(suite, secondBases).empty());
    EXPECT_TRUE(suite.TempFiles().empty());
}

// A run ended by the process's stop or by its time-out removes the part of its
// result it wrote: nothing of it is counted, kept or served. The runs must be
// seen at the gate, their parts written, before the first time-out can come;
// when a starved machine brings them there later than that, the case goes
// again with twice the time-out (32 s at most), so its outcome does not hang
// on the machine's speed.
TEST(PagesZarnRX, RunsCutShortLeaveNoPartialResult)
{
    const struct
    {
        const char* label;
        bool stop;
        int timeoutMs;
        const char* status;
    } cases[] = {
        {"stop", true, 20000, "503 Service Unavailable"},
        {"time-out", false, 2000, "504 Gateway Timeout"},
    };
    const int longestTimeoutMs = 32000;
    for (const auto& c : cases)
    {
        for (int timeoutMs = c.timeoutMs;; timeoutMs *= 2)
        {
            ProcessStopReset reset;
            Suite suite;
            WriteTemplates(suite);
            suite.m_Config.m_nZarnTimeout = timeoutMs;
            std::filesystem::create_directories(suite.Out());
            TempDir::WriteFile(suite.Out() + "/zarnrx_1.pdb", "an earlier result");

            pagestest::Gate gate(suite.Scratch("gate"));
            const int runs = 3;
            const std::string molecule = gate.Mode() + std::string(3 * 4096, 'C');
            std::vector<Reply> replies(runs);
            std::vector<std::thread> threads;
            // Every run's time-out counts from a moment after this one.
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < runs; i++)
                threads.emplace_back([&suite, &replies, &molecule, i] {
                    replies[i] = suite.Call(ZarnRXHandler, {{"molecule", molecule}, {"format", "pdb2"}});
                });
            const std::vector<std::string> bases = gate.Await(runs, timeoutMs);
            const size_t partials = FilesOf(suite, bases).size();
            const bool beforeTimeOut = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeoutMs);
            const bool again = (bases.size() != runs || !beforeTimeOut) && timeoutMs * 2 <= longestTimeoutMs;
            if (!again)
            {
                EXPECT_EQ(bases.size(), static_cast<size_t>(runs)) << c.label;
                EXPECT_EQ(partials, bases.size()) << c.label << ": partial results before the end";
            }
            if (c.stop)
                ProcessStop::Request();
            for (std::thread& thread : threads)
                thread.join();
            if (again)
                continue;

            for (const Reply& reply : replies)
                EXPECT_EQ(reply.StatusLine(), std::string("HTTP/1.1 ") + c.status) << c.label << ": " << reply.raw;
            EXPECT_EQ(FilesOf(suite, bases), std::vector<std::string>()) << c.label;
            EXPECT_EQ(suite.OutFiles(), std::vector<std::string>{"zarnrx_1.pdb"}) << c.label;
            EXPECT_EQ(OutputQuota::Shared().TotalBytes(), 4096) << c.label;
            EXPECT_EQ(suite.TempFiles(), std::vector<std::string>()) << c.label;
            break;
        }
    }
}

// Posts raced with the service's stop: runs in progress when it comes, posts
// started as it comes and posts after it. Each answer is a whole result that
// was done before the stop, or 503 with the stop's own line, never another
// failure (a program the stop kept from starting is no "Can't run").
TEST(PagesZarnRX, PostsRacedWithTheStopAnswer503)
{
    ProcessStopReset reset;
    Suite suite;
    WriteTemplates(suite);
    const std::string stopping = "ERROR: The service is stopping. Calculation aborted.\r\n";
    pagestest::Gate gate(suite.Scratch("gate"));
    const int inProgress = 2;
    const int racing = 6;
    std::vector<Reply> replies(inProgress + racing);
    std::vector<std::thread> threads;
    for (int i = 0; i < inProgress; i++)
        threads.emplace_back([&suite, &replies, &gate, i] {
            replies[i] = suite.Call(ZarnRXHandler, {{"molecule", gate.Mode() + "C 0 0 0\n"}});
        });
    // Not ASSERT: the threads must be joined whatever happens.
    EXPECT_EQ(gate.Await(inProgress).size(), static_cast<size_t>(inProgress));
    for (int i = inProgress; i < inProgress + racing; i++)
        threads.emplace_back([&suite, &replies, i] { replies[i] = suite.Call(ZarnRXHandler, {{"molecule", MOLECULE}}); });
    ProcessStop::Request();
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < 2; i++)
        replies.push_back(suite.Call(ZarnRXHandler, {{"molecule", MOLECULE}}));

    for (size_t i = 0; i < replies.size(); i++)
    {
        const Reply& reply = replies[i];
        const bool cutShort = i < inProgress || i >= inProgress + racing;
        if (!cutShort && reply.IsOk())
            continue;
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 503 Service Unavailable") << "post " << i << ": " << reply.raw;
        EXPECT_EQ(reply.body, stopping) << "post " << i;
    }
    for (const std::string& name : suite.OutFiles())
    {
        bool linked = false;
        for (const Reply& reply : replies)
            linked = linked || reply.body.find("file=" + name) != std::string::npos;
        EXPECT_TRUE(linked) << name << ": a result no page links";
    }
    EXPECT_EQ(suite.TempFiles(), std::vector<std::string>());
}

// A result larger than the whole bound of the out directory is still its
// run's result: the page links it and the link works, until a later run
// needs the room.
TEST(PagesZarnRX, ResultLargerThanTheBoundStaysForItsPage)
{
    Suite suite;
    WriteTemplates(suite);
    suite.m_Config.m_OutMaxSize = 3000;
    const std::string molecule(10000, 'C');   // a result of three blocks
    std::vector<std::string> links;
    for (int run = 0; run < 2; run++)
    {
        Reply reply = suite.Call(ZarnRXHandler, {{"molecule", molecule}, {"format", "pdb2"}});
        ASSERT_TRUE(reply.IsOk()) << reply.raw;
        const std::string file = LinkedFile(suite, reply.body);
        ASSERT_FALSE(file.empty()) << reply.body;
        const std::string name = file.substr(file.rfind('/') + 1);
        Reply download = suite.Call(OutFileHandler, {{"file", name}});
        EXPECT_TRUE(download.IsOk()) << "run " << run << ": " << download.raw.substr(0, 200);
        EXPECT_TRUE(download.body == molecule) << "run " << run << ": " << download.body.size() << " bytes";
        links.push_back(file);
    }
    // The second run needed the room: the first result went, the second stays.
    EXPECT_FALSE(std::filesystem::exists(links[0]));
    EXPECT_TRUE(std::filesystem::exists(links[1]));
    EXPECT_EQ(OutputQuota::Shared().TotalBytes(), ResultBytes(suite));
}
