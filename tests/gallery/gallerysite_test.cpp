// The focus of this file is the gallery end to end on a real server with the
// shipped pages: a picture uploaded through the administration form with curl
// (with and without credentials, from another site, and a change by GET),
// fetched back, the public gallery walked in headless Chromium, and every
// administration form used in headless Chromium by a logged-in browser.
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
#include <regex>
#include <string>
#include <vector>

using sitetools::RunTool;

namespace
{
namespace fs = std::filesystem;

const std::string SHIPPED_HOME = ZARN_SOURCE_DIR "/suite/Data/ZarnRX";
const char ADMIN_USER[] = "admin";
// Basic authentication splits user and password at the first colon, so a colon inside the password
// has to survive the split: a:b:c is user a with password b:c.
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

// Logged in through "/admin", uses every form of the administration pages in
// a frame, and in between lets an <img> with no referrer ask for a removal by
// GET, as a page of another site could. Writes what each page showed.
const char ADMIN_DRIVER_PAGE[] = R"JS(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>admin driver</title></head><body>
<iframe id="frame" width="1000" height="900"></iframe>
<pre id="report"></pre>
<script>
var report = [];
var frame = document.getElementById('frame');
var upload = null;
// The page's own URL holds the credentials, which no request may carry.
var here = location.origin + '/admin/';
function say(key, value) { report.push(key + '=' + value); }
function finish() { document.getElementById('report').textContent = report.join('\n') + '\nend=1\n'; }
function ticks(doc, table) { return doc.querySelectorAll('#' + table + ' input[type=checkbox]').length; }
function submit(form) { form.querySelector('button[type=submit]').click(); }
var steps = [
  function (doc) {
    var form = doc.querySelector('form');
    say('add-form', form.method + ' ' + form.enctype);
    doc.getElementById('title').value = 'From <Chromium>';
    doc.getElementById('description').value = 'posted';
    doc.getElementById('group').value = 'Molecules';
    var files = new DataTransfer();
    files.items.add(new File([upload], 'photo.jpg', {type: 'image/jpeg'}));
    doc.getElementById('pictfile').files = files.files;
    submit(form);
  },
  function (doc) {
    var title = doc.getElementById('title');
    var group = doc.getElementById('group');
    say('added', (title ? title.textContent : 'none') + ' in ' + (group ? group.textContent : 'none'));
    var img = document.createElement('img');
    img.referrerPolicy = 'no-referrer';
    img.onload = img.onerror = function () { frame.src = here + 'gallery.ebd?mode=edit'; };
    img.src = here + 'gallery.ebd?mode=removes&id=1';
    document.body.appendChild(img);
  },
  function (doc) {
    say('pictures-after-img', ticks(doc, 'pictures'));
    say('list-form', doc.querySelector('form').method);
    doc.querySelector('#pictures a[href*="mode=update"]').click();
  },
  function (doc) {
    say('change-form', doc.querySelector('form').method + ' ' + doc.getElementById('title').value);
    doc.getElementById('title').value = 'Changed';
    submit(doc.querySelector('form'));
  },
  function (doc) {
    var link = doc.querySelector('#pictures a[href*="mode=update"]');
    say('changed', link ? link.textContent.trim() : 'none');
    doc.querySelector('#pictures input[name=ck1]').checked = true;
    submit(doc.querySelector('form'));
  },
  function (doc) {
    say('pictures-after-remove', ticks(doc, 'pictures'));
    frame.src = here + 'gallery.ebd?mode=grpstart';
  },
  function (doc) {
    var forms = doc.querySelectorAll('form');
    say('group-forms', forms[0].method + ' ' + forms[1].method);
    forms[1].querySelector('input[name=title]').value = 'Proteins';
    submit(forms[1]);
  },
  function (doc) {
    say('groups-after-add', ticks(doc, 'groups'));
    doc.querySelector('#groups input[name=ck3]').checked = true;
    submit(doc.querySelector('form'));
  },
  function (doc) {
    say('groups-after-remove', ticks(doc, 'groups'));
    finish();
  }
];
var step = 0;
frame.addEventListener('load', function () {
  try { steps[step++](frame.contentDocument); } catch (e) { say('exception', e); finish(); }
});
fetch(here + 'upload.jpg').then(function (r) { return r.blob(); }).then(function (blob) {
  upload = blob;
  frame.src = here + 'gallery.ebd?mode=start';
});
</script></body></html>
)JS";

