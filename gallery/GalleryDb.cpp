// The gallery database: schema, global connection and lock, lookups and row
// callbacks. Rules: (1) request values enter queries as bound values only;
// (2) every value written into markup is escaped (AppendHtml); (3) a null
// column value counts as the empty text.
#include "GalleryDb.h"

#include "CLogFile.h"
#include "GalleryHtml.h"
#include "JoinPath.h"

#include <cstdlib>

// The stored schema text of databases written earlier: keep it byte for byte.
const char* const GALLERY_SCHEMA =
    "CREATE TABLE Pictures (  ID           integer PRIMARY KEY AUTOINCREMENT NOT NULL,  Title        varchar(50),"
    "  Description  varchar(100),  GroupID      integer DEFAULT 1,  Keywords     varchar(50),  Date         date,"
    "  Time         time,  Picture      blob,  Thumb1       blob,  Thumb2       blob);"
    "CREATE TRIGGER OnEnterPictures AFTER INSERT ON 'Pictures'BEGIN  UPDATE 'Pictures' SET 'Date' = DATETIME('NOW'),"
    " 'Time' = DATETIME('NOW') WHERE rowid = new.rowid;END;"
    "CREATE TABLE Groups (  ID       integer PRIMARY KEY AUTOINCREMENT NOT NULL,  \"Group\"  varchar(20));";

// Defined in this order: the path is built first and destroyed last.
CStr g_GalleryDbPath;
CDatabase g_GalleryDb;
// The mutex is allocated and never deleted, so no destructor runs for it at exit and code that
// still runs during shutdown can lock it.
RecursiveMutex& g_GalleryMutex = *new RecursiveMutex;

namespace
{

const char* Value(char** values, int column)
{
    return values[column] ? values[column] : "";
}

}   // namespace

// Returns true for a database that already has its tables as well as for one just created. Only a
// DatabaseError becomes false with a text in failure; on success failure is left untouched.
bool OpenGalleryDatabase(const char* databaseDirectory, CLogFile* log, CStr& failure)
{
    g_GalleryDbPath = JoinPath(CStr(databaseDirectory), "gallery.db");
    try
    {
        g_GalleryDb.Open(g_GalleryDbPath.Str());
        // Groups is the last object the schema creates, so its presence stands for the whole
        // schema. The CREATE statements have no IF NOT EXISTS and would fail if run a second time.
        if (g_GalleryDb.TableExists("Groups"))
            return true;
        g_GalleryDb.Exec(GALLERY_SCHEMA);
        // The order of the two inserts matters: in the fresh table Generic gets ID 1, which is the
        // default of Pictures.GroupID.
        g_GalleryDb.Insert("Groups", "Group", "Generic", nullptr);
        g_GalleryDb.Insert("Groups", "Group", "Molecules", nullptr);
        if (log)
            log->Write("INIT: Gallery database created");
        return true;
    }
    catch (const DatabaseError& error)
    {
        failure.Format("Creating the gallery database: %s", error.Message());
        return false;
    }
}

// Leaves out empty when no row matches, because RowToString then never runs. The callback and its
// user pointer are fields of the connection, so setting them and running the statement belong
// together, with no other query on db in between.
CStr& GetIdByRowid(CStr& out, CDatabase& db, const char* table, int64_t rowid)
{
    out.Empty();
    CStr sql = "SELECT ID FROM ";
    CDatabase::AppendIdentifier(sql, table);
    sql.Append(" WHERE rowid = ");
    // The rowid goes into the SQL as text, but it is formatted from an integer, so it can add
    // nothing but digits and a sign.
    CStr number;
    number.Format("%lld", static_cast<long long>(rowid));
    sql.Append(number.Str());
    db.m_pCallback = RowToString;
    db.m_pCallbackUser = &out;
    db.Exec(sql);
    return out;
}

// If several groups share the name, each row overwrites out and the last one delivered stays.
// Group is an SQL keyword, hence the quotes around the column name.
CStr& GetGroupIdByName(CStr& out, CDatabase& db, const CStr& name)
{
    out.Empty();
    db.m_pCallback = RowToString;
    db.m_pCallbackUser = &out;
    db.ExecBound("SELECT ID FROM Groups WHERE \"Group\" = ?", {name.Str()});
    return out;
}

