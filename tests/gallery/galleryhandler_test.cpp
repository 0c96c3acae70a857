// The focus of this file is "/gallery.ebd": every mode over a real gallery
// database and token-only templates, answered over a loopback connection,
// also to several threads at once.
#include "GalleryTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using gallerytest::Fields;
using gallerytest::Reply;

namespace
{
// Each test gets a new fixture object and so its own Site. The expected ids rely on numbering that
// starts at 1 each time.
class GalleryPublic : public ::testing::Test
{
protected:
    gallerytest::Site m_Site;
};
}   // namespace

TEST_F(GalleryPublic, PicturesAndThumbnailsByMode)
{
    // The picture holds a zero byte, so the string below is built with an explicit length. That
    // length is sizeof minus the closing zero, here 21; built from the pointer alone, the string
    // would stop at the zero after 12 bytes.
    static const char pictureBytes[] = "\xFF\xD8\xFF picture \x00\x27\x01 bytes";
    const std::string picture(pictureBytes, sizeof(pictureBytes) - 1);
    const std::string thumb("\xFF\xD8\xFF thumb");
    ASSERT_EQ(m_Site.AddPicture("one", picture, thumb), "1");
    ASSERT_EQ(m_Site.AddPicture("no picture", "", ""), "2");

    struct Case
    {
        const char* name;
        // The fields go out in the order listed, which the repeated id relies on: id 7 has no row,
        // so the picture can only come back if the later id 1 is used.
        Fields fields;
        std::string body;   // empty: 404 expected
    } cases[] = {
        {"id alone", {{"id", "1"}}, picture},
        {"mode in capitals with thumb1", {{"mode", "ID"}, {"what", "thumb1"}, {"id", "1"}}, thumb},
        {"THUMB2 is never written", {{"what", "THUMB2"}, {"id", "1"}}, ""},
        {"seven characters choose the picture", {{"what", "thumb1x"}, {"id", "1"}}, picture},
        {"sixth character neither 1 nor 2", {{"what", "thumb3"}, {"id", "1"}}, picture},
        {"last id wins", {{"id", "7"}, {"id", "1"}}, picture},
        {"row without picture", {{"id", "2"}}, ""},
        {"unknown id", {{"id", "3"}}, ""},
        {"empty id", {{"id", ""}}, ""},
        {"no id", {{"mode", "id"}}, ""},
        {"id that is no number", {{"id", "1 OR 1=1"}}, ""},
        {"negative id", {{"id", "-1"}}, ""},
        // Rowid 0 means the row inserted last to the blob reader: never here.
        {"id 0", {{"id", "0"}}, ""},
        {"id beyond 64 bits", {{"id", "99999999999999999999"}}, ""},
        {"leading zeros", {{"id", "001"}}, picture},
        {"unknown mode", {{"mode", "list"}, {"id", "1"}}, ""},
    };
    for (const Case& c : cases)
    {
        Reply reply = m_Site.Public(c.fields);
        if (c.body.empty())
        {
            EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 404 Not Found") << c.name << "\n" << reply.raw;
            continue;
        }
        EXPECT_TRUE(reply.IsOk()) << c.name << "\n" << reply.raw;
        EXPECT_TRUE(reply.HasHeaderLine("Content-type: image/jpeg")) << c.name << "\n" << reply.header;
        EXPECT_TRUE(reply.HasHeaderLine("Content-length: " + std::to_string(c.body.size()))) << c.name;
        EXPECT_EQ(reply.body, c.body) << c.name;
    }
    EXPECT_TRUE(m_Site.m_Suite.Logged("GALLERY - Get Thumb1 ID 1"));
    EXPECT_TRUE(m_Site.m_Suite.Logged("GALLERY - Get Picture ID 1"));
}

