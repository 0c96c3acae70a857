// The focus of this file is the model editor page: the argument lists of its
// program runs with and without minimisation, the AMMP script it appends, the
// viewer and download parts of its page, and the files left after each way out.
#include "CCpuInfo.h"
#include "MolecularPages.h"
#include "webservices/PagesTestSupport.h"
#include "webservices/ProgramRunsSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using pagestest::EnvGuard;
using pagestest::Fields;
using pagestest::Reply;
using pagestest::Suite;
using runstest::Arguments;

namespace
{
const char MOLECULE[] = "C 0 0 0\nO 1.2 0 0\n";
// Each placeholder sits in its own labelled brackets, so a test can tell an empty part from a
// filled one: "V[]D1[" means that the viewer was left out.
const char TEMPLATE[] = "Z1[%ZARNOUT1%]S1[%S1%]A[%AMMPOUT%]S2[%S2%]Z2[%ZARNOUT2%]V[%CHEMIS3D%]"
                        "D1[%DOWNLOAD1%]D2[%DOWNLOAD2%]S3[%S3%]";

// What one request led to. The runs and the base stay empty when no program was started, as for a
// request refused for want of a molecule.
struct Call
{
    Reply reply;
    std::vector<Arguments> runs;   // with the request's paths shortened
    std::string base;              // the output base's file name
};

class MolEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        runstest::InstallPrograms(m_Suite);
        m_Suite.WriteTemplate("moledit_out.htm", TEMPLATE);
        m_Suite.WriteTemplate("error.htm", "ERROR %PROMPT%|%MESSAGE%|%BACKURL%");
    }

    // Sends one request to the handler and reads back which programs it ran. The paths are not
    // known beforehand, so they are taken from the first run's own arguments and then replaced by
    // S, IN and B.
    Call Post(const Fields& fields)
    {
        std::filesystem::remove(m_Suite.Scratch("runs"));
        // Both variables have to be set before the handler is called, because the programs it
        // starts are what uses them.
        EnvGuard runLog("ZARN_STANDIN_RUNS", m_Suite.Scratch("runs"));
        EnvGuard copy("AMMP_STANDIN_COPY", m_Suite.Scratch("ammp-input"));
        Call call;
        call.reply = m_Suite.Call(MolEditHandler, fields);
        std::vector<Arguments> runs = runstest::ReadRuns(m_Suite.Scratch("runs"));
        // The first run looks like {program, input, "-o", base, ...}: index 1 is the input and
        // index 3 the output base. The size check covers index 3.
        if (!runs.empty() && runs[0].size() > 3)
        {
            std::string base = runs[0][3];
            call.base = base.substr(base.rfind('/') + 1);
            // The base also occurs inside longer arguments, so "<base>_min.amp" becomes
            // "B_min.amp".
            call.runs = runstest::Shortened(runs, {{m_Suite.SuiteDir(), "S"}, {runs[0][1], "IN"}, {base, "B"}});
        }
        return call;
    }

    bool OutFileExists(const std::string& name) const
    {
        std::vector<std::string> files = m_Suite.OutFiles();
        return std::find(files.begin(), files.end(), name) != files.end();
    }

    // GoogleTest builds a new fixture for each test, but the cases looped over inside one test
    // share this suite. A setting changed for one case must be put back for the next.
    Suite m_Suite;
};