// Returns 0 for an id that is not a whole number and for one without a row; AUTOINCREMENT
// numbering starts at 1, so 0 can mean "not found". In both gallery tables ID is the integer
// primary key and thus an alias of rowid: an existing id "7" gives 7.
int64_t GetRowidById(CDatabase& db, const char* table, const char* id)
{
    int64_t rowid = 0;
    if (!IsWholeNumber(id))
        return 0;
    CStr sql = "SELECT rowid FROM ";
    CDatabase::AppendIdentifier(sql, table);
    sql.Append(" WHERE ID = ?");
    db.m_pCallback = RowToInt;
    db.m_pCallbackUser = &rowid;
    db.ExecBound(sql.Str(), {id});
    return rowid;
}

int RowToString(void* user, int columns, char** values, char**)
{
    if (columns > 0)
        *static_cast<CStr*>(user) = Value(values, 0);
    return 0;
}

int RowToInt(void* user, int columns, char** values, char**)
{
    // Parsing stops at the first character that is not a digit, and an empty or NULL value gives
    // 0.
    if (columns > 0)
        *static_cast<int64_t*>(user) = strtoll(Value(values, 0), nullptr, 10);
    return 0;
}

// Finds its column by name, so the query may select others beside it. A group with a NULL name
// gets no option.
int GroupOptionRow(void* user, int columns, char** values, char** names)
{
    CStr& options = *static_cast<CStr*>(user);
    for (int c = 0; c < columns; c++)
        if (names[c] && CStr(names[c]).Compare("Group") == 0 && values[c])
        {
            options.Append("<option>");
            AppendHtml(options, values[c]);
            options.Append("</option>\n");
        }
    return 0;
}

// Column 0 must be the ID. A row of three columns gives five cells: checkbox, thumbnail, ID, then
// one update link for each of the other two.
int GalleryEditRow(void* user, int columns, char** values, char**)
{
    CStr& rows = *static_cast<CStr*>(user);
    if (columns < 1)
        return 0;
    const CStr id = HtmlText(Value(values, 0));
    rows.Append("<tr>\n");
    rows.Append("  <td class=\"typ1\" align=\"center\"><input type=\"checkbox\" name=\"ck");
    rows.Append(id.Str());
    rows.Append("\" value=\"1\"></td>\n  <td class=\"typ1\">\n    <a href=\"../gallery.ebd?mode=ID&id=");
    rows.Append(id.Str());
    rows.Append("\" target=_blank>\n    <img border=\"0\" src=\"../gallery.ebd?mode=ID&what=thumb1&id=");
    rows.Append(id.Str());
    rows.Append("\"></a>\n  </td>\n  <td class=\"typ1\">");
    rows.Append(id.Str());
    rows.Append("</td>\n");
    for (int c = 1; c < columns; c++)
    {
        rows.Append("  <td class=\"typ1\">\n    <a href=\"gallery.ebd?mode=update&id=");
        rows.Append(id.Str());
        rows.Append("\">\n");
        AppendHtml(rows, Value(values, c));
        rows.Append("</a>\n  </td>\n");
    }
    rows.Append("</tr>\n");
    return 0;
}

int PictureTitleRow(void* user, int columns, char** values, char**)
{
    CStr& page = *static_cast<CStr*>(user);
    if (columns < 2)
        return 0;
    const CStr title = HtmlText(Value(values, 0));
    page.Replace("%TITLE%", title.Str());
    page.Replace("%TITLE%", title.Str());
    page.Replace("%DESCRIPTION%", HtmlText(Value(values, 1)).Str());
    return 0;
}

namespace
{

// The thumbnail link to a neighbouring picture's frame page.
CStr NeighbourLink(char** values, bool next)
{
    const CStr id = HtmlText(Value(values, 0));
    CStr link = "<a href=\"gallery.ebd?mode=idg&id=";
    link.Append(id.Str());
    // This choice and the one at the end of the link must agree: the caption stands before the
    // image for the next picture and after it for the previous one.
    link.Append(next ? "\">Next <img" : "\"><img");
    link.Append(" border=\"0\" align=\"absmiddle\" width=\"80\" height=\"60\" src=\"../gallery.ebd?mode=ID&what=thumb1&id=");
    link.Append(id.Str());
    link.Append("\" alt=\"");
    AppendHtml(link, Value(values, 1));
    link.Append(next ? "\"></a>" : "\"> Previous</a>");
    return link;
}

}   // namespace

