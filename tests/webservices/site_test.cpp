// The focus of this file is the default site end to end: the shipped pages
// and the molecular handlers on a real server, walked with curl and with a
// headless Chromium (menu, a form filled and posted, the result pages, the
// error page, the forms at phone widths, the empty steps of a result, the
// back link of an error page), which also saves screenshots under the build
// folder.
#include "CHttpServer.h"
#include "CLogFile.h"
#include "CProcess.h"
#include "CommandLine.h"
#include "MimeTable.h"
#include "MimeType.h"
#include "MolecularPages.h"
#include "SiteTools.h"
#include "http/LiveServer.h"
#include "webservices/PagesTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using pagestest::EnvGuard;
using sitetools::ChromiumArgs;
using sitetools::RunTool;

namespace
{

namespace fs = std::filesystem;

// Adjacent string literals are joined at compile time, so ZARN_SOURCE_DIR must expand to a
// literal. SetUp copies this folder, so pages that a test adds never land in the source tree.
const std::string SHIPPED_HOME = ZARN_SOURCE_DIR "/suite/Data/ZarnRX";
// Lies outside the fixture's temporary directories, so the pictures are still there after the test
// has ended.
const std::string SCREENSHOTS = ZARN_TOOLS_DIR "/screenshots";

// The shipped site on a real server: the suite folder (its path holds a
// blank) with the stand-in of the suite's program, every molecular page
// registered as the service registers it.
class PagesSite : public ::testing::Test
{
protected:
    // The order matters: the files are copied before the home directory is set, g_Config is
    // redirected before any request can arrive, and the handlers are registered before the server
    // listens. A failed ASSERT_TRUE leaves SetUp at once; googletest then skips the test body but
    // still calls TearDown.
    void SetUp() override
    {
        // A command line built from this path without quotes would break apart at the blank, so
        // every run of the program also tests the quoting.
        m_Suite = (m_Root.Path() / "site suite").string();
        m_Home = m_Suite + "/Data/ZarnRX";
        // Only the parent is created here. The recursive copy makes the ZarnRX folder itself, with
        // the shipped files directly inside it.
        fs::create_directories(m_Suite + "/Data");
        fs::copy(SHIPPED_HOME, m_Home, fs::copy_options::recursive);
        fs::copy_file(pagestest::StandinPath(), m_Suite + "/Zarn64.exe");

        // g_Config is a global pointer. The old value is kept so that TearDown can put it back
        // before m_Config, a member of the fixture, is destroyed.
        m_pSaved = g_Config;
        g_Config = &m_Config;
        // This folder is stored with a trailing slash, while the home and output folders below
        // have none.
        m_Config.m_strZarnDir = (m_Suite + "/").c_str();
        m_Config.m_strHomeDir = m_Home.c_str();
        m_Config.m_strOutDir = (m_Home + "/out").c_str();
        // Generous, so that an ordinary run does not hit it on a slow machine. The curl test
        // lowers it to 1000 when it wants the time-out.
        m_Config.m_nZarnTimeout = 20000;

        CHttpServer& s = m_Server;
        ASSERT_TRUE(s.SetHomeDirectory(s.m_HomeDirectory, CStr(m_Home.c_str())));
        // Port 0 lets the system pick a free port, so parallel test runs do not collide. Url()
        // asks the server for the port it really got.
        s.m_nPort = 0;
        s.m_DefaultDocs.Add("index.htm");
        // In standards mode a browser ignores a style sheet that is not served as text/css, so the
        // Chromium check of the menu's background colour depends on these types.
        s.m_pMimeTable->AddType("text/html")->AddExtension("htm");
        s.m_pMimeTable->AddType("text/css")->AddExtension("css");
        // The answer for a post above the limit that SetMaxPostSize sets below.
        s.m_Status[HTTP_STATUS_413].m_CustomPage = "error_mol.htm";
        s.m_ListStyleSheet = "/filelist.css";
        s.SetMaxPostSize(m_Config.m_nMaxPostSize);
        // Disabled pages are registered too, only without the ENABLED flag, so the set of handler
        // addresses does not depend on the configuration.
        for (const MolecularPage& page : MOLECULAR_PAGES)
            s.AddHandler(page.url, page.handler, IsPageEnabled(page, m_Config) ? CHttpResource::ENABLED : 0);
        // The log has a directory of its own, apart from m_Temp, so the check for left-over
        // temporary files does not count it.
        s.m_pLog->m_Directory = m_Logs.Path().string().c_str();
        s.m_pLog->m_Prefix = "znrx";
        s.m_pLog->Open();
        // Comes last because requests can arrive from here on. The thread is started only if
        // listening succeeded.
        ASSERT_TRUE(s.Listen() && s.StartThread());
    }