TEST_F(MolEditTest, ArgumentsOfEveryRun)
{
    // With minimisation the first run writes the ammp format with charges and ring options,
    // whatever format was asked for. That format is used only in the third run, on the minimised
    // model.
    const Arguments ammpFirst = {"S/Zarn64.exe", "IN", "-o", "B", "-l", "GENBO", "-f", "ammp", "-c", "GASTEIGER", "-q", "RINGS"};
    const Arguments ammp = {"S/Ammp64.exe", "B.amp"};
    struct Case
    {
        const char* name;
        Fields fields;
        std::vector<Arguments> runs;
        // Whether the page must hold the applet. It is expected for an unminimised MdlMol request
        // and where a fourth run converts the minimised model to MdlMol; a minimised MdlMol
        // request stops after three runs and has none.
        bool viewer;
    };
    // Only "on", in any letter case, asks for minimisation: "ON" gives the AMMP runs, while "off",
    // "yes" and a missing field give the single run with -n. Without a format the -f option is
    // left out altogether.
    const Case cases[] = {
        {"no minimisation", {{"molecule", MOLECULE}, {"format", "pdb2"}},
         {{"S/Zarn64.exe", "IN", "-o", "B", "-l", "GENBO", "-f", "pdb2", "-n"}}, false},
        {"no minimisation to MdlMol", {{"format", "MdlMol"}, {"molecule", MOLECULE}, {"minimize", "off"}},
         {{"S/Zarn64.exe", "IN", "-o", "B", "-l", "GENBO", "-f", "MdlMol", "-n"}}, true},
        {"minimisation", {{"molecule", MOLECULE}, {"format", "pdb2"}, {"minimize", "on"}},
         {ammpFirst, ammp, {"S/Zarn64.exe", "B_min.amp", "-o", "B", "-n", "-f", "pdb2"},
          {"S/Zarn64.exe", "B_min.amp", "-o", "B", "-f", "MdlMol", "-n"}},
         true},
        {"minimisation to MdlMol in any case", {{"molecule", MOLECULE}, {"minimize", "ON"}, {"format", "mdlMOL"}},
         {ammpFirst, ammp, {"S/Zarn64.exe", "B_min.amp", "-o", "B", "-n", "-f", "mdlMOL"}}, false},
        {"a value with blanks and quotes stays one argument",
         {{"molecule", MOLECULE}, {"format", "pdb \"2\" -x; rm"}, {"minimize", "yes"}},
         {{"S/Zarn64.exe", "IN", "-o", "B", "-l", "GENBO", "-f", "pdb \"2\" -x; rm", "-n"}}, false},
        {"no format", {{"molecule", MOLECULE}}, {{"S/Zarn64.exe", "IN", "-o", "B", "-l", "GENBO", "-n"}}, false},
    };
    for (const Case& c : cases)
    {
        Call call = Post(c.fields);
        ASSERT_TRUE(call.reply.IsOk()) << c.name << "\n" << call.reply.raw;
        // The runs are compared as text so that a failure prints them readably. The angle brackets
        // around each argument keep a value with blanks distinct from several arguments.
        EXPECT_EQ(runstest::Show(c.runs), runstest::Show(call.runs)) << c.name;
        const std::string& body = call.reply.body;
        EXPECT_EQ(c.viewer, body.find("<param name=\"model\" value=\"out/" + call.base + ".mol\">") != std::string::npos)
            << c.name << "\n" << body;
        // No "%" may be left, so parts that do not apply must be replaced by empty text rather
        // than skipped.
        EXPECT_EQ(std::string::npos, body.find("%")) << c.name << "\n" << body;
        EXPECT_TRUE(m_Suite.TempFiles().empty()) << c.name;
        EXPECT_FALSE(OutFileExists(call.base + ".amp")) << c.name;
    }
}

