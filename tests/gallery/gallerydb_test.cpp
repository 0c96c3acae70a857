// The focus of this file is the gallery database: the schema a new file gets,
// opening existing and broken files, the lookups, and the exact markup of the
// row callbacks (escaped values included).
#include "CLogFile.h"
#include "GalleryDb.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Joins the contents of each .log file in the directory into one text, so a test need not know the
// name the log gives its file. The directory order is unspecified, so only searches within the
// text are dependable, and the log must be flushed first.
std::string LogText(const TempDir& dir)
{
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (entry.path().extension() == ".log")
            text += TempDir::ReadFile(entry.path().string());
    return text;
}

// Appends one inner vector per row and ignores the column names, so an empty result leaves the
// outer vector empty. A NULL becomes "(null)", which keeps it apart from an empty string;
// returning 0 lets the query go on.
int CollectRows(void* user, int columns, char** values, char**)
{
    auto* rows = static_cast<std::vector<std::vector<std::string>>*>(user);
    rows->emplace_back();
    for (int c = 0; c < columns; c++)
        rows->back().push_back(values[c] ? values[c] : "(null)");
    return 0;
}

// Runs the SQL with CollectRows as the row callback and returns what it gathered. Both callback
// fields have to be set before Exec, which delivers the rows while it runs. Values arrive as text,
// so a count of two is compared with "2".
std::vector<std::vector<std::string>> Query(CDatabase& db, const char* sql)
{
    std::vector<std::vector<std::string>> rows;
    db.m_pCallback = CollectRows;
    db.m_pCallbackUser = &rows;
    db.Exec(sql);
    return rows;
}

// A database directory and a log, opened as the service opens them.
class GalleryDbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Log.m_Prefix = "znrx";
        m_Log.m_Extension = ".log";
        m_Log.m_Directory = m_LogDir.Path().string().c_str();
        m_Log.Open();
    }
    // g_GalleryDb is a global that outlives the fixture, so it is closed here to give the next
    // test a fresh start. TearDown runs before the members are destroyed, so the database closes
    // while m_DbDir still exists.
    void TearDown() override { g_GalleryDb.Close(); }

    bool OpenDb(CStr& failure) { return OpenGalleryDatabase(m_DbDir.Path().string().c_str(), &m_Log, failure); }

    // Members are destroyed in reverse order, so m_Log goes before the directory it writes to.
    // Keep both directories declared above it.
    TempDir m_DbDir;
    TempDir m_LogDir;
    CLogFile m_Log;
};
}   // namespace

