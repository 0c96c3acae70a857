// The focus of this file is "/admin/gallery.ebd": every mode over a real
// gallery database and token-only templates, uploads of JPEG files made with
// libjpeg (decoded again and checked), concurrent uploads, the bounds on what
// an upload may cost, changes by GET and cross-site requests, and uploads
// that meet a full disk.
#include "AdminGallery.h"
#include "FullDisk.h"
#include "GalleryTestSupport.h"
#include "PeakMemory.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using gallerytest::Fields;
using gallerytest::Headers;
using gallerytest::Reply;

namespace
{
typedef std::vector<std::vector<std::string>> Rows;

class GalleryAdmin : public ::testing::Test
{
protected:
    std::string ErrorPage(const std::string& prompt, const std::string& message)
    {
        return "ERROR " + prompt + "|" + message + "|javascript:history.back();";
    }

    const std::string OPTIONS = "<option>Generic</option>\n<option>Molecules</option>\n";
    gallerytest::Site m_Site;
    TempDir m_Files;
};

// The names of the service's temporary files ("Zr...") still there.
std::vector<std::string> UploadFilesLeft(const gallerytest::Site& site)
{
    std::vector<std::string> left;
    for (const std::string& name : site.m_Suite.TempFiles())
        if (name.compare(0, 2, "Zr") == 0)
            left.push_back(name);
    return left;
}

int Channel(const jpegtest::Raster& r, int x, int y, int c)
{
    return const_cast<jpegtest::Raster&>(r).At(x, y)[c];
}

// Takes every turn of the upload decoders, with no wait for the next
// upload, and gives everything back at the end.
class DecodersTaken
{
public:
    DecodersTaken()
    {
        g_UploadDecoders.m_WaitMs = 0;
        for (int i = 0; i < GalleryUpload::DECODERS; i++)
            m_Taken += g_UploadDecoders.m_Turns.Acquire(0) ? 1 : 0;
    }
    ~DecodersTaken()
    {
        for (; m_Taken > 0; m_Taken--)
            g_UploadDecoders.m_Turns.Release();
        g_UploadDecoders.m_WaitMs = GalleryUpload::WAIT_MS;
    }
    DecodersTaken(const DecodersTaken&) = delete;
    DecodersTaken& operator=(const DecodersTaken&) = delete;

    int m_Taken = 0;
};
}   // namespace

TEST_F(GalleryAdmin, FormsAndLists)
{
    m_Site.AddPicture("It's \"odd\" <b>", "p", "t", "2");
    m_Site.AddPicture("orphan", "p", "t", "9");
    const std::string changeForm1 =
        "M=change|I=<input type=\"hidden\" name=\"id\" value=\"1\">\n|T=It&#39;s &quot;odd&quot; &lt;b&gt;|"
        "D=about it|K=|B= Update |H=Edit the picture|S=Edit the picture data|"
        "G=<option>Generic</option>\n<option selected>Molecules</option>\n";
    const std::string addForm = "M=add|I=|T=|D=|K=|B=   Add   |H=Add a new picture|"
                                "S=Add a new picture to the image gallery|G=" + OPTIONS;
    struct Case
    {
        const char* name;
        Fields fields;
        std::string body;
        const char* status = "200 OK";
    } cases[] = {
        {"default mode", {}, addForm},
        {"start", {{"mode", "start"}}, addForm},
        {"update in mixed case", {{"mode", "UpDate"}, {"id", "1"}}, changeForm1},
        {"start with an id", {{"mode", "start"}, {"id", "1"}}, changeForm1},
        {"unknown mode with an id", {{"mode", "bogus"}, {"id", "1"}}, changeForm1},
        {"picture whose group is gone", {{"id", "2"}},
         "M=change|I=<input type=\"hidden\" name=\"id\" value=\"2\">\n|T=orphan|D=about it|K=|B= Update |"
         "H=Edit the picture|S=Edit the picture data|G=" + OPTIONS},
        {"unknown id", {{"id", "3"}}, ErrorPage("Missing picture", "No picture has this ID"), "404 Not Found"},
        {"id that is no number", {{"id", "1\" onclick=\"x"}}, ErrorPage("Missing picture", "No picture has this ID"),
         "404 Not Found"},
        {"picture list", {{"mode", "edit"}},
         "LIST\n<tr>\n  <td class=\"typ1\" align=\"center\"><input type=\"checkbox\" name=\"ck1\" value=\"1\"></td>\n"
         "  <td class=\"typ1\">\n    <a href=\"../gallery.ebd?mode=ID&id=1\" target=_blank>\n"
         "    <img border=\"0\" src=\"../gallery.ebd?mode=ID&what=thumb1&id=1\"></a>\n  </td>\n"
         "  <td class=\"typ1\">1</td>\n  <td class=\"typ1\">\n    <a href=\"gallery.ebd?mode=update&id=1\">\n"
         "It&#39;s &quot;odd&quot; &lt;b&gt;</a>\n  </td>\n</tr>\n"
         "<tr>\n  <td class=\"typ1\" align=\"center\"><input type=\"checkbox\" name=\"ck2\" value=\"1\"></td>\n"
         "  <td class=\"typ1\">\n    <a href=\"../gallery.ebd?mode=ID&id=2\" target=_blank>\n"
         "    <img border=\"0\" src=\"../gallery.ebd?mode=ID&what=thumb1&id=2\"></a>\n  </td>\n"
         "  <td class=\"typ1\">2</td>\n  <td class=\"typ1\">\n    <a href=\"gallery.ebd?mode=update&id=2\">\n"
         "orphan</a>\n  </td>\n</tr>\nEND"},
        {"group list", {{"mode", "GRPSTART"}},
         "GROUPS\n<tr>\n  <td class=\"typ1\" align=\"center\"><input type=\"checkbox\" name=\"ck1\" value=\"1\"></td>\n"
         "  <td class=\"typ1\">1</td>\n  <td class=\"typ1\">Generic</td>\n</tr>\n"
         "<tr>\n  <td class=\"typ1\" align=\"center\"><input type=\"checkbox\" name=\"ck2\" value=\"1\"></td>\n"
         "  <td class=\"typ1\">2</td>\n  <td class=\"typ1\">Molecules</td>\n</tr>\nEND"},
    };
    for (const Case& c : cases)
    {
        Reply reply = m_Site.Admin(c.fields);
        EXPECT_EQ(reply.StatusLine(), std::string("HTTP/1.1 ") + c.status) << c.name << "\n" << reply.raw;
        EXPECT_EQ(reply.body, c.body) << c.name;
    }

    {
        GalleryLock lock(g_GalleryMutex);
        g_GalleryDb.Exec("DELETE FROM Pictures; DELETE FROM Groups;");
    }
    EXPECT_EQ(m_Site.Admin({{"mode", "edit"}}).body, "LIST\nEND");
    EXPECT_EQ(m_Site.Admin({{"mode", "grpstart"}}).body, "GROUPS\nEND");
}