    // The server is stopped before g_Config is restored, so that no handler still at work sees the
    // configuration change under it.
    void TearDown() override
    {
        m_Server.Stop();
        g_Config = m_pSaved;
    }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_Server.GetListeningPort()) + path;
    }

    // A page of the test itself in the home directory (the shipped ones stay as they are).
    void WritePage(const std::string& name, const std::string& text) { TempDir::WriteFile(m_Home + "/" + name, text); }

    // Members are destroyed in reverse order of declaration: the server goes first, then the
    // configuration it was set up from, then the TMPDIR guard, and the directories last. Keep this
    // order when adding members.
    TempDir m_Root;
    TempDir m_Logs;
    TempDir m_Temp;
    // Must follow m_Temp, whose path its initialiser reads. Pointing TMPDIR at an empty directory
    // of the test's own lets the curl test list exactly what the runs left behind.
    EnvGuard m_TempEnv{"TMPDIR", m_Temp.Path().string()};
    std::string m_Suite;
    std::string m_Home;
    // What SetUp does not assign, such as the largest post size, keeps the value the constructor
    // gives it.
    CConfig m_Config;
    CConfig* m_pSaved = nullptr;
    CHttpServer m_Server;
};

// Walks the site in an iframe: the menu, the property form filled and posted
// (with markup in a value), its result, the virtual logP form and result, and
// the error page of a refused dot density. Each step writes what it saw.
const char DRIVER_PAGE[] = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>driver</title></head><body>
<iframe id="frame" width="1000" height="800"></iframe>
<pre id="report"></pre>
<script>
var report = [];
var frame = document.getElementById('frame');
function say(key, value) { report.push(key + '=' + value); }
function finish() { document.getElementById('report').textContent = report.join('\n') + '\nend=1\n'; }
function labelled(doc) {
  return Array.prototype.every.call(doc.querySelectorAll('form.service [name]'), function (e) {
    return doc.querySelector('label[for="' + e.id + '"]') !== null;
  });
}
var steps = [
  function (doc) {
    say('menu', Array.prototype.map.call(doc.querySelectorAll('#menu a.title'),
                                         function (a) { return a.getAttribute('href'); }).join(','));
    say('menu-css', getComputedStyle(doc.querySelector('header.site')).backgroundColor);
    frame.src = '/zarnrx.htm';
  },
  function (doc) {
    say('form-labelled', labelled(doc));
    doc.getElementById('molecule').value = 'C 0 0 0\nO 1.2 0 0\n';
    doc.getElementById('format').value = 'pdb2';
    doc.getElementById('addchains').checked = true;
    var charges = doc.getElementById('charges');
    charges.value = '<b>bold</b> "q"';
    charges.checked = true;
    doc.querySelector('form.service').submit();
  },
  function (doc) {
    say('result-title', doc.title);
    var link = doc.getElementById('result-link');
    say('result-link', link ? link.getAttribute('href') : 'none');
    say('result-link-text', link ? link.textContent : 'none');
    var pre = doc.querySelector('pre.console');
    var text = pre ? pre.textContent : '';
    say('console-option', text.indexOf('Option -u') >= 0);
    say('console-markup-as-text', text.indexOf('Option -c <b>bold</b> "q"') >= 0);
    say('console-elements', pre ? pre.querySelectorAll('*').length : -1);
    say('console-code-page', text.indexOf('Mol\u00e9cule') >= 0 && text.indexOf('Gr\u00f6\u00dfe') >= 0);
    frame.src = '/vlogp.htm';
  },
  function (doc) {
    say('vlogp-form-labelled', labelled(doc));
    doc.getElementById('molecule').value = 'C\nZARN-STANDIN: logp=1.23456\n';
    doc.querySelector('form.service').submit();
  },
  function (doc) {
    var value = doc.getElementById('vlogp-value');
    say('vlogp', value ? value.textContent : 'none');
    frame.src = '/zarnrx.htm';
  },
  function (doc) {
    doc.getElementById('molecule').value = 'C\n';
    doc.getElementById('dotdens').value = '0';
    doc.querySelector('form.service').submit();
  },
  function (doc) {
    var prompt = doc.getElementById('prompt');
    say('error', prompt ? prompt.textContent : 'none');
    var back = doc.querySelector('main a');
    say('error-back', back ? back.getAttribute('href') : 'none');
    finish();
  }
];
var step = 0;
frame.addEventListener('load', function () {
  try { steps[step++](frame.contentDocument); } catch (e) { say('exception', e); finish(); }
});
frame.src = '/index.ebd';
</script></body></html>
)";