TEST_F(GalleryDbTest, NewFileGetsTheSchemaAndTwoGroupsOnce)
{
    CStr failure;
    ASSERT_TRUE(OpenDb(failure)) << failure.Str();
    EXPECT_EQ(std::string(g_GalleryDbPath.Str()), m_DbDir / "gallery.db");
    EXPECT_TRUE(std::filesystem::exists(m_DbDir / "gallery.db"));

    // The library keeps each CREATE text as written, without its semicolon.
    EXPECT_EQ(Query(g_GalleryDb, "SELECT type, name, sql FROM sqlite_master WHERE name <> 'sqlite_sequence' "
                                 "ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{
                  {"table", "Pictures",
                   "CREATE TABLE Pictures (  ID           integer PRIMARY KEY AUTOINCREMENT NOT NULL,  "
                   "Title        varchar(50),  Description  varchar(100),  GroupID      integer DEFAULT 1,  "
                   "Keywords     varchar(50),  Date         date,  Time         time,  Picture      blob,  "
                   "Thumb1       blob,  Thumb2       blob)"},
                  {"trigger", "OnEnterPictures",
                   "CREATE TRIGGER OnEnterPictures AFTER INSERT ON 'Pictures'BEGIN  UPDATE 'Pictures' SET "
                   "'Date' = DATETIME('NOW'), 'Time' = DATETIME('NOW') WHERE rowid = new.rowid;END"},
                  {"table", "Groups",
                   "CREATE TABLE Groups (  ID       integer PRIMARY KEY AUTOINCREMENT NOT NULL,  \"Group\"  "
                   "varchar(20))"},
              }));
    EXPECT_EQ(Query(g_GalleryDb, "SELECT ID, \"Group\" FROM Groups"),
              (std::vector<std::vector<std::string>>{{"1", "Generic"}, {"2", "Molecules"}}));

    // The trigger stamps Date and Time with one and the same date-time text.
    g_GalleryDb.Insert("Pictures", "Title", "t", nullptr);
    // The date and time depend on the clock, so the query has SQLite compare and measure them
    // instead. DATETIME gives text such as "2001-02-03 04:05:06", which is 19 characters, and
    // equal columns yield "1". GroupID was not inserted, so it shows the column default 1, the ID
    // of Generic.
    auto stamp = Query(g_GalleryDb, "SELECT Date, Time, Date = Time, length(Date), GroupID FROM Pictures");
    ASSERT_EQ(stamp.size(), 1u);
    EXPECT_EQ(stamp[0][2], "1");
    EXPECT_EQ(stamp[0][3], "19");
    EXPECT_EQ(stamp[0][4], "1");

    // A second start on the same file changes nothing and logs nothing.
    ASSERT_TRUE(OpenDb(failure));
    // Had the schema step run again, the two starting groups would have been added twice or the
    // open would have failed; the picture inserted above must also survive.
    EXPECT_EQ(Query(g_GalleryDb, "SELECT count(*) FROM Groups")[0][0], "2");
    EXPECT_EQ(Query(g_GalleryDb, "SELECT count(*) FROM Pictures")[0][0], "1");
    // The log text is read back from disk, so whatever is still buffered has to be written out
    // first.
    m_Log.Flush();
    std::string log = LogText(m_LogDir);
    EXPECT_NE(log.find("INIT: Gallery database created"), std::string::npos) << log;
    // The first and the last occurrence being at the same position means the message is there
    // exactly once, although the database was opened twice.
    EXPECT_EQ(log.find("INIT: Gallery database created"), log.rfind("INIT: Gallery database created")) << log;
}

TEST_F(GalleryDbTest, ExistingAndBrokenFiles)
{
    // The first two cases show that the presence of Groups decides whether the schema is created.
    // With Groups alone the file opens as it is; with Pictures alone creation starts and stops at
    // the table that already exists. The garbage file fails in the same step because SQLite reads
    // a file's header only when it first needs the content, not on opening.
    struct Case
    {
        const char* name;
        const char* prepare;   // SQL run on the file first; null: write garbage
        bool opens;
        std::string failure;
    } cases[] = {
        {"groups without pictures is used unchanged", "CREATE TABLE Groups (ID integer);", true, ""},
        {"pictures without groups stops", "CREATE TABLE Pictures (ID integer);", false,
         "Creating the gallery database: table Pictures already exists"},
        {"not a database", nullptr, false, "Creating the gallery database: file is not a database"},
    };
    for (const Case& c : cases)
    {
        TempDir dir;
        if (c.prepare)
        {
            // This separate connection lives only in the inner block, so it is gone before
            // OpenGalleryDatabase opens the same file.
            CDatabase db;
            db.Open((dir / "gallery.db").c_str());
            db.Exec(c.prepare);
        }
        else
            TempDir::WriteFile(dir / "gallery.db", std::string(4096, 'z'));
        // A new text for each case, so the empty failure expected of a successful open cannot be
        // hidden by the message of an earlier case.
        CStr failure;
        EXPECT_EQ(OpenGalleryDatabase(dir.Path().string().c_str(), &m_Log, failure), c.opens) << c.name;
        EXPECT_EQ(std::string(failure.Str()), c.failure) << c.name;
        if (c.opens)
        {
            // An aggregate without GROUP BY yields one row even for an empty table, so a size of 1
            // shows that Groups can be queried, not that it has content.
            EXPECT_EQ(Query(g_GalleryDb, "SELECT count(*) FROM Groups").size(), 1u) << c.name;
        }
        // Closed within the loop because dir ends with this iteration while the global connection
        // would stay on its file.
        g_GalleryDb.Close();
    }

    CStr failure;
    // Missing parent directories are not created; the open fails, and the message carries the full
    // path of the database file.
    EXPECT_FALSE(OpenGalleryDatabase((m_DbDir / "no/such/dir").c_str(), &m_Log, failure));
    EXPECT_EQ(std::string(failure.Str()), "Creating the gallery database: Can't open the database \"" +
                                              (m_DbDir / "no/such/dir/gallery.db") +
                                              "\" (no such file or directory)");
}