// Runs a real server inside the test process on a copy of the shipped pages. The database and the
// configuration are globals, so two of these fixtures can't be live at the same time.
class GallerySite : public ::testing::Test
{
protected:
    // The order matters: configuration, resources, log and database are all in place before the
    // server thread starts, so no request can meet a half-built site. The log is opened before the
    // database, which is handed a pointer to it.
    void SetUp() override
    {
        m_Home = (m_Root.Path() / "site home").string();
        fs::copy(SHIPPED_HOME, m_Home, fs::copy_options::recursive);
        m_pSaved = g_Config;
        g_Config = &m_Config;
        m_Config.m_strHomeDir = m_Home.c_str();

        CHttpServer& s = m_Server;
        ASSERT_TRUE(s.SetHomeDirectory(s.m_HomeDirectory, CStr(m_Home.c_str())));
        // Port 0 lets the system choose a free port, so runs side by side don't collide; the real
        // number is known only after Listen().
        s.m_nPort = 0;
        s.m_pMimeTable->AddType("text/html")->AddExtension("htm");
        s.m_pMimeTable->AddType("text/css")->AddExtension("css");
        s.SetMaxPostSize(4 << 20);
        s.AddHandler("/gallery.ebd", GalleryHandler, CHttpResource::ENABLED);
        // SetAuth() is applied to the resource that AddHandler() or AddAlias() returns, so each
        // administration resource is given the credentials separately. The public handler above
        // gets none and answers without a login.
        s.SetAuth(s.AddHandler("/admin/gallery.ebd", AdminGalleryHandler, CHttpResource::ENABLED), ADMIN_USER,
                  ADMIN_PASSWORD);
        // The logs lie outside the site's home and are reached through this alias. Of the
        // resources here only this one is BROWSABLE, which the test of the log listing needs.
        s.SetAuth(s.AddAlias("/admin/logs", m_Logs.Path().string().c_str(), nullptr, CHttpResource::VDIR,
                             CHttpResource::ENABLED | CHttpResource::BROWSABLE),
                  ADMIN_USER, ADMIN_PASSWORD);
        s.SetAuth(s.AddAlias("/admin", (m_Home + "/admin").c_str(), nullptr, CHttpResource::VDIR,
                             CHttpResource::ENABLED),
                  ADMIN_USER, ADMIN_PASSWORD);
        s.m_DefaultDocs.Add("index.htm");
        // Directory and prefix are set before Open(). The listing test looks for this prefix to
        // see that the log file is there.
        s.m_pLog->m_Directory = m_Logs.Path().string().c_str();
        s.m_pLog->m_Prefix = "znrx";
        s.m_pLog->Open();
        CStr failure;
        ASSERT_TRUE(OpenGalleryDatabase(m_Db.Path().string().c_str(), s.m_pLog, failure)) << failure.Str();
        ASSERT_TRUE(s.Listen() && s.StartThread());
    }

    // Stopping the server comes first, because a request answered later would meet a closed
    // database. GoogleTest calls this also after a failed ASSERT in SetUp(), when the server may
    // not have been started.
    void TearDown() override
    {
        m_Server.Stop();
        g_GalleryDb.Close();
        g_Config = m_pSaved;
    }

    // Gives a usable address only once the server listens, because the port is not known before.
    // The path has to begin with a slash, as it is joined directly to the port.
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_Server.GetListeningPort()) + path;
    }

    // Posts the administration form as a browser would, with curl.
    std::string Upload(const std::string& curl, const std::string& file, const std::string& title,
                       const std::vector<std::string>& extra = {})
    {
        // The title goes through --form-string because -F reads a value starting with < or @ as
        // the name of a file, which would break a title that begins with a tag. The -i option puts
        // the response headers in front of the page, so callers can check the status line.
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
    // Points TMPDIR at m_Temp, which lets a test see whether an upload left files behind, since
    // the server runs in this process. Members are initialised in order of declaration, so this
    // one must stay below m_Temp.
    pagestest::EnvGuard m_TempEnv{"TMPDIR", m_Temp.Path().string()};
    std::string m_Home;
    CConfig m_Config;
    CConfig* m_pSaved = nullptr;
    // Declared last, so it is destroyed first, while the configuration and directories it was set
    // up with still exist.
    CHttpServer m_Server;
};
}   // namespace