// Posts the property form in a full-window frame, for the result's screenshot.
const char RESULT_SHOT_PAGE[] = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>result</title>
<style>html, body, iframe { margin: 0; border: 0; width: 100%; height: 100%; }</style></head><body>
<iframe id="frame" src="/zarnrx.htm"></iframe>
<script>
var posted = false;
document.getElementById('frame').addEventListener('load', function () {
  if (posted) return;
  posted = true;
  var doc = this.contentDocument;
  doc.getElementById('molecule').value = 'C 0 0 0\nO 1.2 0 0\nH 0 1 0\n';
  doc.getElementById('format').value = 'pdb2';
  doc.querySelector('form.service').submit();
});
</script></body></html>
)";

// Every form (and the menu) at phone widths: how far any box reaches past the
// window. Then the model editor's result, whose removed steps must leave no
// empty console bar; its page for a run without a result, which must keep
// the browser on its explanation past the second a refresh would take; and
// the peptide builder's error page, whose back link must lead to its form.
const char PHONE_PAGE[] = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>phone</title></head><body>
<pre id="report"></pre>
<script>
var report = [];
function say(key, value) { report.push(key + '=' + value); }
function finish() { document.getElementById('report').textContent = report.join('\n') + '\nend=1\n'; }
var jobs = [];
['/index.ebd', '/zarnrx.htm', '/moledit.htm', '/probuilder.htm', '/vlogp.htm', '/propka.htm'].forEach(function (page) {
  [320, 360, 390].forEach(function (width) { jobs.push({page: page, width: width}); });
});
var overflows = [];
function overflow(doc) {
  var view = doc.documentElement.clientWidth;
  var worst = doc.documentElement.scrollWidth - view;
  Array.prototype.forEach.call(doc.querySelectorAll('body *'), function (e) {
    worst = Math.max(worst, e.getBoundingClientRect().right - view);
  });
  return worst;
}
function measure(n) {
  if (n >= jobs.length) {
    say('overflows', overflows.join(' '));
    return walk();
  }
  var frame = document.createElement('iframe');
  frame.style.width = jobs[n].width + 'px';
  frame.style.height = '700px';
  frame.style.border = '0';
  frame.onload = function () {
    var over = overflow(frame.contentDocument);
    if (over > 0.01)
      overflows.push(jobs[n].page + '@' + jobs[n].width + ':' + over.toFixed(2));
    document.body.removeChild(frame);
    measure(n + 1);
  };
  frame.src = jobs[n].page;
  document.body.appendChild(frame);
}
function walk() {
  var frame = document.createElement('iframe');
  frame.width = 1000;
  frame.height = 800;
  var steps = [
    function (doc) {
      doc.getElementById('molecule').value = 'C 0 0 0\nO 1.2 0 0\n';
      doc.querySelector('form.service').submit();
    },
    function (doc) {
      say('moledit-consoles', doc.querySelectorAll('pre.console').length);
      say('moledit-empty-bars', Array.prototype.filter.call(doc.querySelectorAll('pre'), function (pre) {
        return pre.textContent.trim() === '' && pre.getBoundingClientRect().height > 0;
      }).length);
      frame.src = '/moledit.htm';
    },
    function (doc) {
      doc.getElementById('molecule').value = 'C 0 0 0\nZARN-STANDIN: nofile\n';
      doc.querySelector('form.service').submit();
    },
    function (doc) {
      say('moledit-failure-refresh', doc.querySelectorAll('meta[http-equiv]').length);
      say('moledit-failure-links', doc.querySelectorAll('a[href*="out.ebd"]').length);
      var pre = doc.querySelector('pre.console');
      say('moledit-failure-console', pre !== null && pre.textContent.indexOf('ZARN command-line program') >= 0);
      // Past the second of a refresh: a page that sends the browser away loads another document.
      waiting = true;
      setTimeout(function () {
        waiting = false;
        say('moledit-failure-stays', frame.contentDocument.location.pathname);
        frame.src = '/probuilder.htm';
      }, 2500);
    },
    function (doc) {
      doc.getElementById('molecule').value = 'ACDEFGHIK';
      var choice = doc.getElementById('secstruct');
      choice.parentNode.removeChild(choice);
      doc.querySelector('form.service').submit();
    },
    function (doc) {
      var prompt = doc.getElementById('prompt');
      say('probuilder-error', prompt ? prompt.textContent : 'none');
      var back = doc.querySelector('main a');
      say('probuilder-back', back ? back.getAttribute('href') : 'none');
      back.click();
    },
    function (doc) {
      say('back-page', doc.location.pathname);
      say('back-form', doc.querySelector('form.service') !== null);
      finish();
    }
  ];
  var step = 0;
  var waiting = false;
  frame.addEventListener('load', function () {
    if (waiting) {
      say('moledit-failure-left-to', frame.contentDocument.location.pathname);
      return;
    }
    if (step >= steps.length) return;
    try { steps[step++](frame.contentDocument); } catch (e) { say('exception', e); finish(); }
  });
  frame.src = '/moledit.htm';
  document.body.appendChild(frame);
}
measure(0);
</script></body></html>
)";

}   // namespace

