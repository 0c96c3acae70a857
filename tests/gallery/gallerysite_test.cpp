// The focus of this file is the gallery end to end on a real server with the
// shipped pages: a picture uploaded through the administration form with curl
// (with and without credentials, and from another site), fetched back, and the
// public gallery walked in headless Chromium.
#include "CHttpServer.h"
#include "CLogFile.h"
#include "GalleryDb.h"
#include "GalleryPages.h"
#include "JpegFixtures.h"
#include "MimeTable.h"
#include "MimeType.h"
#include "SiteTools.h"
#include "webservices/PagesTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using sitetools::RunTool;

namespace
{
namespace fs = std::filesystem;

const std::string SHIPPED_HOME = ZARN_SOURCE_DIR "/suite/Data/ZarnRX";
const char ADMIN_USER[] = "admin";
const char ADMIN_PASSWORD[] = "s3cret:pw";

// Opens the thumbnail page in a frame, then the frame page of the first
// picture, and writes what each showed.
const char DRIVER_PAGE[] = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>driver</title></head><body>
<iframe id="frame" width="1000" height="900"></iframe>
<pre id="report"></pre>
<script>
var report = [];
var frame = document.getElementById('frame');
function say(key, value) { report.push(key + '=' + value); }
function finish() { document.getElementById('report').textContent = report.join('\n') + '\nend=1\n'; }
var steps = [
  function (doc) {
    var images = doc.querySelectorAll('#gallery img');
    say('thumbs', images.length);
    say('thumb-size', images.length ? images[0].naturalWidth + 'x' + images[0].naturalHeight : 'none');
    say('thumb-alt', images.length ? images[0].getAttribute('alt') : 'none');
    var link = doc.querySelector('#gallery a');
    frame.src = link ? link.getAttribute('href') : '/none';
  },
  function (doc) {
    var title = doc.getElementById('title');
    say('title', title ? title.textContent : 'none');
    say('title-elements', title ? title.querySelectorAll('*').length : -1);
    var picture = doc.getElementById('picture');
    say('picture', picture ? picture.naturalWidth + 'x' + picture.naturalHeight : 'none');
    say('next', doc.querySelectorAll('#next a').length);
    finish();
  }
];
var step = 0;
frame.addEventListener('load', function () {
  try { steps[step++](frame.contentDocument); } catch (e) { say('exception', e); finish(); }
});
frame.src = '/gallery.ebd?mode=indexg';
</script></body></html>
)";

class GallerySite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Home = (m_Root.Path() / "site home").string();
        fs::copy(SHIPPED_HOME, m_Home, fs::copy_options::recursive);
        m_pSaved = g_Config;
        g_Config = &m_Config;
        m_Config.m_strHomeDir = m_Home.c_str();

        CHttpServer& s = m_Server;
        ASSERT_TRUE(s.SetHomeDirectory(s.m_HomeDirectory, CStr(m_Home.c_str())));
        s.m_nPort = 0;
        s.m_pMimeTable->AddType("text/html")->AddExtension("htm");
        s.m_pMimeTable->AddType("text/css")->AddExtension("css");
        s.SetMaxPostSize(4 << 20);
        s.AddHandler("/gallery.ebd", GalleryHandler, CHttpResource::ENABLED);
        s.SetAuth(s.AddHandler("/admin/gallery.ebd", AdminGalleryHandler, CHttpResource::ENABLED), ADMIN_USER,
                  ADMIN_PASSWORD);
        s.m_pLog->m_Directory = m_Logs.Path().string().c_str();
        s.m_pLog->m_Prefix = "znrx";
        s.m_pLog->Open();
        CStr failure;
        ASSERT_TRUE(OpenGalleryDatabase(m_Db.Path().string().c_str(), s.m_pLog, failure)) << failure.Str();
        ASSERT_TRUE(s.Listen() && s.StartThread());
    }

    void TearDown() override
    {
        m_Server.Stop();
        g_GalleryDb.Close();
        g_Config = m_pSaved;
    }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_Server.GetListeningPort()) + path;
    }

    // Posts the administration form as a browser would, with curl.
    std::string Upload(const std::string& curl, const std::string& file, const std::string& title,
                       const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {curl, "-s", "-i", "-u", std::string(ADMIN_USER) + ":" + ADMIN_PASSWORD,
                                         "-F", "mode=add", "--form-string", "title=" + title, "-F", "description=by curl",
                                         "-F", "group=Molecules", "-F", "pictfile=@" + file + ";type=image/jpeg"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(Url("/admin/gallery.ebd"));
        return RunTool(args, 30);
    }

    TempDir m_Root;
    TempDir m_Logs;
    TempDir m_Db;
    TempDir m_Temp;
    pagestest::EnvGuard m_TempEnv{"TMPDIR", m_Temp.Path().string()};
    std::string m_Home;
    CConfig m_Config;
    CConfig* m_pSaved = nullptr;
    CHttpServer m_Server;
};
}   // namespace

