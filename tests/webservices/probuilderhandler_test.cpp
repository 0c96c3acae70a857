// The focus of this file is the peptide builder page: the argument list of its
// run for each secondary structure, the sequence file it writes, its page with
// and without a built model, and its error page.
#include "MolecularPages.h"
#include "webservices/PagesTestSupport.h"
#include "webservices/ProgramRunsSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using pagestest::EnvGuard;
using pagestest::Fields;
using pagestest::Reply;
using pagestest::Suite;
using runstest::Arguments;

namespace
{
class ProBuilderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The labels and brackets make an empty value visible: a page without a model reads
        // "]D1[]D2[]S1[]".
        m_Suite.WriteTemplate("probuilder_out.htm", "Z[%ZARNOUT1%]D1[%DOWNLOAD1%]D2[%DOWNLOAD2%]S1[%S1%]");
        m_Suite.WriteTemplate("error.htm", "ERROR %PROMPT%|%MESSAGE%|%BACKURL%");
    }

    Reply Post(const Fields& fields, std::vector<Arguments>& runs, std::string& base)
    {
        // A log left by an earlier Post would otherwise be taken for this one's when the handler
        // starts no program.
        std::filesystem::remove(m_Suite.Scratch("runs"));
        // The variable must be set before the handler starts the program, so the guard comes ahead
        // of the call and lives until Post returns.
        EnvGuard runLog("ZARN_STANDIN_RUNS", m_Suite.Scratch("runs"));
        Reply reply = m_Suite.Call(ProBuilderHandler, fields);
        runs = runstest::ReadRuns(m_Suite.Scratch("runs"));
        // Index 3 is the output base, as in program, input, "-o", base. A shorter run is left as
        // it was logged.
        if (!runs.empty() && runs[0].size() > 3)
        {
            // Taken before the paths are shortened, since callers need the real path to open the
            // model file.
            base = runs[0][3];
            // Paths are known only at run time, so they are swapped for fixed names: the suite's
            // folder becomes S, the input IN and the base B. The expected lists can then be plain
            // literals such as "S/Zarn64.exe", "IN", "-o", "B".
            runs = runstest::Shortened(runs, {{m_Suite.SuiteDir(), "S"}, {runs[0][1], "IN"}, {base, "B"}});
        }
        return reply;
    }

    Suite m_Suite;
};