TEST_F(GalleryPublic, FramePageLinksItsNeighbours)
{
    m_Site.AddPicture("first", "p", "t");
    m_Site.AddPicture("Say \"cheese\" <now>", "p", "t");
    m_Site.AddPicture("third & last", "p", "t");
    m_Site.m_Suite.m_Config.m_nPictureWidth = 640;
    m_Site.m_Suite.m_Config.m_nPictureHeight = 480;

    const std::string next3 = "<a href=\"gallery.ebd?mode=idg&id=3\">Next <img border=\"0\" align=\"absmiddle\" "
                              "width=\"80\" height=\"60\" src=\"../gallery.ebd?mode=ID&what=thumb1&id=3\" "
                              "alt=\"third &amp; last\"></a>";
    const std::string prev1 = "<a href=\"gallery.ebd?mode=idg&id=1\"><img border=\"0\" align=\"absmiddle\" "
                              "width=\"80\" height=\"60\" src=\"../gallery.ebd?mode=ID&what=thumb1&id=1\" "
                              "alt=\"first\"> Previous</a>";
    // Picture 2 has a neighbour on both sides, 1 has only a next and 3 only a previous. The token
    // without a neighbour stays in the page with nothing after its equals sign.
    struct Case
    {
        const char* id;
        std::string page;
    } cases[] = {
        {"2", "T=Say &quot;cheese&quot; &lt;now&gt;|T=Say &quot;cheese&quot; &lt;now&gt;|D=about it|H=480|I=2|"
              "TW=640|W=640|N=" + next3 + "|P=" + prev1},
        {"1", "T=first|T=first|D=about it|H=480|I=1|TW=640|W=640|N=<a href=\"gallery.ebd?mode=idg&id=2\">Next <img "
              "border=\"0\" align=\"absmiddle\" width=\"80\" height=\"60\" "
              "src=\"../gallery.ebd?mode=ID&what=thumb1&id=2\" alt=\"Say &quot;cheese&quot; &lt;now&gt;\"></a>|P="},
        {"3", "T=third &amp; last|T=third &amp; last|D=about it|H=480|I=3|TW=640|W=640|N=|P=<a "
              "href=\"gallery.ebd?mode=idg&id=2\"><img border=\"0\" align=\"absmiddle\" width=\"80\" height=\"60\" "
              "src=\"../gallery.ebd?mode=ID&what=thumb1&id=2\" alt=\"Say &quot;cheese&quot; &lt;now&gt;\"> "
              "Previous</a>"},
    };
    for (const Case& c : cases)
    {
        Reply reply = m_Site.Public({{"mode", "IdG"}, {"id", c.id}});
        EXPECT_TRUE(reply.IsOk()) << c.id << "\n" << reply.raw;
        EXPECT_TRUE(reply.HasHeaderLine("Content-type: text/html")) << c.id;
        EXPECT_EQ(reply.body, c.page) << c.id;
    }
    // None of these finds a row: 4 is one past the last id, and the others are empty, not a plain
    // number or zero. Each has to answer 404 rather than a page with empty tokens.
    for (const char* missing : {"4", "", "2'--", "0"})
        EXPECT_EQ(m_Site.Public({{"mode", "idg"}, {"id", missing}}).StatusLine(), "HTTP/1.1 404 Not Found")
            << missing;
    EXPECT_TRUE(m_Site.m_Suite.Logged("GALLERY - Get picture frame ID 2"));
}

TEST_F(GalleryPublic, PlainIndexRanges)
{
    Reply empty = m_Site.Public({{"mode", "index"}});
    EXPECT_TRUE(empty.IsOk()) << empty.raw;
    EXPECT_TRUE(empty.HasHeaderLine("Content-type: text/plain")) << empty.header;
    EXPECT_EQ(empty.header.find("Content-length"), std::string::npos) << empty.header;
    EXPECT_EQ(empty.body, "");

    // Title 2 carries quotes and markup because the plain index must pass them on unescaped. The
    // c_str() of the temporary is valid only until this statement ends, so the pointer can't be
    // kept for later.
    for (int i = 1; i <= 15; i++)
        m_Site.AddPicture(i == 2 ? "a \"quoted\" <title>" : ("p" + std::to_string(i)).c_str(), "x", "y");
    // Builds the expected lines for a range of ids, both ends included. For example lines(1, 1) is
    // 1; "p1" and a newline, and a range whose end lies below its start gives an empty text.
    auto lines = [](int from, int to) {
        std::string text;
        for (int i = from; i <= to; i++)
            text += std::to_string(i) + "; \"" + (i == 2 ? std::string("a \"quoted\" <title>") : "p" + std::to_string(i)) +
                    "\"\n";
        return text;
    };
    // A length of 2 or more covers the ids from start up to but not including start plus length: 5
    // and 10 give 5 to 14. Start 0 with length 3 covers 0, 1 and 2, of which only 1 and 2 exist. A
    // start that is no number behaves like 0, so length 2 leaves id 1 alone.
    struct Case
    {
        const char* name;
        Fields fields;
        std::string body;
    } cases[] = {
        {"everything", {{"mode", "INDEX"}}, lines(1, 15)},
        {"start 5 length 10", {{"mode", "index"}, {"start", "5"}, {"len", "10"}}, lines(5, 14)},
        {"length 1 means all", {{"mode", "index"}, {"start", "14"}, {"len", "1"}}, lines(14, 15)},
        {"length 0 means all", {{"mode", "index"}, {"start", "13"}, {"len", "0"}}, lines(13, 15)},
        {"start 0", {{"mode", "index"}, {"start", "0"}, {"len", "3"}}, lines(1, 2)},
        {"start not a number", {{"mode", "index"}, {"start", "x"}, {"len", "2"}}, lines(1, 1)},
        {"start plus length beyond 32 bits", {{"mode", "index"}, {"start", "2147483647"}, {"len", "2147483647"}}, ""},
        {"large length does not wrap", {{"mode", "index"}, {"start", "3"}, {"len", "2147483647"}}, lines(3, 15)},
        {"hostile start stays a number", {{"mode", "index"}, {"start", "1; DROP TABLE Pictures"}}, lines(1, 15)},
    };
    for (const Case& c : cases)
    {
        Reply reply = m_Site.Public(c.fields);
        EXPECT_TRUE(reply.IsOk()) << c.name << "\n" << reply.raw;
        EXPECT_EQ(reply.body, c.body) << c.name;
    }
}