TEST_F(GallerySite, CurlUploadsThroughTheAdministrationForm)
{
    std::string curl;
    REQUIRE_TOOL(curl, "curl");
    const std::string file = m_Root / "holiday photo.jpg";
    // The source is square, 1024 by 1024, while the sizes expected below are 4:3, so the check
    // covers scaling down and a change of proportions.
    jpegtest::Write(file, jpegtest::Solid(1024, 1024, 3, {30, 140, 220}), 90);

    // Without credentials the form is turned away before anything is stored: the first accepted
    // upload below still gets id 1.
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
    // The point (400, 300) is the middle of the 800x600 picture and channel 2 is blue, 220 in the
    // fill colour. JPEG is lossy, so values from 212 to 228 pass.
    EXPECT_NEAR(big.At(400, 300)[2], 220, 8);

    // A page of another site cannot make the administrator's browser remove it.
    std::string crossSite = RunTool({curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u",
                                     std::string(ADMIN_USER) + ":" + ADMIN_PASSWORD, "-H",
                                     "Origin: http://evil.example", "-F", "mode=removes", "-F", "id=1",
                                     Url("/admin/gallery.ebd")}, 20);
    // The credentials are correct here, so the refusal is about the foreign Origin header and not
    // the login.
    EXPECT_EQ(crossSite, "403");
    // Nor can a link or an <img>, which the browser sends as a GET with the credentials it holds.
    std::string byGet = RunTool({curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u",
                                 std::string(ADMIN_USER) + ":" + ADMIN_PASSWORD,
                                 Url("/admin/gallery.ebd?mode=removes&id=1")}, 20);
    EXPECT_EQ(byGet, "405");
    EXPECT_EQ(RunTool({curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", Url("/gallery.ebd?id=1")}, 20), "200");

    // No second row exists, so neither the refused upload nor the refused changes added one.
    EXPECT_EQ(RunTool({curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", Url("/gallery.ebd?id=2")}, 20), "404");
    std::string index = RunTool({curl, "-s", Url("/gallery.ebd?mode=index")}, 20);
    EXPECT_EQ(index, "1; \"<b>Sun</b> & \"sea\"\"\n");
    EXPECT_EQ(sanitizer::FilesLeftIn(m_Temp.Path()), std::vector<std::string>()) << "temporary files left behind";
}

// "/admin" leads to the shipped administration page, which links every part
// of the administration (the gallery's pages and the logs); every one of them,
// the page included, asks for the same password, and the log listing's way
// back leads to the page again.
TEST_F(GallerySite, AdministrationPageLinksEveryPartBehindThePassword)
{
    std::string curl;
    REQUIRE_TOOL(curl, "curl");
    const std::string credentials = std::string(ADMIN_USER) + ":" + ADMIN_PASSWORD;
    // Returns only the HTTP status as text. Redirects are not followed, so a redirect would show
    // up as its own 3xx code.
    auto status = [&](const std::string& path, bool logged) {
        std::vector<std::string> args = {curl, "-s", "-o", "/dev/null", "-w", "%{http_code}"};
        if (logged)
            args.insert(args.end(), {"-u", credentials});
        args.push_back(Url(path));
        return RunTool(args, 20);
    };
    EXPECT_EQ(status("/admin", false), "401");
    EXPECT_EQ(status("/admin/", false), "401");
    // Without the slash the request is redirected, and -L follows it. The effective URL shows
    // where it ended; the slash matters because the page's links are relative and would otherwise
    // resolve against the root.
    EXPECT_EQ(RunTool({curl, "-s", "-L", "-o", "/dev/null", "-w", "%{http_code} %{url_effective}", "-u", credentials,
                       Url("/admin")}, 20),
              "200 " + Url("/admin/"));

    const std::string page = RunTool({curl, "-s", "-u", credentials, Url("/admin/")}, 20);
    EXPECT_NE(page.find("<h1>Administration</h1>"), std::string::npos) << page;
    const size_t table = page.find("<table class=\"layout details\" id=\"parts\">");
    ASSERT_NE(table, std::string::npos) << page;
    // Only the table of parts is searched, so links elsewhere in the page don't count. The length
    // is the distance between the two positions, since substr() takes a count and not an end.
    const std::string parts = page.substr(table, page.find("</table>", table) - table);
    std::vector<std::string> links;
    const std::regex href("href=\"([^\"]+)\"");
    for (auto at = std::sregex_iterator(parts.begin(), parts.end(), href); at != std::sregex_iterator(); ++at)
        links.push_back((*at)[1]);
    EXPECT_EQ(links, (std::vector<std::string>{"gallery.ebd?mode=edit", "gallery.ebd?mode=start",
                                               "gallery.ebd?mode=grpstart", "logs/"}));
    // The links are relative to /admin/. Each must work with the login and be refused without it,
    // so a part registered without SetAuth() would fail on its second check.
    for (const std::string& link : links)
    {
        EXPECT_EQ(status("/admin/" + link, true), "200") << link;
        EXPECT_EQ(status("/admin/" + link, false), "401") << link;
    }

    const std::string listing = RunTool({curl, "-s", "-u", credentials, Url("/admin/logs/")}, 20);
    EXPECT_NE(listing.find("znrx"), std::string::npos) << listing;
    std::smatch parent;
    // The match refers to text inside listing, so listing has to stay alive and unchanged until
    // parent is last used.
    ASSERT_TRUE(std::regex_search(listing, parent, std::regex("<a href=\"([^\"]+)\"><b>Parent</b></a>"))) << listing;
    const std::string back = RunTool({curl, "-s", "-L", "-u", credentials, Url(parent[1])}, 20);
    EXPECT_NE(back.find("<h1>Administration</h1>"), std::string::npos) << parent[1] << "\n" << back;
}

TEST_F(GallerySite, ChromiumShowsTheUploadedPicture)
{
    std::string curl, browser;
    REQUIRE_TOOL(curl, "curl");
    REQUIRE_TOOL(browser, "chromium-headless-shell");
    const std::string file = m_Root / "upload.jpg";
    jpegtest::Write(file, jpegtest::Solid(640, 480, 3, {200, 60, 20}), 90);
    // Two pictures are needed so that the first one has a neighbour to link to. ASSERT is used
    // because the browser's numbers mean nothing if an upload failed.
    ASSERT_EQ(Upload(curl, file, "First <i>one</i>").rfind("HTTP/1.1 200 OK", 0), 0u);
    ASSERT_EQ(Upload(curl, file, "Second").rfind("HTTP/1.1 200 OK", 0), 0u);
    // The driver is served by the tested server itself, because its script may read the frame's
    // document only when both have the same origin.
    TempDir::WriteFile(m_Home + "/driver.htm", DRIVER_PAGE);

    sitetools::ChromiumReport value(browser, Url("/driver.htm"));
    ASSERT_TRUE(value.Found()) << value.Dom();
    const std::string& report = value.Text();
    // The driver's finish() writes end=1 after an exception as well, so end shows only that the
    // script came to a stop; the missing exception shows that it went through all its steps.
    EXPECT_EQ(value("end"), "1") << report;
    EXPECT_EQ(value("exception"), "(missing)") << report;
    EXPECT_EQ(value("thumbs"), "2") << report;
    EXPECT_EQ(value("thumb-size"), "128x96") << report;
    EXPECT_EQ(value("title"), "First &lt;i&gt;one&lt;/i&gt;") << report;
    // The tag in the title reached the page as text: the title holds no child elements.
    EXPECT_EQ(value("title-elements"), "0") << report;
    EXPECT_EQ(value("picture"), "800x600") << report;
    EXPECT_EQ(value("next"), "1") << report;
}

TEST_F(GallerySite, ChromiumUsesEveryAdministrationForm)
{
    std::string browser;
    REQUIRE_TOOL(browser, "chromium-headless-shell");
    // Placed under /admin/ so that the driver can fetch it with the login it already has and then
    // put it in the form; a script can't pick a file from disk by itself.
    jpegtest::Write(m_Home + "/admin/upload.jpg", jpegtest::Solid(320, 240, 3, {20, 160, 60}), 90);
    TempDir::WriteFile(m_Home + "/admin/driver.htm", ADMIN_DRIVER_PAGE);

    // The password's colon is escaped in the URL's user information.
    const std::string login = std::string(ADMIN_USER) + ":s3cret%3Apw@";
    // The substr(7) cuts off the seven characters of the scheme that Url() put in front, so that
    // the login can stand between scheme and host.
    sitetools::ChromiumReport value(browser, "http://" + login + Url("/admin/driver.htm").substr(7));
    ASSERT_TRUE(value.Found()) << value.Dom();
    const std::string& report = value.Text();
    EXPECT_EQ(value("end"), "1") << report;
    EXPECT_EQ(value("exception"), "(missing)") << report;
    EXPECT_EQ(value("add-form"), "post multipart/form-data") << report;
    // The report is read from the dumped page, where its text is escaped.
    EXPECT_EQ(value("added"), "From &lt;Chromium&gt; in Molecules") << report;
    EXPECT_EQ(value("pictures-after-img"), "1") << report;
    EXPECT_EQ(value("list-form"), "post") << report;
    EXPECT_EQ(value("change-form"), "post From &lt;Chromium&gt;") << report;
    EXPECT_EQ(value("changed"), "Changed") << report;
    EXPECT_EQ(value("pictures-after-remove"), "0") << report;
    EXPECT_EQ(value("group-forms"), "post post") << report;
    // Adding one group gives three, so the site starts with two; removing the one ticked as ck3
    // brings it back to two.
    EXPECT_EQ(value("groups-after-add"), "3") << report;
    EXPECT_EQ(value("groups-after-remove"), "2") << report;

    std::string log;
    for (const auto& file : fs::directory_iterator(m_Logs.Path()))
        log += TempDir::ReadFile(file.path().string());
    // The driver moves on whether the image loads or fails, so this line is what proves that its
    // GET reached the gallery and was refused.
    EXPECT_NE(log.find("405 Method Not Allowed (Gallery changes are only posted)"), std::string::npos) << log;
    EXPECT_EQ(sanitizer::FilesLeftIn(m_Temp.Path()), std::vector<std::string>()) << "temporary files left behind";
}