TEST_F(ProBuilderTest, ArgumentsAndSequenceFile)
{
    struct Case
    {
        const char* name;
        Fields fields;
        Arguments arguments;
        std::string input;   // the sequence file as the program got it
    };
    // "ON" counts as "on", but "ON " with its blank and "yes" add neither -u nor -l PROT. Custom
    // angles are passed with six decimals, so "1.8e2" becomes 180.000000, and an empty or absent
    // one becomes 0.000000. With a named structure the angles are not checked, so "abc" does no
    // harm there. A sequence without its own ">" line gets ">Sequence" put before it.
    const Case cases[] = {
        {"named structure and flags",
         {{"molecule", "ACDEF"}, {"format", "pdb2"}, {"chains", "on"}, {"hydrogens", "ON"}, {"secstruct", "helix"}},
         {"S/Zarn64.exe", "IN", "-o", "B", "-f", "pdb2", "-u", "-l", "PROT", "-t", "helix", "-n"},
         ">Sequence\r\nACDEF"},
        {"custom angles", {{"molfile", "GG"}, {"secstruct", "CUSTOM"}, {"phi", "-57"}, {"psi", "-47"}, {"omega", "180"},
                           {"format", "pdb2"}},
         {"S/Zarn64.exe", "IN", "-o", "B", "-f", "pdb2", "-t", "PHI=-57.000000", "PSI=-47.000000", "OMEGA=180.000000", "-n"},
         ">Sequence\r\nGG"},
        {"custom angle left out", {{"molecule", "GG"}, {"secstruct", "custom"}, {"phi", "60"}, {"format", "pdb2"}},
         {"S/Zarn64.exe", "IN", "-o", "B", "-f", "pdb2", "-t", "PHI=60.000000", "PSI=0.000000", "OMEGA=0.000000", "-n"},
         ">Sequence\r\nGG"},
        {"custom angles empty or with blanks",
         {{"molecule", "GG"}, {"secstruct", "custom"}, {"phi", ""}, {"psi", " -47.5 "}, {"omega", "1.8e2"},
          {"format", "pdb2"}},
         {"S/Zarn64.exe", "IN", "-o", "B", "-f", "pdb2", "-t", "PHI=0.000000", "PSI=-47.500000", "OMEGA=180.000000",
          "-n"},
         ">Sequence\r\nGG"},
        {"angles that are no numbers, unused",
         {{"molecule", "GG"}, {"secstruct", "helix"}, {"phi", "abc"}, {"format", "pdb2"}},
         {"S/Zarn64.exe", "IN", "-o", "B", "-f", "pdb2", "-t", "helix", "-n"}, ">Sequence\r\nGG"},
        {"header line kept", {{"molecule", ">my peptide\nKLM"}, {"secstruct", "beta sheet"}, {"format", "pdb2"}},
         {"S/Zarn64.exe", "IN", "-o", "B", "-f", "pdb2", "-t", "beta sheet", "-n"}, ">my peptide\nKLM"},
        {"flags other than on", {{"molecule", "A"}, {"chains", "ON "}, {"hydrogens", "yes"}, {"secstruct", "x\"y"},
                                 {"format", "pdb2"}},
         {"S/Zarn64.exe", "IN", "-o", "B", "-f", "pdb2", "-t", "x\"y", "-n"}, ">Sequence\r\nA"},
    };
    for (const Case& c : cases)
    {
        std::vector<Arguments> runs;
        std::string base;
        Reply reply = Post(c.fields, runs, base);
        ASSERT_TRUE(reply.IsOk()) << c.name << "\n" << reply.raw;
        EXPECT_EQ(runstest::Show({c.arguments}), runstest::Show(runs)) << c.name;
        // The stand-in copies its input into the model file.
        EXPECT_EQ(c.input, TempDir::ReadFile(base + ".pdb")) << c.name;
        // The model file just read stays for the download; the request's temporary files must be
        // gone.
        EXPECT_TRUE(m_Suite.TempFiles().empty()) << c.name;
    }
}

TEST_F(ProBuilderTest, PageWithAndWithoutModel)
{
    std::vector<Arguments> runs;
    std::string base;
    Reply built = Post({{"molecule", "ACD"}, {"secstruct", "helix"}, {"format", "pdb2"}}, runs, base);
    ASSERT_TRUE(built.IsOk()) << built.raw;
    // The link carries the bare file name: a base of "/x/out/abc" gives "out.ebd?file=abc.pdb".
    std::string link = "out.ebd?file=" + base.substr(base.rfind('/') + 1) + ".pdb";
    // Position 0 means the page opens with the program's console text.
    EXPECT_EQ(0u, built.body.find("Z[ZARN command-line program")) << built.body;
    EXPECT_NE(std::string::npos, built.body.find("D1[<meta http-equiv=\"refresh\" content=\"1; url=" + link +
                                                 "\">]D2[If the download doesn't start automatically, <a href=\"" +
                                                 link + "\">click here</a>.]S1[<hr>]"))
        << built.body;
    EXPECT_TRUE(m_Suite.Logged("ProBuilder - Sending the output"));
    EXPECT_TRUE(m_Suite.Logged("ProBuilder - Done ("));

    // The first suite's log already holds both messages, so their absence can only be checked on a
    // fresh one.
    Suite other;
    other.WriteTemplate("probuilder_out.htm", "Z[%ZARNOUT1%]D1[%DOWNLOAD1%]D2[%DOWNLOAD2%]S1[%S1%]");
    Reply none = other.Call(ProBuilderHandler, {{"molecule", "ACD ZARN-STANDIN: nofile"}, {"secstruct", "helix"}});
    // No model built: the same page, as our failure.
    EXPECT_EQ(none.StatusLine(), "HTTP/1.1 500 Internal Server Error") << none.raw;
    EXPECT_NE(std::string::npos, none.body.find("]D1[]D2[]S1[]")) << none.body;
    EXPECT_FALSE(other.Logged("ProBuilder - Sending the output"));
    EXPECT_FALSE(other.Logged("ProBuilder - Done"));
    EXPECT_TRUE(other.TempFiles().empty());
}