// The upload form states what an upload may be: the largest file the
// server's POST limit leaves beside the form's other fields, that limit, and
// the most pixels.
TEST_F(GalleryAdmin, UploadFormStatesTheLargestFileTheSettingsAllow)
{
    m_Site.AddPicture("one", "p", "t", "2");
    m_Site.m_Suite.WriteTemplate("admin/galchange.htm", "F=%MAXFILE%|P=%MAXPOST%|X=%MAXPIXELS%");
    const struct
    {
        int maxPost;
        const char* body;
    } cases[] = {
        {262144, "F=252 KiB|P=262144|X=24"},
        {8 << 20, "F=7.9 MiB|P=8388608|X=24"},
        {(1 << 20) + 4096, "F=1.0 MiB|P=1052672|X=24"},
        {5000, "F=904 bytes|P=5000|X=24"},
        {4096, "F=0 bytes|P=4096|X=24"},
    };
    for (const auto& c : cases)
    {
        m_Site.m_Suite.m_Server.SetMaxPostSize(c.maxPost);
        EXPECT_EQ(m_Site.Admin({{"mode", "start"}}).body, c.body) << c.maxPost;
        EXPECT_EQ(m_Site.Admin({{"mode", "start"}, {"id", "1"}}).body, c.body) << "change form, " << c.maxPost;
    }
}