TEST_F(MolEditTest, MinimisedPage)
{
    Call call = Post({{"molecule", MOLECULE}, {"format", "pdb2"}, {"minimize", "on"}});
    ASSERT_TRUE(call.reply.IsOk()) << call.reply.raw;
    // The full path is needed here because the script names its output file by it; call.base holds
    // only the file name.
    const std::string base = m_Suite.Out() + "/" + call.base;

    // AMMP got the first run's model with the script behind it, byte for byte.
    EXPECT_EQ(std::string(MOLECULE) +
                  "use none bond angle torsion hybrid nonbon;\nsetf mxdq 1.0;\ngsdg 15 0 100000000;\n"
                  "cngdel 100 0 0.01;\necho off;\noutput \"" + base + "_min.amp\";\ndump atom bond;\nclose;\necho on;\n",
              TempDir::ReadFile(m_Suite.Scratch("ammp-input")));

    const std::string& body = call.reply.body;
    EXPECT_NE(std::string::npos, body.find("S1[<hr>]A[AMMP molecular mechanics (stand-in, ZARN-STANDIN-PROGRAM)\n")) << body;
    EXPECT_NE(std::string::npos, body.find("S2[<hr>]Z2[ZARN command-line program")) << body;
    EXPECT_NE(std::string::npos, body.find("Option -f pdb2\n")) << body;
    // The download's ending comes from the file type, not from the format's name: pdb2 gives
    // ".pdb".
    const std::string link = "out.ebd?file=" + call.base + ".pdb";
    // The refresh and the visible link must lead to the same file, since the link is the fallback
    // when the refresh does nothing.
    EXPECT_NE(std::string::npos, body.find("D1[<meta http-equiv=\"refresh\" content=\"1; url=" + link + "\">]")) << body;
    EXPECT_NE(std::string::npos,
              body.find("D2[If the download doesn't start automatically, <a href=\"" + link + "\">click here</a>.]S3[<hr>]"))
        << body;
    EXPECT_NE(std::string::npos, body.find("<applet code=Chemis3D.class archive=\"Chemis3D.jar\" codebase=\"/java\""));

    // The minimised model and the results stay; the work file and temporaries go.
    EXPECT_TRUE(OutFileExists(call.base + "_min.amp"));
    EXPECT_TRUE(OutFileExists(call.base + ".pdb"));
    EXPECT_TRUE(OutFileExists(call.base + ".mol"));
    EXPECT_FALSE(OutFileExists(call.base + ".amp"));
    EXPECT_TRUE(m_Suite.TempFiles().empty());
    EXPECT_TRUE(m_Suite.Logged("MolEdit - Starting \"" + m_Suite.SuiteDir() + "/Ammp64.exe\""));
    EXPECT_TRUE(m_Suite.Logged("MolEdit - Sending the output"));
    EXPECT_TRUE(m_Suite.Logged("MolEdit - Done ("));
}

// The viewer's conversion sleeps past the time-out that the page's other
// runs share; when a starved machine lets one of those run past it too, the
// request goes again with twice the time-out (24 s at most), so the outcome
// does not hang on the machine's speed.
TEST_F(MolEditTest, FailedViewerConversionOnlyDropsTheViewer)
{
    // Only a run with the argument MdlMol sleeps. The request asks for pdb2, so that is the fourth
    // run, and the three before it finish normally.
    EnvGuard mode("ZARN_STANDIN_MODE", "sleep-on=MdlMol");
    Call call;
    // Tries 3000, 6000, 12000 and 24000 ms at most. After 12000 the test 24000 > 24000 is false,
    // so one more round follows; after 24000 it is true and the last reply is kept, good or bad.
    for (int timeoutMs = 3000;; timeoutMs *= 2)
    {
        m_Suite.m_Config.m_nZarnTimeout = timeoutMs;
        call = Post({{"molecule", MOLECULE}, {"format", "pdb2"}, {"minimize", "on"}});
        if (call.reply.IsOk() || timeoutMs * 2 > 24000)
            break;
    }
    // The page is the whole reply: no error line ahead of its header.
    ASSERT_TRUE(call.reply.IsOk()) << call.reply.raw;
    // The aborted conversion is still in the log, so four runs show that it was started and not
    // skipped.
    EXPECT_EQ(4u, call.runs.size());
    EXPECT_NE(std::string::npos, call.reply.body.find("V[]D1[")) << call.reply.body;
    EXPECT_EQ(std::string::npos, call.reply.body.find("ERROR"));
    EXPECT_TRUE(m_Suite.Logged("MolEdit - ERROR - The program is using too time. Calculation aborted"));
    EXPECT_TRUE(m_Suite.TempFiles().empty());
}