TEST_F(ProBuilderTest, ErrorPages)
{
    struct Case
    {
        const char* name;
        Fields fields;
        // Only the start of the reply is compared, so "ERROR No molecule|" leaves the rest of the
        // message open.
        std::string body;
        const char* status;
    };
    // Absent angles count as 0, so a bad omega is reached without phi or psi. 1e40 fits a double
    // but is past a float's range of about 3.4e38. The strings with a NUL give their length
    // because they would otherwise end at that byte, and "\0-57" would become an empty, accepted
    // angle. The literal "-4\0" "7" is split to keep the 7 out of the octal escape.
    const Case cases[] = {
        {"no secondary structure", {{"molecule", "ACD"}},
         "ERROR Missing secondary structure|Please check the value in the submission form|probuilder.htm",
         "400 Bad Request"},
        {"empty secondary structure", {{"molecule", "ACD"}, {"secstruct", ""}},
         "ERROR Missing secondary structure|Please check the value in the submission form|probuilder.htm",
         "400 Bad Request"},
        {"no sequence", {{"secstruct", "helix"}}, "ERROR No molecule|", "400 Bad Request"},
        {"sequence too long", {{"molecule", std::string(11, 'A')}, {"secstruct", "helix"}}, "ERROR Molecule too big|",
         "413 Request Entity Too Large"},
        {"custom phi that is no number", {{"molecule", "ACD"}, {"secstruct", "custom"}, {"phi", "abc"}},
         "ERROR Invalid phi angle|Please check the value in the submission form|probuilder.htm", "400 Bad Request"},
        {"custom psi with junk", {{"molecule", "ACD"}, {"secstruct", "custom"}, {"phi", "1"}, {"psi", "-47x"}},
         "ERROR Invalid psi angle|Please check the value in the submission form|probuilder.htm", "400 Bad Request"},
        {"custom omega not finite", {{"molecule", "ACD"}, {"secstruct", "custom"}, {"omega", "1e40"}},
         "ERROR Invalid omega angle|Please check the value in the submission form|probuilder.htm", "400 Bad Request"},
        {"custom angle that is nan", {{"molecule", "ACD"}, {"secstruct", "custom"}, {"phi", "nan"}},
         "ERROR Invalid phi angle|Please check the value in the submission form|probuilder.htm", "400 Bad Request"},
        // A NUL byte anywhere, the first one too, is no part of a number.
        {"custom angle that begins with a NUL",
         {{"molecule", "ACD"}, {"secstruct", "custom"}, {"phi", std::string("\0-57", 4)}},
         "ERROR Invalid phi angle|Please check the value in the submission form|probuilder.htm", "400 Bad Request"},
        {"custom angle with a NUL inside",
         {{"molecule", "ACD"}, {"secstruct", "custom"}, {"psi", std::string("-4\0" "7", 4)}},
         "ERROR Invalid psi angle|Please check the value in the submission form|probuilder.htm", "400 Bad Request"},
        {"custom angle that is a NUL",
         {{"molecule", "ACD"}, {"secstruct", "custom"}, {"omega", std::string("\0", 1)}},
         "ERROR Invalid omega angle|Please check the value in the submission form|probuilder.htm", "400 Bad Request"},
    };
    // Eleven letters are one over this limit, while "ACD" stays under it, so the other cases fail
    // for their own reason.
    m_Suite.m_Config.m_nProBuilderMaxPostSize = 10;
    for (const Case& c : cases)
    {
        std::vector<Arguments> runs;
        std::string base;
        Reply reply = Post(c.fields, runs, base);
        EXPECT_EQ(reply.StatusLine(), std::string("HTTP/1.1 ") + c.status) << c.name << "\n" << reply.raw;
        EXPECT_EQ(0u, reply.body.find(c.body)) << c.name << "\n" << reply.raw;
        // Each of these errors must be found before the program is started.
        EXPECT_TRUE(runs.empty()) << c.name;
        EXPECT_TRUE(m_Suite.TempFiles().empty()) << c.name;
    }
}
}