TEST_F(GalleryDbTest, Lookups)
{
    CStr failure;
    ASSERT_TRUE(OpenDb(failure));
    GalleryLock lock(g_GalleryMutex);
    // The order of these statements matters. The group gets ID 3 after the two starting ones, and
    // the pictures get 1 and 2. Picture b is the last insert, so LastInsertRowid gives 2 further
    // down; a DELETE does not change it. Removing picture 1 leaves an ID that was once valid but
    // no longer has a row.
    g_GalleryDb.Insert("Groups", "Group", "It's \"odd\"", nullptr);
    g_GalleryDb.Insert("Pictures", "Title", "a", nullptr);
    g_GalleryDb.Insert("Pictures", "Title", "b", nullptr);
    g_GalleryDb.Exec("DELETE FROM Pictures WHERE ID = 1");

    // Names match whole and case-sensitively, so "generic" finds nothing, and quotes inside a name
    // are ordinary characters. An empty ID stands for no such group.
    struct GroupCase
    {
        const char* name;
        const char* id;
    } groups[] = {{"Generic", "1"}, {"Molecules", "2"}, {"generic", ""}, {"It's \"odd\"", "3"},
                  {"' OR '1'='1", ""}, {"", ""}};
    for (const GroupCase& c : groups)
    {
        // Starts with a leftover text so that an empty result proves the lookup cleared the output
        // rather than left it alone.
        CStr out = "stale";
        EXPECT_EQ(std::string(GetGroupIdByName(out, g_GalleryDb, c.name).Str()), c.id) << c.name;
    }

    // The result is 0 when no row matches. The whole text has to be a number: "0002" finds row 2,
    // but "2abc" finds nothing. The last case has 23 digits, more than a 64-bit integer can hold,
    // and must give 0 rather than a wrapped or clamped row.
    struct IdCase
    {
        const char* id;
        int64_t rowid;
    } ids[] = {{"2", 2}, {"1", 0}, {"3", 0}, {"2 OR 1=1", 0}, {"", 0}, {"-2", 0}, {"2abc", 0},
               {"0002", 2}, {"99999999999999999999999", 0}};
    for (const IdCase& c : ids)
        EXPECT_EQ(GetRowidById(g_GalleryDb, "Pictures", c.id), c.rowid) << c.id;

    CStr out = "stale";
    EXPECT_EQ(std::string(GetIdByRowid(out, g_GalleryDb, "Pictures", g_GalleryDb.LastInsertRowid()).Str()), "2");
    // Here out still holds "2" from the call above, so the deleted row must actively empty it.
    EXPECT_EQ(std::string(GetIdByRowid(out, g_GalleryDb, "Pictures", 1).Str()), "");
}

namespace
{
// One call of a row callback: the row it is fed, the text it starts from, and the text and return
// value it must leave. A result of 1 ends the query after that row, as the next and previous links
// need just one picture; 0 asks for further rows.
struct FragmentCase
{
    const char* name;
    DatabaseRowCallback callback;
    std::vector<const char*> values;   // null: SQL NULL
    std::vector<const char*> columns;
    const char* page;                  // the text the callback works on
    std::string expected;
    int result;
};

// Feeds one row straight to the callback, without a database. The casts only fit the char**
// signature, since the values are string literals. The text is returned by its length, so the
// comparison covers all of it and not just the part before a zero byte.
std::string RunFragment(const FragmentCase& c, int* result)
{
    CStr text = c.page;
    std::vector<char*> values, names;
    for (const char* v : c.values)
        values.push_back(const_cast<char*>(v));
    for (const char* n : c.columns)
        names.push_back(const_cast<char*>(n));
    *result = c.callback(&text, static_cast<int>(values.size()), values.data(), names.data());
    return std::string(text.Str(), text.GetLength());
}
}   // namespace