TEST_F(GallerySite, CurlUploadsThroughTheAdministrationForm)
{
    std::string curl;
    REQUIRE_TOOL(curl, "curl");
    const std::string file = m_Root / "holiday photo.jpg";
    jpegtest::Write(file, jpegtest::Solid(1024, 1024, 3, {30, 140, 220}), 90);

    std::string refused = RunTool({curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "-F", "mode=add",
                                   Url("/admin/gallery.ebd")}, 20);
    EXPECT_EQ(refused, "401");

    std::string added = Upload(curl, file, "<b>Sun</b> & \"sea\"");
    EXPECT_EQ(added.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << added;
    EXPECT_NE(added.find("<td id=\"title\">&lt;b&gt;Sun&lt;/b&gt; &amp; &quot;sea&quot;</td>"), std::string::npos)
        << added;
    EXPECT_NE(added.find("mode=idg&amp;id=1\">1</a>"), std::string::npos) << added;

    const std::string picture = m_Root / "picture.jpg";
    const std::string thumb = m_Root / "thumb.jpg";
    RunTool({curl, "-s", "-o", picture, Url("/gallery.ebd?id=1")}, 20);
    RunTool({curl, "-s", "-o", thumb, Url("/gallery.ebd?mode=id&what=thumb1&id=1")}, 20);
    jpegtest::Raster big = jpegtest::Read(TempDir::ReadFile(picture));
    jpegtest::Raster small = jpegtest::Read(TempDir::ReadFile(thumb));
    EXPECT_EQ(std::to_string(big.width) + "x" + std::to_string(big.height), "800x600");
    EXPECT_EQ(std::to_string(small.width) + "x" + std::to_string(small.height), "128x96");
    EXPECT_NEAR(big.At(400, 300)[2], 220, 8);

    // A page of another site cannot make the administrator's browser remove it.
    std::string crossSite = RunTool({curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u",
                                     std::string(ADMIN_USER) + ":" + ADMIN_PASSWORD, "-H",
                                     "Origin: http://evil.example", "-F", "mode=removes", "-F", "id=1",
                                     Url("/admin/gallery.ebd")}, 20);
    EXPECT_EQ(crossSite, "403");
    EXPECT_EQ(RunTool({curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", Url("/gallery.ebd?id=1")}, 20), "200");

    EXPECT_EQ(RunTool({curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", Url("/gallery.ebd?id=2")}, 20), "404");
    std::string index = RunTool({curl, "-s", Url("/gallery.ebd?mode=index")}, 20);
    EXPECT_EQ(index, "1; \"<b>Sun</b> & \"sea\"\"\n");
    EXPECT_TRUE(fs::is_empty(m_Temp.Path())) << "temporary files left behind";
}

TEST_F(GallerySite, ChromiumShowsTheUploadedPicture)
{
    std::string curl, browser;
    REQUIRE_TOOL(curl, "curl");
    REQUIRE_TOOL(browser, "chromium-headless-shell");
    const std::string file = m_Root / "upload.jpg";
    jpegtest::Write(file, jpegtest::Solid(640, 480, 3, {200, 60, 20}), 90);
    ASSERT_EQ(Upload(curl, file, "First <i>one</i>").rfind("HTTP/1.1 200 OK", 0), 0u);
    ASSERT_EQ(Upload(curl, file, "Second").rfind("HTTP/1.1 200 OK", 0), 0u);
    TempDir::WriteFile(m_Home + "/driver.htm", DRIVER_PAGE);

    sitetools::ChromiumReport value(browser, Url("/driver.htm"));
    ASSERT_TRUE(value.Found()) << value.Dom();
    const std::string& report = value.Text();
    EXPECT_EQ(value("end"), "1") << report;
    EXPECT_EQ(value("exception"), "(missing)") << report;
    EXPECT_EQ(value("thumbs"), "2") << report;
    EXPECT_EQ(value("thumb-size"), "128x96") << report;
    EXPECT_EQ(value("title"), "First &lt;i&gt;one&lt;/i&gt;") << report;
    EXPECT_EQ(value("title-elements"), "0") << report;
    EXPECT_EQ(value("picture"), "800x600") << report;
    EXPECT_EQ(value("next"), "1") << report;
}