TEST_F(GalleryAdmin, RefusedRequests)
{
    m_Site.AddPicture("kept", "p", "t");
    const std::string jpeg = gallerytest::JpegBytes(m_Files, 16, 16, {1, 2, 3});
    // What the client sent is refused with a 4xx, never "200 OK".
    const char* const badRequest = "400 Bad Request";
    const char* const unknownId = "404 Not Found";
    const char* const tooLarge = "413 Request Entity Too Large";
    struct Case
    {
        const char* name;
        Fields fields;
        std::string body;
        const char* status;
    } cases[] = {
        {"add without both file and title", {{"mode", "add"}},
         ErrorPage("No picture file", "Please select the file in the submission form"), badRequest},
        {"add without title", {{"mode", "add"}, {"pictfile", jpeg}, {"group", "Generic"}},
         ErrorPage("Missing picture title", "Please type the title in the submission form"), badRequest},
        {"change without id", {{"mode", "change"}, {"title", "x"}},
         ErrorPage("Missing picture ID", "Check if the CGI string contains the \"id\" field"), badRequest},
        {"change of an id no row has", {{"mode", "change"}, {"title", "x"}, {"id", "5"}, {"group", "Generic"}},
         ErrorPage("Missing picture", "No picture has this ID"), unknownId},
        {"change of an id that is no number", {{"mode", "change"}, {"title", "x"}, {"id", "1 OR 1=1"}},
         ErrorPage("Missing picture", "No picture has this ID"), unknownId},
        {"unknown group", {{"mode", "add"}, {"title", "x"}, {"pictfile", jpeg}, {"group", "generic"}},
         ErrorPage("Unknown group", "Please choose the group from the list"), badRequest},
        {"change to an unknown group", {{"mode", "change"}, {"title", "x"}, {"id", "1"}, {"group", "Nope"}},
         ErrorPage("Unknown group", "Please choose the group from the list"), badRequest},
        {"not a JPEG", {{"mode", "add"}, {"title", "x"}, {"pictfile", "GIF89a not a jpeg"}, {"group", "Generic"}},
         ErrorPage("Unable to read the picture", "Please check the file format that must be JPEG"), badRequest},
        {"broken JPEG", {{"mode", "add"}, {"title", "x"}, {"pictfile", jpeg.substr(0, 50)}, {"group", "Generic"}},
         ErrorPage("Unable to read the picture", "Please check the file format that must be JPEG"), badRequest},
        {"short file", {{"mode", "add"}, {"title", "x"}, {"pictfile", "\xFF\xD8"}, {"group", "Generic"}},
         ErrorPage("Unable to read the picture", "Please check the file format that must be JPEG"), badRequest},
        {"huge declared size",
         {{"mode", "add"}, {"title", "x"}, {"pictfile", jpegtest::WithDeclaredSize(jpeg, 65500, 65500)},
          {"group", "Generic"}},
         ErrorPage("Picture too large", "The picture declares 65500 x 65500 pixels; the gallery takes at most 24 "
                                        "million pixels and 12000 pixels a side. Please send a smaller picture"),
         tooLarge},
        {"ten thousand pixels square",
         {{"mode", "add"}, {"title", "x"}, {"pictfile", jpegtest::WithDeclaredSize(jpeg, 10000, 10000)},
          {"group", "Generic"}},
         ErrorPage("Picture too large", "The picture declares 10000 x 10000 pixels; the gallery takes at most 24 "
                                        "million pixels and 12000 pixels a side. Please send a smaller picture"),
         tooLarge},
        {"one row above the pixel bound",
         {{"mode", "add"}, {"title", "x"}, {"pictfile", jpegtest::WithDeclaredSize(jpeg, 6000, 4001)},
          {"group", "Generic"}},
         ErrorPage("Picture too large", "The picture declares 6000 x 4001 pixels; the gallery takes at most 24 "
                                        "million pixels and 12000 pixels a side. Please send a smaller picture"),
         tooLarge},
        {"a side above the bound",
         {{"mode", "change"}, {"id", "1"}, {"title", "x"}, {"pictfile", jpegtest::WithDeclaredSize(jpeg, 12001, 8)},
          {"group", "Generic"}},
         ErrorPage("Picture too large", "The picture declares 12001 x 8 pixels; the gallery takes at most 24 "
                                        "million pixels and 12000 pixels a side. Please send a smaller picture"),
         tooLarge},
        {"group without name", {{"mode", "grpadd"}, {"title", ""}},
         ErrorPage("No group", "the group field is empty or missing"), badRequest},
        {"removes without id", {{"mode", "removes"}}, ErrorPage("No picture ID", "Invalid query request"), badRequest},
        {"removes of no number", {{"mode", "removes"}, {"id", "1 OR 1=1"}},
         ErrorPage("No picture ID", "Invalid query request"), badRequest},
    };
    for (const Case& c : cases)
    {
        Reply reply = m_Site.Admin(c.fields);
        EXPECT_EQ(reply.StatusLine(), std::string("HTTP/1.1 ") + c.status) << c.name << "\n" << reply.raw;
        EXPECT_EQ(reply.body, c.body) << c.name;
    }
    // Nothing was stored or changed by any of them, and no temporary file stays.
    EXPECT_EQ(m_Site.Query("SELECT ID, Title, GroupID FROM Pictures"), (Rows{{"1", "kept", "1"}}));
    EXPECT_EQ(m_Site.Query("SELECT count(*) FROM Groups"), (Rows{{"2"}}));
    EXPECT_EQ(UploadFilesLeft(m_Site), std::vector<std::string>());
    EXPECT_TRUE(m_Site.m_Suite.Logged("ADMIN - Picture not stored: Unable to read the picture"));
    EXPECT_TRUE(m_Site.m_Suite.Logged("ADMIN - Picture not stored: Picture too large"));
    EXPECT_FALSE(m_Site.m_Suite.Logged("successfully added"));
}