TEST_F(GalleryPublic, ThumbnailPageRows)
{
    m_Site.m_Suite.m_Config.m_nGalleryColumns = 5;
    Reply none = m_Site.Public({{"mode", "indexg"}});
    EXPECT_EQ(none.body, "<table>\n</table>");

    for (int i = 1; i <= 7; i++)
        m_Site.AddPicture(("t" + std::to_string(i)).c_str(), "x", "y");
    Reply reply = m_Site.Public({{"mode", "indexg"}});
    EXPECT_TRUE(reply.IsOk()) << reply.raw;
    std::string cells;
    for (int i = 1; i <= 7; i++)
    {
        std::string id = std::to_string(i);
        // With five columns, seven pictures make a full row and a row of two. Rows open at
        // pictures 1 and 6 and close after 5 and after 7, the last one; the short row gets no
        // filler cells.
        if (i == 1 || i == 6)
            cells += "<tr>\n";
        cells += "<td><a href=\"gallery.ebd?mode=IDG&id=" + id +
                 "\"><img border=\"0\" src=\"gallery.ebd?mode=ID&what=thumb1&id=" + id + "\"alt=\"t" + id +
                 "\" width=\"128\" height=\"96\"></a></td>\n";
        if (i == 5 || i == 7)
            cells += "</tr>\n";
    }
    EXPECT_EQ(reply.body, "<table>\n" + cells + "</table>");
    // The request named neither start nor len, so this line shows the defaults: from 1, with -1
    // standing for all pictures.
    EXPECT_TRUE(m_Site.m_Suite.Logged("GALLERY - Get picture index page from 1 (-1 images)"));
}

TEST_F(GalleryPublic, MissingTemplatesAndDatabaseErrors)
{
    m_Site.AddPicture("one", "x", "y");
    // The row for id 1 exists, so only the missing template can fail the request. Removing the
    // file once the site is set up also shows that the template is looked for at request time.
    std::filesystem::remove(m_Site.m_Suite.Home() + "/image.htm");
    Reply frame = m_Site.Public({{"mode", "idg"}, {"id", "1"}});
    EXPECT_EQ(frame.StatusLine(), "HTTP/1.1 500 Internal Server Error") << frame.raw;
    EXPECT_EQ(frame.body, "PUBLIC-ERROR Html output template not found|" + m_Site.m_Suite.Home() + "/image.htm");

    {
        // The block releases the mutex before the requests below are sent; a handler waiting for
        // the same mutex would otherwise never answer.
        GalleryLock lock(g_GalleryMutex);
        g_GalleryDb.Exec("DROP TABLE Pictures");
    }
    for (const char* mode : {"id", "index", "indexg"})
    {
        Reply reply = m_Site.Public({{"mode", mode}, {"id", "1"}});
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 500 Internal Server Error") << mode << "\n" << reply.raw;
        EXPECT_EQ(reply.body, "ERROR SQLite database engine|no such table: Pictures|javascript:history.back();")
            << mode;
    }
}

TEST_F(GalleryPublic, ThreadsAtOnceEachGetTheirOwnWholeAnswer)
{
    // Every mode shares the one connection and its kept statements; each
    // thread asks with its own values and must get exactly its own answer.
    for (int i = 1; i <= 9; i++)
        m_Site.AddPicture(("picture " + std::to_string(i)).c_str(), "picture bytes " + std::to_string(i),
                          "thumb bytes " + std::to_string(i));
    std::vector<Fields> requests;
    for (int i = 1; i <= 9; i++)
    {
        const std::string id = std::to_string(i);
        requests.push_back({{"id", id}});
        requests.push_back({{"mode", "id"}, {"what", "thumb1"}, {"id", id}});
        requests.push_back({{"mode", "idg"}, {"id", id}});
        // Start i with length 10 - i ends at id 9 every time: start 4 has length 6 and covers 4 to
        // 9. Start 9 gets length 1, which means all and again ends at 9.
        requests.push_back({{"mode", "index"}, {"start", id}, {"len", std::to_string(10 - i)}});
        requests.push_back({{"mode", "indexg"}, {"start", id}});
    }
    std::vector<std::string> expected;
    for (const Fields& fields : requests)
    {
        expected.push_back(m_Site.Public(fields).body);
        ASSERT_FALSE(expected.back().empty());
    }

    const int threads = 6;
    std::vector<std::thread> workers;
    std::atomic<int> wrong{0};
    // The thread number is captured by value because t changes while the workers start; everything
    // else is shared by reference.
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            for (size_t k = 0; k < requests.size(); k++)
            {
                // There are 45 requests. Since 7 and 45 share no factor, each thread asks every
                // request exactly once, and the 11 gives each thread its own start: thread 0
                // begins 0, 7, 14 and thread 1 begins 11, 18, 25.
                const size_t r = (k * 7 + static_cast<size_t>(t) * 11) % requests.size();
                if (m_Site.Public(requests[r]).body != expected[r])
                    wrong++;
            }
        });
    // The joins must come before the count is read and before the vectors the workers refer to go
    // out of scope.
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(wrong.load(), 0);
}