TEST(GalleryDbFragments, MarkupOfEachRowCallback)
{
    // The option and table row callbacks append to the text, while the title, next and previous
    // ones fill placeholders in it. In the title case only the first two %TITLE% are replaced and
    // the third stays. The percent signs of a value become &#37;, so a title containing
    // %DESCRIPTION% is not mistaken for the placeholder filled from the next column.
    const FragmentCase cases[] = {
        {"option", GroupOptionRow, {"1", "Molecules"}, {"ID", "Group"}, "", "<option>Molecules</option>\n", 0},
        {"option escaped", GroupOptionRow, {"3", "<b>&\"x\""}, {"ID", "Group"}, "<option>A</option>\n",
         "<option>A</option>\n<option>&lt;b&gt;&amp;&quot;x&quot;</option>\n", 0},
        {"option of a NULL name", GroupOptionRow, {"4", nullptr}, {"ID", "Group"}, "", "", 0},
        {"option needs the exact column name", GroupOptionRow, {"4", "x"}, {"ID", "group"}, "", "", 0},
        {"edit row", GalleryEditRow, {"7", "Sun <set>"}, {"ID", "Title"}, "",
         "<tr>\n  <td class=\"typ1\" align=\"center\"><input type=\"checkbox\" name=\"ck7\" value=\"1\"></td>\n"
         "  <td class=\"typ1\">\n    <a href=\"../gallery.ebd?mode=ID&id=7\" target=_blank>\n"
         "    <img border=\"0\" src=\"../gallery.ebd?mode=ID&what=thumb1&id=7\"></a>\n  </td>\n"
         "  <td class=\"typ1\">7</td>\n  <td class=\"typ1\">\n    <a href=\"gallery.ebd?mode=update&id=7\">\n"
         "Sun &lt;set&gt;</a>\n  </td>\n</tr>\n",
         0},
        {"title", PictureTitleRow, {"A \"b\" %DESCRIPTION%", nullptr}, {"Title", "Description"},
         "<title>%TITLE%</title><h1>%TITLE%</h1><p>%DESCRIPTION%</p>%TITLE%",
         "<title>A &quot;b&quot; &#37;DESCRIPTION&#37;</title><h1>A &quot;b&quot; &#37;DESCRIPTION&#37;</h1>"
         "<p></p>%TITLE%",
         0},
        {"next", NextPictureRow, {"9", "say \"hi\""}, {"ID", "TITLE"}, "[%NEXT%]",
         "[<a href=\"gallery.ebd?mode=idg&id=9\">Next <img border=\"0\" align=\"absmiddle\" width=\"80\" "
         "height=\"60\" src=\"../gallery.ebd?mode=ID&what=thumb1&id=9\" alt=\"say &quot;hi&quot;\"></a>]",
         1},
        {"previous", PrevPictureRow, {"3", "x"}, {"ID", "TITLE"}, "[%PREV%]",
         "[<a href=\"gallery.ebd?mode=idg&id=3\"><img border=\"0\" align=\"absmiddle\" width=\"80\" "
         "height=\"60\" src=\"../gallery.ebd?mode=ID&what=thumb1&id=3\" alt=\"x\"> Previous</a>]",
         1},
        {"group row", GroupEditRow, {"2", "M&M"}, {"ID", "Group"}, "",
         "<tr>\n  <td class=\"typ1\" align=\"center\"><input type=\"checkbox\" name=\"ck2\" value=\"1\"></td>\n"
         "  <td class=\"typ1\">2</td>\n  <td class=\"typ1\">M&amp;M</td>\n</tr>\n",
         0},
    };
    for (const FragmentCase& c : cases)
    {
        // No case expects -1, so a result that was never set would show up as a failure.
        int result = -1;
        EXPECT_EQ(RunFragment(c, &result), c.expected) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
}

// This callback appends to a std::string, not a CStr, and writes plain text: quotes and angle
// brackets in a title pass through unchanged, and a NULL title gives an empty pair of quotes.
TEST(GalleryDbFragments, PlainIndexLinesAreNotEscaped)
{
    std::string text = "1; \"x\"\n";
    char* names[] = {const_cast<char*>("ID"), const_cast<char*>("Title")};
    char* quoted[] = {const_cast<char*>("4"), const_cast<char*>("a \"b\" <c>")};
    EXPECT_EQ(PictureIndexTextRow(&text, 2, quoted, names), 0);
    char* untitled[] = {const_cast<char*>("5"), nullptr};
    EXPECT_EQ(PictureIndexTextRow(&text, 2, untitled, names), 0);
    EXPECT_EQ(text, "1; \"x\"\n4; \"a \"b\" <c>\"\n5; \"\"\n");
}

TEST(GalleryDbFragments, GalleryCellsWrapRowsAtTheColumnCount)
{
    // The same object is passed for each picture, as it carries the column position and the cells
    // gathered so far from one call to the next.
    GalleryCells table;
    table.m_nColumns = 5;
    table.m_nThumbWidth = 128;
    table.m_nThumbHeight = 96;
    std::string expected;
    // Seven pictures in five columns give one full row and a started one: a row opens before
    // pictures 1 and 6 and closes after 5.
    for (int i = 1; i <= 7; i++)
    {
        // Both strings are named variables because the callback receives pointers into them, which
        // must stay valid during the call.
        std::string id = std::to_string(i);
        std::string title = i == 2 ? "<two>" : "t" + id;
        char* values[] = {const_cast<char*>(id.c_str()), const_cast<char*>(title.c_str())};
        char* names[] = {const_cast<char*>("ID"), const_cast<char*>("Title")};
        EXPECT_EQ(GalleryCellRow(&table, 2, values, names), 0);
        if (i == 1 || i == 6)
            expected += "<tr>\n";
        expected += "<td><a href=\"gallery.ebd?mode=IDG&id=" + id +
                    "\"><img border=\"0\" src=\"gallery.ebd?mode=ID&what=thumb1&id=" + id + "\"alt=\"" +
                    (i == 2 ? "&lt;two&gt;" : title) + "\" width=\"128\" height=\"96\"></a></td>\n";
        if (i == 5)
            expected += "</tr>\n";
    }
    EXPECT_EQ(table.m_Cells, expected);
    // The counter holds the column of the next cell, counted from 1. It returns to 1 after picture
    // 5, and pictures 6 and 7 take it to 3. The second row is still open, so its closing tag is
    // not in m_Cells.
    EXPECT_EQ(table.m_nColumn, 3);
}

// The group list holds "Big Molecules" ahead of "Molecules", so a search for the bare name would
// hit the wrong option. An unknown or NULL group leaves the list without a selection.
TEST(GalleryDbFragments, ChangeFormMarksTheWholeGroupName)
{
    struct Case
    {
        const char* name;
        const char* group;
        const char* title;
        std::string page;
        std::string options;
    } cases[] = {
        {"whole name only", "Molecules", "T", "[T|d|]",
         "<option>Big Molecules</option>\n<option selected>Molecules</option>\n"},
        {"no such group", "Proteins", nullptr, "[|d|]",
         "<option>Big Molecules</option>\n<option>Molecules</option>\n"},
        {"removed group", nullptr, "<T>", "[&lt;T&gt;|d|]",
         "<option>Big Molecules</option>\n<option>Molecules</option>\n"},
    };
    for (const Case& c : cases)
    {
        // Page and options are rebuilt for each case because the callback edits both in place
        // through the pointers in PictureChange.
        CStr page = "[%TITLE%|%DESCRIPTION%|%KEYWORDS%]";
        CStr options = "<option>Big Molecules</option>\n<option>Molecules</option>\n";
        PictureChange change{&page, &options};
        // Keywords is NULL in each case and Title in one, and their placeholders must become empty
        // rather than stay on the page. The values have to keep the order of the names below.
        char* values[] = {const_cast<char*>(c.title), const_cast<char*>("d"), nullptr, const_cast<char*>(c.group)};
        char* names[] = {const_cast<char*>("Title"), const_cast<char*>("Description"),
                         const_cast<char*>("Keywords"), const_cast<char*>("Group")};
        EXPECT_EQ(PictureChangeRow(&change, 4, values, names), 0);
        EXPECT_EQ(std::string(page.Str()), c.page) << c.name;
        EXPECT_EQ(std::string(options.Str()), c.options) << c.name;
    }
}