TEST_F(GalleryAdmin, PicturesUpToTheBoundsAreTaken)
{
    // A side of exactly the bound, and a declared size of exactly the most
    // pixels (the rows past the data decode as grey).
    const std::string wide = gallerytest::JpegBytes(m_Files, GalleryUpload::MAX_SIDE, 8, {0, 0, 255});
    const std::string small = gallerytest::JpegBytes(m_Files, 16, 16, {0, 0, 255});
    const std::string most = jpegtest::WithDeclaredSize(small, 6000, 4000);
    for (const std::string* upload : {&wide, &most})
    {
        Reply reply = m_Site.Admin({{"mode", "add"}, {"title", "t"}, {"group", "Generic"}, {"pictfile", *upload}});
        EXPECT_EQ(reply.body.substr(0, 4), "T=t|") << reply.raw;
    }
    EXPECT_EQ(m_Site.Query("SELECT count(*) FROM Pictures WHERE length(Thumb1) > 0"), (Rows{{"2"}}));
}

TEST_F(GalleryAdmin, FourHugeUploadsAtOnceAreRefusedWithoutDecoding)
{
    // 16 x 16 pixels of data declaring 10000 x 10000: a decoder would fill
    // 400 MB of pixels for each.
    const std::string huge =
        jpegtest::WithDeclaredSize(gallerytest::JpegBytes(m_Files, 16, 16, {9, 9, 9}, 50), 10000, 10000);
    ASSERT_LT(huge.size(), 1000u);
    const long before = PeakMemoryMiB();
    ASSERT_GT(before, 0);
    Reply replies[4];
    std::vector<Thread> uploads(4);
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(uploads[i].Start([&, i] {
            replies[i] = m_Site.Admin({{"mode", "add"}, {"title", "huge"}, {"group", "Generic"}, {"pictfile", huge}});
        }));
    for (Thread& t : uploads)
        t.Join();
    for (const Reply& reply : replies)
        EXPECT_EQ(reply.body.substr(0, reply.body.find('|')), "ERROR Picture too large") << reply.raw;
    // Loosely: nothing near the size of one decoded picture was ever taken.
    EXPECT_LT(PeakMemoryMiB() - before, 200) << "peak grew from " << before << " MiB";
    EXPECT_EQ(m_Site.Query("SELECT count(*) FROM Pictures"), (Rows{{"0"}}));
}

TEST_F(GalleryAdmin, AnUploadWithoutAFreeDecoderGetsTheBusyPage)
{
    const std::string upload = gallerytest::JpegBytes(m_Files, 32, 24, {0, 255, 0});
    const Fields add = {{"mode", "add"}, {"title", "t"}, {"group", "Generic"}, {"pictfile", upload}};
    {
        DecodersTaken taken;
        ASSERT_EQ(taken.m_Taken, GalleryUpload::DECODERS);
        EXPECT_EQ(m_Site.Admin(add).body,
                  ErrorPage("Gallery busy",
                            "Other pictures are being stored just now. Please send this one again in a moment"));
        EXPECT_EQ(m_Site.Query("SELECT count(*) FROM Pictures"), (Rows{{"0"}}));
        EXPECT_EQ(UploadFilesLeft(m_Site), std::vector<std::string>());
        // A change without a file decodes nothing and needs no turn.
        m_Site.AddPicture("old", "p", "t");
        EXPECT_EQ(m_Site.Admin({{"mode", "change"}, {"id", "1"}, {"title", "new"}, {"group", "Generic"}})
                      .body.substr(0, 5),
                  "LIST\n");
    }
    // With the turns back, the same upload goes through, and gives its turn back.
    EXPECT_EQ(m_Site.Admin(add).body, "T=t|D=|G=Generic|K=|2,2,2");
    EXPECT_EQ(g_UploadDecoders.m_Turns.Free(), GalleryUpload::DECODERS);
}