TEST_F(MolEditTest, FailuresEndTheRequest)
{
    struct Case
    {
        const char* name;
        Fields fields;
        // "-" is needed as a marker because the empty string is a case of its own: no AMMP program
        // configured.
        std::string ammp;   // the configured AMMP program; "-" keeps the stand-in
        std::string reply;  // what the body starts with
        // The count shows how far the request got: 0 when it is refused before any program starts,
        // 1 when it ends after the first conversion, 2 when the minimiser was started as well.
        size_t runs;
        const char* status;
    };
    // The refusals with 400 go through the error.htm template, hence "ERROR No molecule|" with the
    // bar from SetUp. The later failures with "ERROR: " answer with a bare line ending in CR LF.
    const Case cases[] = {
        {"molfile is not read", {{"molfile", MOLECULE}}, "-", "ERROR No molecule|", 0, "400 Bad Request"},
        {"empty molecule", {{"molecule", ""}, {"minimize", "on"}}, "-", "ERROR No molecule|", 0, "400 Bad Request"},
        {"no result file", {{"molecule", std::string(MOLECULE) + "ZARN-STANDIN: nofile\n"}}, "-", "Z1[ZARN ", 1,
         "500 Internal Server Error"},
        {"no AMMP build", {{"molecule", MOLECULE}, {"minimize", "on"}}, "", "ERROR: Can't run the program.\r\n", 1,
         "500 Internal Server Error"},
        {"first run writes no model", {{"molecule", std::string(MOLECULE) + "ZARN-STANDIN: nofile\n"}, {"minimize", "on"}},
         "-", "ERROR: Input molecule not found.\r\n", 1, "500 Internal Server Error"},
        {"minimiser past its time-out",
         {{"molecule", std::string(MOLECULE) + "AMMP-STANDIN: sleep\n"}, {"minimize", "on"}}, "-",
         "ERROR: The program is using too time. Calculation aborted.\r\n", 2, "504 Gateway Timeout"},
    };
    // Kept short so that the case with the sleeping minimiser ends soon. It holds for the other
    // cases too.
    m_Suite.m_Config.m_nMolEditTimeout = 1000;
    for (const Case& c : cases)
    {
        if (c.ammp != "-")
            m_Suite.m_Config.m_strAmmpProgram = c.ammp.c_str();
        Call call = Post(c.fields);
        EXPECT_EQ(call.reply.StatusLine(), std::string("HTTP/1.1 ") + c.status) << c.name << "\n" << call.reply.raw;
        EXPECT_EQ(0u, call.reply.body.find(c.reply)) << c.name << "\n" << call.reply.raw;
        EXPECT_EQ(c.runs, call.runs.size()) << c.name;
        EXPECT_TRUE(m_Suite.TempFiles().empty()) << c.name;
        // Without a run there is no base, and the check would look for a file called just ".amp".
        if (!call.base.empty())
        {
            EXPECT_FALSE(OutFileExists(call.base + ".amp")) << c.name;
        }
        m_Suite.m_Config.m_strAmmpProgram = (m_Suite.SuiteDir() + "/Ammp64.exe").c_str();
    }
}