// Goes from the start page to the menu and its forms, posts a molecule and downloads the result
// through the link in the answer, then tries refused downloads and a run that times out. The
// time-out comes last because it shortens the limit for every later request.
TEST_F(PagesSite, CurlWalksStartPageMenuFormsResultsAndDownloads)
{
    std::string curl;
    REQUIRE_TOOL(curl, "curl");
    std::string start = RunTool({curl, "-s", "-i", Url("/")}, 20);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The -i option put the status line there, ahead of the headers and body.
    EXPECT_EQ(start.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << start;
    EXPECT_NE(start.find("href=\"/index.ebd\""), std::string::npos);

    std::string menu = RunTool({curl, "-s", Url("/index.ebd")}, 20);
    // These are the five form pages. The menu's gallery link is left to the Chromium test, which
    // compares the complete list.
    for (const char* link : {"zarnrx.htm", "moledit.htm", "probuilder.htm", "vlogp.htm", "propka.htm"})
    {
        EXPECT_NE(menu.find(std::string("href=\"") + link + "\""), std::string::npos) << link;
        // The body is thrown away and -w prints the status, so the whole output is just "200" when
        // the form is served.
        std::string form = RunTool({curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", Url(std::string("/") + link)}, 20);
        EXPECT_EQ(form, "200") << link;
    }

    // The blank in the name carries the awkward-path case into the upload as well.
    std::string molecule = m_Root / "in put.pdb";
    TempDir::WriteFile(molecule, "ATOM      1  C   MOL     1       0.000   0.000   0.000\n");
    // Each -F adds one field of a multipart form, and "@" uploads the file's content. The text
    // field is sent empty beside the file, and the charges value holds blanks, quotes and a
    // backslash to strain the quoting of the command line.
    std::string result = RunTool({curl, "-s", "-F", "pagemode=normal", "-F", "molfile=@" + molecule, "-F", "molecule=",
                                  "-F", "format=pdb2", "-F", "charges=a \"b\" \\c", Url("/zarnrx.ebd")},
                                 30);
    // The match keeps iterators into result, so result must stay alive and unchanged until
    // match[1] is used for the download. The assertion stops the test here, since without a match
    // there is no link to follow.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(result, match, std::regex("href=\"(out\\.ebd\\?file=zarnrx_[0-9]+\\.pdb)\"")))
        << result;
    // The option must reach the program as a single argument, a "b" \c, and come back in the page
    // with each double quote written as &#x22;.
    EXPECT_NE(result.find("Option -c a &#x22;b&#x22; \\c\n"), std::string::npos) << result;

    std::string headers = m_Root / "headers";
    std::string body = m_Root / "body";
    // Headers and body go to separate files, so the body can be compared byte for byte. The link
    // is relative, hence the slash put in front of match[1].
    RunTool({curl, "-s", "-D", headers, "-o", body, Url("/" + match[1].str())}, 20);
    // The download must be identical to the uploaded file, which also shows that the upload was
    // used and not the empty text field.
    EXPECT_EQ(TempDir::ReadFile(body), TempDir::ReadFile(molecule));
    std::string head = TempDir::ReadFile(headers);
    EXPECT_NE(head.find("Content-type: application/x-binary\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Disposition: attachment; filename=\"zarnrx_"), std::string::npos) << head;

    std::string vlogp = RunTool({curl, "-s", "-F", "molecule=C\nZARN-STANDIN: logp=2.5\n", Url("/vlogp.ebd")}, 30);
    EXPECT_NE(vlogp.find("Virtual logP: 2.500"), std::string::npos) << vlogp;

    // A name that climbs out of the folder (%2F decodes to a slash, giving ../x), an empty name
    // and no name at all are each refused with 403.
    for (const char* target : {"/out.ebd?file=..%2Fx", "/out.ebd?file=", "/out.ebd"})
        EXPECT_EQ(RunTool({curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", Url(target)}, 20), "403") << target;
    // This name has the form of a real result but belongs to no file, so the answer is 404 and not
    // the refusal above.
    EXPECT_EQ(RunTool({curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", Url("/out.ebd?file=zarnrx_1.pdb")}, 20),
              "404");

    // The server is already running. The change takes effect because g_Config points at this same
    // object.
    m_Config.m_nZarnTimeout = 1000;
    // The 30 allowed to curl is far above the server's limit of one second, so it is the server
    // that ends the request and curl receives the whole answer.
    std::string slow = RunTool({curl, "-s", "-i", "-F", "molecule=ZARN-STANDIN: sleep", Url("/zarnrx.ebd")}, 30);
    EXPECT_EQ(slow.rfind("HTTP/1.1 504 Gateway Timeout\r\n", 0), 0u) << slow;
    // The blank line ends the headers, so the message must be the first thing in the body. It is
    // compared letter for letter.
    EXPECT_NE(slow.find("\r\n\r\nERROR: The program is using too time. Calculation aborted.\r\n"), std::string::npos)
        << slow;
    // The answer carries its length, so curl may be done before the handler
    // has deleted the run's files: they are gone once its connection is.
    EXPECT_TRUE(httptest::Reaches([&] { return m_Server.GetLiveConnections(); }, 0));
    // Covers all runs of this test, the aborted one included. Comparing with an empty list makes a
    // failure print the names of the files.
    EXPECT_EQ(sanitizer::FilesLeftIn(m_Temp.Path()), std::vector<std::string>()) << "temporary files left behind";
}

// The driver page advances on the load events of its frame: each step reads the loaded document,
// then opens a page or submits a form, which causes the next load. The last step writes the
// collected key=value lines into the page, and the browser's output is checked here.
TEST_F(PagesSite, ChromiumWalksMenuFormAndResults)
{
    std::string browser;
    REQUIRE_TOOL(browser, "chromium-headless-shell");
    // The driver must come from the same server as the pages it walks, because a browser lets a
    // script read a frame's document only within one origin.
    WritePage("driver.htm", DRIVER_PAGE);
    sitetools::ChromiumReport value(browser, Url("/driver.htm"));
    ASSERT_TRUE(value.Found()) << value.Dom();
    const std::string& report = value.Text();
    // The end line is written when the walk finishes, but also after an exception, so this check
    // and the next one belong together. If an expected load never comes, the line is absent.
    EXPECT_EQ(value("end"), "1") << report;
    EXPECT_EQ(value("exception"), "(missing)") << report;
    // Compares the href attributes as written, in menu order, so a new, removed or moved entry
    // needs a change here.
    EXPECT_EQ(value("menu"), "zarnrx.htm,moledit.htm,probuilder.htm,vlogp.htm,propka.htm,gallery.ebd?mode=indexg");
    // This is the computed form of "transparent", the background an element has when no style
    // sheet sets one.
    EXPECT_NE(value("menu-css"), "rgba(0, 0, 0, 0)") << "the style sheet did not load";
    EXPECT_EQ(value("form-labelled"), "true");
    EXPECT_EQ(value("result-title"), "ZARN RX result");
    // regex_match must cover the entire value, so nothing may stand before or after the file name.
    EXPECT_TRUE(std::regex_match(value("result-link"), std::regex("out\\.ebd\\?file=zarnrx_[0-9]+\\.pdb")))
        << value("result-link");
    EXPECT_EQ(value("result-link-text"), value("result-link"));
    EXPECT_EQ(value("console-option"), "true");
    // The charges value held a bold tag and quotes. Reading them back through textContent shows
    // that the page escaped them, and the element count in the next check confirms that no tag was
    // created.
    EXPECT_EQ(value("console-markup-as-text"), "true");
    // The driver reports -1 when there is no console at all, so 0 means a console that holds text
    // only.
    EXPECT_EQ(value("console-elements"), "0");
    // True when words with accented letters and a sharp s read correctly, which needs the
    // console's code page to be converted for the browser.
    EXPECT_EQ(value("console-code-page"), "true");
    EXPECT_EQ(value("vlogp-form-labelled"), "true");
    // The posted 1.23456 is rounded to three decimals, not cut off, which would give 1.234.
    EXPECT_EQ(value("vlogp"), "Virtual logP: 1.235");
    // Caused by the 0 that the driver puts into the dotdens field.
    EXPECT_EQ(value("error"), "Invalid dot density for the surface calculation");
    EXPECT_EQ(value("error-back"), "zarnrx.htm");
}

// The page first loads six addresses at three widths, 18 frames one after another, and then walks
// the model editor and the peptide builder in a single frame. Both parts add to the same report.
TEST_F(PagesSite, ChromiumPhoneWidthsEmptyConsolesAndBackLinks)
{
    std::string browser;
    REQUIRE_TOOL(browser, "chromium-headless-shell");
    WritePage("phone.htm", PHONE_PAGE);
    sitetools::ChromiumReport value(browser, Url("/phone.htm"));
    ASSERT_TRUE(value.Found()) << value.Dom();
    const std::string& report = value.Text();
    EXPECT_EQ(value("end"), "1") << report;
    EXPECT_EQ(value("exception"), "(missing)") << report;
    // A box ending at 400 in a 390 pixel frame would be listed as /zarnrx.htm@390:10.00. Excess up
    // to 0.01 pixel is let pass as rounding. An empty value still proves that all the measuring
    // ran, as otherwise the key would be missing.
    EXPECT_EQ(value("overflows"), "") << "page@width:pixels past the window";
    EXPECT_EQ(value("moledit-consoles"), "3") << report;
    // Counts pre elements that hold only white space and yet take up height on the page.
    EXPECT_EQ(value("moledit-empty-bars"), "0") << "a removed step leaves an empty console bar";
    EXPECT_EQ(value("moledit-failure-refresh"), "0") << report;
    EXPECT_EQ(value("moledit-failure-links"), "0") << report;
    EXPECT_EQ(value("moledit-failure-console"), "true") << report;
    // During the 2.5 second wait a load event is recorded under this key and does not start the
    // next step, so a missing key means that the page stayed put.
    EXPECT_EQ(value("moledit-failure-left-to"), "(missing)") << report;
    EXPECT_EQ(value("moledit-failure-stays"), "/moledit.ebd") << report;
    // The script removes the secstruct control before it submits, so the field is not sent at all,
    // which differs from sending it empty.
    EXPECT_EQ(value("probuilder-error"), "Missing secondary structure") << report;
    EXPECT_EQ(value("probuilder-back"), "probuilder.htm");
    // The script really clicks the link, so this checks where the relative address leads and not
    // just how it is written.
    EXPECT_EQ(value("back-page"), "/probuilder.htm");
    EXPECT_EQ(value("back-form"), "true") << "the back link does not lead to the form";
}

// Starts one browser per picture, all at the same time, and looks at the files only after every
// browser has ended.
TEST_F(PagesSite, ChromiumScreenshotsOfMenuFormAndResult)
{
    std::string browser;
    REQUIRE_TOOL(browser, "chromium-headless-shell");
    WritePage("result-shot.htm", RESULT_SHOT_PAGE);
    // Does nothing when the folder already exists.
    fs::create_directories(SCREENSHOTS);
    const struct
    {
        const char* file;
        // Either a page of the site or one written into the home directory by this test.
        const char* path;
        // Width and height in the form that Chromium's --window-size option takes.
        const char* size;
    } shots[] = {
        {"menu.png", "/index.ebd", "1000,800"},
        {"form-phone.png", "/zarnrx.htm", "390,1600"},
        {"result.png", "/result-shot.htm", "1000,900"},
    };
    std::vector<std::thread> runs;
    for (const auto& shot : shots)
    {
        std::string file = SCREENSHOTS + "/" + shot.file;
        // A picture from an earlier run would otherwise pass the checks below even if this browser
        // wrote nothing. Removing a file that does not exist is not an error.
        fs::remove(file);
        std::vector<std::string> args = ChromiumArgs(browser);
        args.push_back("--window-size=" + std::string(shot.size));
        args.push_back("--screenshot=" + file);
        args.push_back(Url(shot.path));
        // The arguments are captured by value because args ends with this pass of the loop while
        // the thread is still using it. The browser's output is ignored, as the files are what
        // counts.
        runs.emplace_back([args] { RunTool(args, 60); });
    }
    // Every thread must be joined before runs is destroyed, since destroying a joinable
    // std::thread terminates the program. For the same reason nothing between start and join may
    // leave the function early.
    for (std::thread& t : runs)
        t.join();
    for (const auto& shot : shots)
    {
        std::string png = TempDir::ReadFile(SCREENSHOTS + "/" + shot.file);
        // The eight bytes that begin every PNG file. substr returns what there is when the text is
        // shorter, so an empty file fails the comparison and does not throw.
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << shot.file;
        // A window of one flat colour compresses to very little, so the size serves as a rough
        // sign that something was drawn.
        EXPECT_GT(png.size(), 5000u) << shot.file;
    }
}