TEST_F(GalleryAdmin, ChangesComeOnlyByPost)
{
    m_Site.AddPicture("kept", "p", "t");
    const std::string jpeg = gallerytest::JpegBytes(m_Files, 16, 16, {1, 2, 3});
    const Fields changes[] = {
        {{"mode", "add"}, {"title", "x"}, {"group", "Generic"}, {"pictfile", jpeg}},
        {{"mode", "change"}, {"id", "1"}, {"title", "x"}, {"group", "Molecules"}},
        {{"mode", "grpadd"}, {"title", "new group"}},
        {{"mode", "grpremove"}, {"ck1", "1"}},
        {{"mode", "removem"}, {"ck1", "1"}},
        {{"mode", "removes"}, {"id", "1"}},
        // What <img src=".../admin/gallery.ebd?mode=removes&id=1"> sends,
        // with a no-referrer policy: neither Origin nor Referer.
        {{"mode", "RemoveS"}, {"id", "1"}},
    };
    for (const Fields& fields : changes)
    {
        Reply reply = m_Site.AdminGet(fields, {"127.0.0.1:8080", "", ""});
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 405 Method Not Allowed") << fields[0].second << "\n" << reply.raw;
        EXPECT_TRUE(reply.HasHeaderLine("Allow: POST")) << fields[0].second << "\n" << reply.raw;
    }
    EXPECT_EQ(m_Site.Query("SELECT ID, Title, GroupID FROM Pictures"), (Rows{{"1", "kept", "1"}}));
    EXPECT_EQ(m_Site.Query("SELECT count(*) FROM Groups"), (Rows{{"2"}}));
    EXPECT_TRUE(m_Site.m_Suite.Logged("405 Method Not Allowed (Gallery changes are only posted)"));

    // The pages that change nothing come by GET, links as they are.
    const Fields pages[] = {
        {}, {{"mode", "start"}}, {{"mode", "update"}, {"id", "1"}}, {{"mode", "edit"}}, {{"mode", "grpstart"}},
    };
    for (const Fields& fields : pages)
        EXPECT_TRUE(m_Site.AdminGet(fields).IsOk()) << (fields.empty() ? "no mode" : fields[0].second);
}

TEST_F(GalleryAdmin, UploadIsStretchedToThePictureSizeWithAThumbnail)
{
    // Left half red, right half blue, so a stretch that kept the wrong side would show.
    jpegtest::Raster raster = jpegtest::Solid(1024, 1024, 3, {255, 0, 0});
    for (int y = 0; y < 1024; y++)
        for (int x = 512; x < 1024; x++)
        {
            raster.At(x, y)[0] = 0;
            raster.At(x, y)[2] = 255;
        }
    jpegtest::Write(m_Files / "upload.jpg", raster, 90);
    const std::string upload = TempDir::ReadFile(m_Files / "upload.jpg");

    Reply reply = m_Site.Admin({{"mode", "add"},
                                {"title", "Sun \"set\" <1>"},
                                {"description", "d&d"},
                                {"keywords", "k"},
                                {"group", "Molecules"},
                                {"pictfile", upload}});
    EXPECT_TRUE(reply.IsOk()) << reply.raw;
    EXPECT_EQ(reply.body, "T=Sun &quot;set&quot; &lt;1&gt;|D=d&amp;d|G=Molecules|K=k|1,1,1");
    EXPECT_EQ(m_Site.Query("SELECT ID, Title, Description, Keywords, GroupID FROM Pictures"),
              (Rows{{"1", "Sun \"set\" <1>", "d&d", "k", "2"}}));

    const std::string picture = m_Site.Blob("Picture", "1");
    const std::string thumb = m_Site.Blob("Thumb1", "1");
    jpegtest::Raster stored = jpegtest::Read(picture);
    jpegtest::Raster small = jpegtest::Read(thumb);
    EXPECT_EQ(stored.width, 800);
    EXPECT_EQ(stored.height, 600);
    EXPECT_EQ(small.width, 128);
    EXPECT_EQ(small.height, 96);
    EXPECT_EQ(jpegtest::LumaTable(picture), jpegtest::LumaTableOfQuality(90));
    EXPECT_EQ(jpegtest::LumaTable(thumb), jpegtest::LumaTableOfQuality(90));
    for (const jpegtest::Raster* r : {&stored, &small})
    {
        EXPECT_NEAR(Channel(*r, 2, 2, 0), 255, 8);
        EXPECT_NEAR(Channel(*r, 2, 2, 2), 0, 8);
        EXPECT_NEAR(Channel(*r, r->width - 3, r->height - 3, 0), 0, 8);
        EXPECT_NEAR(Channel(*r, r->width - 3, r->height - 3, 2), 255, 8);
    }
    EXPECT_TRUE(m_Site.m_Suite.Logged("ADMIN - Picture successfully added to the gallery"));
    EXPECT_EQ(UploadFilesLeft(m_Site), std::vector<std::string>());

    // The public side serves exactly what was stored.
    EXPECT_EQ(m_Site.Public({{"id", "1"}}).body, picture);
    EXPECT_EQ(m_Site.Public({{"id", "1"}, {"what", "Thumb1"}}).body, thumb);
}