TEST_F(MolEditTest, RunsTheProcessorSpecificMinimiser)
{
    // The build for this processor beside the plain one, which would fail.
    const std::string variant = std::string("Ammp64") + g_CpuInfo.m_pSuffixes[0] + ".exe";
    std::filesystem::remove(m_Suite.SuiteDir() + "/Ammp64.exe");
    if (variant != "Ammp64.exe")
        TempDir::WriteFile(m_Suite.SuiteDir() + "/Ammp64.exe", "not a program");
    std::filesystem::copy_file(ZARN_TOOLS_DIR "/ammp64_standin", m_Suite.SuiteDir() + "/" + variant);
    {
        // The variable must be set before the configuration is constructed, because it is the
        // constructed object's AMMP path that is taken over.
        EnvGuard suiteDir("ZARNDIR", m_Suite.SuiteDir());
        CConfig detected;
        m_Suite.m_Config.m_strAmmpProgram = detected.m_strAmmpProgram;
    }
    Call call = Post({{"molecule", MOLECULE}, {"minimize", "on"}, {"format", "MdlMol"}});
    ASSERT_TRUE(call.reply.IsOk()) << call.reply.raw;
    // MdlMol needs no extra conversion for the viewer, so there are three runs: conversion, AMMP
    // at index 1, and conversion of the minimised model.
    ASSERT_EQ(3u, call.runs.size());
    EXPECT_EQ("S/" + variant, call.runs[1][0]);
}

TEST_F(MolEditTest, ViewerBlock)
{
    CStr html;
    // The base is a full path on the server, but the applet's link keeps only its file name below
    // "out/": "/srv/out/zarnrx_42" with ".mol" gives "out/zarnrx_42.mol".
    ViewerAppletHtml(html, CStr("/srv/out/zarnrx_42"), CStr(".mol"));
    std::string text = html.Str();
    EXPECT_EQ(0u, text.find("<tr><td>&nbsp;</td></tr>\n<tr>\n  <td align=\"center\">\n"));
    EXPECT_NE(std::string::npos, text.find("<param name=\"model\" value=\"out/zarnrx_42.mol\">\n"));
    EXPECT_NE(std::string::npos, text.find("<font size=\"2\">About Chemis3D</font></a></td></tr>\n"));
    const std::string tail = "<tr><td>&nbsp;</td></tr>\n<tr><td><hr></td></tr>\n";
    // Finding the tail at text size minus tail size means that the block ends with exactly these
    // rows.
    EXPECT_EQ(text.size() - tail.size(), text.rfind(tail));
}
}

// A run that leaves no result answers 500 with the consoles and nothing that
// leads the browser away from them: no refresh, no link to a file that is
// not there, no viewer, no closing rule.
TEST_F(MolEditTest, PageWithoutAResultHasNoDownloadParts)
{
    const struct
    {
        const char* name;
        Fields fields;
        // Without minimisation the four step parts must be empty. When AMMP itself leaves no
        // model, its console is still shown, so the text is checked only as far as "A[AMMP ".
        const char* steps;   // what the page shows of the minimisation steps
    } cases[] = {
        {"no result", {{"molecule", std::string(MOLECULE) + "ZARN-STANDIN: nofile\n"}, {"format", "pdb2"}},
         "S1[]A[]S2[]Z2[]"},
        {"no result after the minimisation",
         {{"molecule", std::string(MOLECULE) + "AMMP-STANDIN: nofile\n"}, {"minimize", "on"}}, "S1[<hr>]A[AMMP "},
    };
    for (const auto& c : cases)
    {
        Call call = Post(c.fields);
        EXPECT_EQ(call.reply.StatusLine(), "HTTP/1.1 500 Internal Server Error") << c.name << "\n" << call.reply.raw;
        const std::string& body = call.reply.body;
        // The first run's console must be there in both cases, as it is what tells the user why
        // there is no result.
        EXPECT_EQ(body.find("Z1[ZARN command-line program"), 0u) << c.name << "\n" << body;
        EXPECT_NE(body.find(c.steps), std::string::npos) << c.name << "\n" << body;
        EXPECT_NE(body.find("V[]D1[]D2[]S3[]"), std::string::npos) << c.name << "\n" << body;
        EXPECT_EQ(body.find("out.ebd"), std::string::npos) << c.name;
        // The out directory must be empty, which also covers the work model that the first run
        // wrote in the minimised case.
        EXPECT_EQ(m_Suite.OutFiles(), std::vector<std::string>()) << c.name;
        EXPECT_TRUE(m_Suite.TempFiles().empty()) << c.name;
    }
}