// Returning 1 stops the query after its first row, so the query's sort order decides which
// neighbour is shown, and the run ends as stopped rather than with 0. Without a row %NEXT% stays
// in the page.
int NextPictureRow(void* user, int columns, char** values, char**)
{
    if (columns >= 2)
        static_cast<CStr*>(user)->Replace("%NEXT%", NeighbourLink(values, true).Str());
    return 1;
}

int PrevPictureRow(void* user, int columns, char** values, char**)
{
    if (columns >= 2)
        static_cast<CStr*>(user)->Replace("%PREV%", NeighbourLink(values, false).Str());
    return 1;
}

// Here user is a std::string, not the CStr of most other callbacks. The output is plain text, so
// nothing is escaped: 12 and Sunset give 12; "Sunset".
int PictureIndexTextRow(void* user, int columns, char** values, char**)
{
    std::string& text = *static_cast<std::string*>(user);
    if (columns < 2)
        return 0;
    text += Value(values, 0);
    text += "; \"";
    text += Value(values, 1);
    text += "\"\n";
    return 0;
}

// m_nColumn counts from 1 and carries over between calls, so it must be 1 before the first row.
// With three columns, five pictures close one table row and leave the second open with m_nColumn
// at 3; closing it is up to the caller.
int GalleryCellRow(void* user, int columns, char** values, char**)
{
    GalleryCells& table = *static_cast<GalleryCells*>(user);
    if (columns < 2)
        return 0;
    const CStr id = HtmlText(Value(values, 0));
    if (table.m_nColumn == 1)
        table.m_Cells += "<tr>\n";
    CStr cell;
    cell.Format("<td><a href=\"gallery.ebd?mode=IDG&id=%s\"><img border=\"0\" src=\"gallery.ebd?mode=ID&what=thumb1&id=%s\""
                "alt=\"%s\" width=\"%d\" height=\"%d\"></a></td>\n",
                id.Str(), id.Str(), HtmlText(Value(values, 1)).Str(), table.m_nThumbWidth, table.m_nThumbHeight);
    table.m_Cells.append(cell.Str(), static_cast<size_t>(cell.GetLength()));
    if (table.m_nColumn >= table.m_nColumns)
    {
        table.m_Cells += "</tr>\n";
        table.m_nColumn = 1;
    }
    else
        table.m_nColumn++;
    return 0;
}

int GroupEditRow(void* user, int columns, char** values, char**)
{
    CStr& rows = *static_cast<CStr*>(user);
    if (columns < 1)
        return 0;
    rows.Append("<tr>\n  <td class=\"typ1\" align=\"center\"><input type=\"checkbox\" name=\"ck");
    AppendHtml(rows, Value(values, 0));
    rows.Append("\" value=\"1\"></td>\n");
    // Starts at 0, unlike GalleryEditRow: the ID is shown by this loop as well as used in the
    // checkbox name.
    for (int c = 0; c < columns; c++)
    {
        rows.Append("  <td class=\"typ1\">");
        AppendHtml(rows, Value(values, c));
        rows.Append("</td>\n");
    }
    rows.Append("</tr>\n");
    return 0;
}

// Expects title, description, keywords and group name in that order. m_nRows lets the caller tell
// a missing picture from one with empty fields.
int PictureChangeRow(void* user, int columns, char** values, char**)
{
    PictureChange& change = *static_cast<PictureChange*>(user);
    if (columns < 4)
        return 0;
    change.m_nRows++;
    const char* tokens[] = {"%TITLE%", "%DESCRIPTION%", "%KEYWORDS%"};
    for (int c = 0; c < 3; c++)
    {
        if (values[c])
            change.m_pPage->Replace(tokens[c], HtmlText(values[c]).Str());
        else
            change.m_pPage->Remove(tokens[c]);
    }
    if (values[3] && change.m_pOptions)
    {
        // The brackets make the search match a whole option text, so "Gen" does not hit "Generic".
        // The name is escaped just as GroupOptionRow does it, or a name with & would not be found;
        // the options must be filled beforehand.
        CStr option = ">";
        AppendHtml(option, values[3]);
        option.Append("<");
        int at = change.m_pOptions->Find(option.Str());
        if (at >= 0)
        {
            // The match begins at the bracket that ends the opening tag. For
            // "<option>Generic</option>" at is 7, and the insertion gives "<option
            // selected>Generic</option>".
            CStr marked = change.m_pOptions->Left(at);
            marked.Append(" selected");
            marked.Append(change.m_pOptions->Mid(at).Str());
            *change.m_pOptions = marked;
        }
    }
    return 0;
}