TEST_F(GalleryAdmin, UploadOfThePictureSizeIsKeptByteForByte)
{
    const std::string upload = gallerytest::JpegBytes(m_Files, 800, 600, {10, 200, 30}, 70);
    Reply reply = m_Site.Admin(
        {{"mode", "add"}, {"title", ""}, {"group", "Generic"}, {"pictfile", upload}});
    EXPECT_EQ(reply.body, "T=|D=|G=Generic|K=|1,1,1");
    EXPECT_EQ(m_Site.Blob("Picture", "1"), upload);
    jpegtest::Raster small = jpegtest::Read(m_Site.Blob("Thumb1", "1"));
    EXPECT_EQ(small.width, 128);
    EXPECT_EQ(small.height, 96);
    EXPECT_EQ(m_Site.Query("SELECT quote(Title) FROM Pictures"), (Rows{{"''"}}));
}

TEST_F(GalleryAdmin, ChangeKeepsEscapedTextsVerbatim)
{
    const std::string upload = gallerytest::JpegBytes(m_Files, 40, 30, {0, 0, 255});
    const std::string title = "a \"b\" <c> & 'd' %TITLE%";
    ASSERT_TRUE(m_Site.Admin({{"mode", "add"}, {"title", title}, {"group", "Generic"}, {"pictfile", upload}}).IsOk());
    const std::string oldPicture = m_Site.Blob("Picture", "1");

    // The form shows the texts escaped; a browser posts them back decoded.
    Reply form = m_Site.Admin({{"id", "1"}});
    EXPECT_NE(form.body.find("T=a &quot;b&quot; &lt;c&gt; &amp; &#39;d&#39; &#37;TITLE&#37;|"), std::string::npos)
        << form.body;
    Reply changed = m_Site.Admin(
        {{"mode", "change"}, {"id", "1"}, {"title", title}, {"description", "new"}, {"group", "Molecules"}});
    EXPECT_EQ(changed.body.substr(0, 5), "LIST\n") << changed.raw;
    EXPECT_EQ(m_Site.Query("SELECT Title, Description, GroupID FROM Pictures"), (Rows{{title, "new", "2"}}));
    EXPECT_EQ(m_Site.Blob("Picture", "1"), oldPicture);

    // With a file the picture and thumbnail change too.
    const std::string other = gallerytest::JpegBytes(m_Files, 64, 64, {255, 255, 0});
    ASSERT_TRUE(m_Site.Admin({{"mode", "change"}, {"id", "1"}, {"title", "t"}, {"group", "Generic"},
                              {"pictfile", other}}).IsOk());
    jpegtest::Raster stored = jpegtest::Read(m_Site.Blob("Picture", "1"));
    EXPECT_EQ(stored.width, 800);
    EXPECT_NEAR(Channel(stored, 400, 300, 0), 255, 8);
    EXPECT_NEAR(Channel(stored, 400, 300, 2), 0, 8);
}

TEST_F(GalleryAdmin, GroupsAndRemovals)
{
    for (int i = 1; i <= 9; i++)
        m_Site.AddPicture(("p" + std::to_string(i)).c_str(), "p", "t");

    Reply added = m_Site.Admin({{"mode", "grpadd"}, {"title", "'); DROP TABLE Groups;--"}});
    EXPECT_EQ(added.body.substr(0, 7), "GROUPS\n") << added.raw;
    EXPECT_EQ(m_Site.Query("SELECT ID, \"Group\" FROM Groups"),
              (Rows{{"1", "Generic"}, {"2", "Molecules"}, {"3", "'); DROP TABLE Groups;--"}}));
    EXPECT_TRUE(m_Site.m_Suite.Logged("ADMIN - Picture group \"'); DROP TABLE Groups;--\" successfully added"));

    Reply groups = m_Site.Admin({{"mode", "grpremove"}, {"ck2", "1"}, {"ck3", "0"}, {"ckx", "1"}});
    EXPECT_EQ(m_Site.Query("SELECT ID FROM Groups"), (Rows{{"1"}, {"3"}}));
    EXPECT_TRUE(m_Site.m_Suite.Logged("ADMIN - Picture group 2 removed"));

    Reply many = m_Site.Admin({{"mode", "removem"}, {"ck3", "1"}, {"ck7", "0"}, {"CK9", "1"}, {"ck4", "1 "},
                               {"ck5 OR 1=1", "1"}});
    EXPECT_EQ(many.body.substr(0, 5), "LIST\n") << many.raw;
    EXPECT_EQ(m_Site.Query("SELECT ID FROM Pictures"), (Rows{{"1"}, {"2"}, {"4"}, {"5"}, {"6"}, {"7"}, {"8"}}));
    EXPECT_TRUE(m_Site.m_Suite.Logged("ADMIN - Picture 3 removed"));
    EXPECT_TRUE(m_Site.m_Suite.Logged("ADMIN - Picture 9 removed"));

    Reply one = m_Site.Admin({{"mode", "removes"}, {"id", "4"}});
    EXPECT_EQ(one.body.substr(0, 6), "M=add|") << one.raw;
    EXPECT_EQ(m_Site.Query("SELECT count(*) FROM Pictures WHERE ID = 4"), (Rows{{"0"}}));
    EXPECT_TRUE(m_Site.m_Suite.Logged("ADMIN - Picture 4 removed"));
}

TEST_F(GalleryAdmin, CrossSiteChangesAreRefused)
{
    struct Case
    {
        const char* name;
        Headers headers;
        bool refused;
    } cases[] = {
        {"no origin or referer (curl)", {"127.0.0.1:8080", "", ""}, false},
        {"same origin", {"127.0.0.1:8080", "http://127.0.0.1:8080", "http://127.0.0.1:8080/admin/gallery.ebd"}, false},
        {"default port named both ways", {"Example.org", "http://example.org:80", ""}, false},
        {"other host", {"127.0.0.1:8080", "http://evil.example", ""}, true},
        {"other port", {"127.0.0.1:8080", "http://127.0.0.1:9090", ""}, true},
        {"opaque origin", {"127.0.0.1:8080", "null", ""}, true},
        {"referer of another site", {"127.0.0.1:8080", "", "http://evil.example/page?x=http://127.0.0.1:8080/"}, true},
        {"host hidden in user info", {"127.0.0.1:8080", "", "http://127.0.0.1:8080@evil.example/"}, true},
        {"no host header", {"", "http://127.0.0.1:8080", ""}, true},
    };
    for (const Case& c : cases)
    {
        const std::string id = m_Site.AddPicture("target", "p", "t");
        Reply reply = m_Site.Admin({{"mode", "removes"}, {"id", id}}, c.headers);
        const std::string left = m_Site.Query(("SELECT count(*) FROM Pictures WHERE ID = " + id).c_str())[0][0];
        if (c.refused)
        {
            EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 403 Forbidden") << c.name << "\n" << reply.raw;
            EXPECT_EQ(left, "1") << c.name;
        }
        else
        {
            EXPECT_TRUE(reply.IsOk()) << c.name << "\n" << reply.raw;
            EXPECT_EQ(left, "0") << c.name;
        }
    }
    // Pages that change nothing are shown whatever the origin.
    Headers foreign{"127.0.0.1:8080", "http://evil.example", ""};
    EXPECT_TRUE(m_Site.Admin({{"mode", "edit"}}, foreign).IsOk());
    EXPECT_EQ(m_Site.Admin({{"mode", "grpadd"}, {"title", "x"}}, foreign).StatusLine(), "HTTP/1.1 403 Forbidden");
}

TEST_F(GalleryAdmin, TwoUploadsAtOnceLandInTheirOwnRows)
{
    const std::string red = gallerytest::JpegBytes(m_Files, 1024, 768, {255, 0, 0});
    const std::string blue = gallerytest::JpegBytes(m_Files, 640, 480, {0, 0, 255});
    const int ROUNDS = 3;
    Reply replies[2][ROUNDS];
    auto upload = [&](int which) {
        for (int round = 0; round < ROUNDS; round++)
            replies[which][round] = m_Site.Admin({{"mode", "add"},
                                                  {"title", which == 0 ? "red" : "blue"},
                                                  {"group", "Generic"},
                                                  {"pictfile", which == 0 ? red : blue}});
    };
    Thread first, second;
    ASSERT_TRUE(first.Start([&] { upload(0); }));
    ASSERT_TRUE(second.Start([&] { upload(1); }));
    first.Join();
    second.Join();

    Rows rows = m_Site.Query("SELECT ID, Title FROM Pictures ORDER BY ID");
    ASSERT_EQ(rows.size(), static_cast<size_t>(2 * ROUNDS));
    for (const auto& row : rows)
    {
        jpegtest::Raster picture = jpegtest::Read(m_Site.Blob("Picture", row[0]));
        jpegtest::Raster thumb = jpegtest::Read(m_Site.Blob("Thumb1", row[0]));
        const int channel = row[1] == "red" ? 0 : 2;
        EXPECT_NEAR(Channel(picture, 10, 10, channel), 255, 8) << row[0] << " " << row[1];
        EXPECT_NEAR(Channel(thumb, 10, 10, channel), 255, 8) << row[0] << " " << row[1];
    }
    // Each reply names the row its own picture went into.
    for (int which = 0; which < 2; which++)
        for (int round = 0; round < ROUNDS; round++)
        {
            const std::string& body = replies[which][round].body;
            std::string id = body.substr(body.rfind(',') + 1);
            EXPECT_EQ(m_Site.Query(("SELECT Title FROM Pictures WHERE ID = " + id).c_str()),
                      (Rows{{which == 0 ? "red" : "blue"}}))
                << body;
        }
}

TEST_F(GalleryAdmin, FailuresPartWayLeaveNothingStored)
{
    const std::string upload = gallerytest::JpegBytes(m_Files, 64, 48, {0, 255, 0});
    const Fields add = {{"mode", "add"}, {"title", "t"}, {"group", "Generic"}, {"pictfile", upload}};
    struct Case
    {
        const char* name;
        int thumbWidth;
        const char* sql;   // run on the database first
        std::string body;
    } cases[] = {
        {"thumbnail size refused", 0, nullptr,
         ErrorPage("Unknown problem resizing the image", "Please try again")},
        {"thumbnail write refused by the database", 128,
         "CREATE TRIGGER Refuse BEFORE UPDATE OF Thumb1 ON Pictures BEGIN SELECT RAISE(ABORT, 'disk full'); END",
         ErrorPage("Software failure", "Unable to store the picture in the database")},
    };
    for (const Case& c : cases)
    {
        m_Site.m_Suite.m_Config.m_nThumbWidth = c.thumbWidth;
        if (c.sql)
        {
            GalleryLock lock(g_GalleryMutex);
            g_GalleryDb.Exec(c.sql);
        }
        Reply reply = m_Site.Admin(add);
        EXPECT_EQ(reply.body, c.body) << c.name;
        EXPECT_EQ(m_Site.Query("SELECT count(*) FROM Pictures"), (Rows{{"0"}})) << c.name;
        EXPECT_EQ(UploadFilesLeft(m_Site), std::vector<std::string>()) << c.name;
    }
    EXPECT_FALSE(m_Site.m_Suite.Logged("successfully added"));
    EXPECT_TRUE(m_Site.m_Suite.Logged("ADMIN - Picture not stored: Software failure"));

    // The connection is usable afterwards: no transaction was left open.
    {
        GalleryLock lock(g_GalleryMutex);
        g_GalleryDb.Exec("DROP TRIGGER Refuse");
    }
    EXPECT_EQ(m_Site.Admin(add).body, "T=t|D=|G=Generic|K=|1,1,1");
}

// Every write to the gallery database meets a full disk: SQLite rolls the
// transaction back by itself, so the handler's own rollback fails in turn
// while the first error is on its way to the page. The page still says what
// the first error was, in the library's words; nothing is half stored, and
// the database takes uploads again once there is room.
TEST_F(GalleryAdmin, FullDiskAnswersWithTheDatabasesOwnMessage)
{
    const std::string upload = gallerytest::JpegBytes(m_Files, 40, 30, {0, 0, 255});
    ASSERT_TRUE(m_Site.Admin({{"mode", "add"}, {"title", "kept"}, {"group", "Generic"}, {"pictfile", upload}}).IsOk());
    const Rows before = m_Site.Query("SELECT ID, Title, length(Picture) FROM Pictures");
    const std::string other = gallerytest::JpegBytes(m_Files, 40, 30, {255, 0, 0});
    const struct
    {
        const char* name;
        Fields fields;
    } cases[] = {
        {"add", {{"mode", "add"}, {"title", "new"}, {"group", "Generic"}, {"pictfile", other}}},
        {"change with a picture", {{"mode", "change"}, {"id", "1"}, {"title", "changed"}, {"group", "Molecules"},
                                   {"pictfile", other}}},
    };
    {
        FullDisk disk;
        // The connection goes through the full disk's file system until it is closed.
        g_GalleryDb.Open(g_GalleryDbPath.Str());
        disk.Fill();
        for (const auto& c : cases)
        {
            Reply reply = m_Site.Admin(c.fields);
            EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 500 Internal Server Error") << c.name << "\n" << reply.raw;
            EXPECT_EQ(reply.body, ErrorPage("SQLite database engine", "database or disk is full")) << c.name;
        }
        EXPECT_GT(disk.Refused(), 0);
        GalleryLock lock(g_GalleryMutex);
        g_GalleryDb.Close();
    }
    g_GalleryDb.Open(g_GalleryDbPath.Str());
    EXPECT_EQ(m_Site.Query("PRAGMA integrity_check"), (Rows{{"ok"}}));
    EXPECT_EQ(m_Site.Query("SELECT ID, Title, length(Picture) FROM Pictures"), before);
    EXPECT_TRUE(m_Site.Admin({{"mode", "add"}, {"title", "later"}, {"group", "Generic"}, {"pictfile", other}}).IsOk());
    EXPECT_EQ(m_Site.Query("SELECT Title FROM Pictures ORDER BY ID"), (Rows{{"kept"}, {"later"}}));
}
