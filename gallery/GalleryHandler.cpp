// "/gallery.ebd", the public gallery: pictures and thumbnails as JPEG, the
// frame page of one picture, and the plain and thumbnail indexes. Rules:
// (1) read only; the database is used under g_GalleryMutex alone, held for
// the statements and nothing else: their rows are copied out and turned into
// the page after it is released; (2) an ID is a whole number, and enters
// queries as a bound value; (3) every stored value put into a page is
// escaped; (4) a missing picture, an ID that is no number or an unknown mode
// answers 404, never silence.
#include "GalleryPages.h"

#include "AdminGallery.h"
#include "CBuffer.h"
#include "CConfig.h"
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CSocket.h"
#include "DatabaseRows.h"
#include "FormFieldList.h"
#include "GalleryDb.h"
#include "GalleryHtml.h"
#include "PageToolkit.h"

namespace
{

// Index and IndexPage run the same query in SendIndex and part only when the rows are turned into
// an answer.
enum class PublicMode
{
    Picture,
    Frame,
    Index,
    IndexPage,
};

// The defaults decide what a bare request means: picture mode with an empty id, which the ID test
// then turns into a 404. In the index modes they mean every picture from rowid 1 on, since a
// length of -1 picks the query without an end. A column name cannot be a bound value, so column
// points only at one of three literals, never at text from the request.
struct PublicRequest
{
    PublicMode mode = PublicMode::Picture;
    bool unknownMode = false;
    CStr id;
    int start = 1;
    int length = -1;
    const char* column = "Picture";
};

// Names and mode words match in any letter case, and fields with other names are ignored. When a
// name repeats, the last value wins, but unknownMode stays set even if a good mode follows. An
// empty mode leaves the choice as it was. The id is copied as received; the senders test it before
// they use it.
PublicRequest ReadFields(const CHttpRequest* request)
{
    PublicRequest fields;
    if (!request->m_pFormFields)
        return fields;
    for (const FormField* f = request->m_pFormFields->m_pHead; f; f = f->m_pNext)
    {
        const CStr& value = f->m_Value;
        if (f->m_Name.CompareNoCase("id") == 0)
            fields.id = value;
        else if (f->m_Name.CompareNoCase("mode") == 0)
        {
            if (value.CompareNoCase("id") == 0)
                fields.mode = PublicMode::Picture;
            else if (value.CompareNoCase("idg") == 0)
                fields.mode = PublicMode::Frame;
            else if (value.CompareNoCase("index") == 0)
                fields.mode = PublicMode::Index;
            else if (value.CompareNoCase("indexg") == 0)
                fields.mode = PublicMode::IndexPage;
            else if (!value.IsEmpty())
                fields.unknownMode = true;
        }
        else if (f->m_Name.CompareNoCase("start") == 0)
            fields.start = value.ToInt();
        else if (f->m_Name.CompareNoCase("len") == 0)
            fields.length = value.ToInt();
        else if (f->m_Name.CompareNoCase("what") == 0)
        {
            // The length test comes first so that the character at index 5 exists: "thumb2" has 6
            // characters and its last one picks Thumb2. Another word, such as "thumb3", leaves the
            // column chosen so far.
            if (value.GetLength() == 6 && value.CompareNoCasePrefix("thumb", 5) == 0)
            {
                if (value.GetAt(5) == '1')
                    fields.column = "Thumb1";
                else if (value.GetAt(5) == '2')
                    fields.column = "Thumb2";
            }
        }
    }
    return fields;
}

// Sends the whole answer, so a caller must return right after it and write nothing more.
void SendNotFound(CHttpRequest* request, const char* reason)
{
    CHttpServer* server = request->m_pServer;
    server->SendStatus(request, &server->m_Status[HTTP_STATUS_404], reason, StatusFlags::None);
}

// The header announces length, so a short send counts as failure. A length of 0 is a complete
// answer once the header is out, and Send is not called for it.
bool SendBody(CHttpRequest* request, const void* data, int length, const char* mimeType)
{
    if (!request->m_pServer->SendHeader(request, length, mimeType, nullptr, 0, HeaderFlags::None))
        return false;
    return length == 0 || request->m_pSocket->Send(data, length) == length;
}

// Turns the ID into a rowid, because the blob is read by rowid, and sends the bytes of the chosen
// column once the lock is released.
bool SendPicture(CHttpRequest* request, const PublicRequest& fields)
{
    if (!IsWholeNumber(fields.id.Str()))
    {
        SendNotFound(request, "No such picture");
        return false;
    }
    // Logged only after the ID test, so the log line carries digits and one of the fixed column
    // names.
    request->m_pServer->LogRequest(request->m_nClientAddress, "GALLERY - Get %s ID %s", fields.column,
                                   fields.id.Str());
    // Declared outside the lock's scope: the bytes outlive the hold, and a slow client cannot keep
    // other threads from the database.
    CBuffer picture;
    try
    {
        // Lookup and blob read share one hold, so no other thread that follows the lock rule can
        // remove the row between them.
        GalleryLock lock(g_GalleryMutex);
        int64_t rowid = GetRowidById(g_GalleryDb, "Pictures", fields.id.Str());
        if (rowid != 0)
            g_GalleryDb.ReadBlob("Pictures", fields.column, rowid, picture);
    }
    catch (const DatabaseError& error)
    {
        SendDatabaseErrorPage(request, error.Message());
        return false;
    }
    // One test covers two cases: no row with this ID, where the read was skipped, and a row whose
    // chosen column yields no bytes.
    if (picture.IsEmpty())
    {
        SendNotFound(request, "No such picture");
        return false;
    }
    return SendBody(request, picture.GetData(), static_cast<int>(picture.GetSize()), "image/jpeg");
}

// Loads the template before taking the lock, collects three row sets under it, then fills the
// placeholders from those copies.
bool SendFramePage(CHttpRequest* request, const PublicRequest& fields)
{
    if (!IsWholeNumber(fields.id.Str()))
    {
        SendNotFound(request, "No such picture");
        return false;
    }
    request->m_pServer->LogRequest(request->m_nClientAddress, "GALLERY - Get picture frame ID %s", fields.id.Str());
    const CStr path = HomeFilePath("image.htm");
    CStr page;
    if (!page.LoadFile(path.Str()))
    {
        SendTemplateNotFound(request, path.Str(), false);
        return false;
    }
    bool found = false;
    DatabaseRows title;
    DatabaseRows next;
    DatabaseRows previous;
    try
    {
        GalleryLock lock(g_GalleryMutex);
        found = GetRowidById(g_GalleryDb, "Pictures", fields.id.Str()) != 0;
        if (found)
        {
            const char* id = fields.id.Str();
            g_GalleryDb.QueryRows("SELECT Title, Description FROM Pictures WHERE ID = ?", {id}, title);
            // Neighbours are found by order, not by adding or subtracting 1, so gaps left by
            // removed pictures do no harm: with IDs 3, 7 and 9, picture 7 gets 9 as next and 3 as
            // previous.
            g_GalleryDb.QueryRows("SELECT ID, TITLE FROM Pictures WHERE ID > ? ORDER BY ID LIMIT 1", {id}, next);
            g_GalleryDb.QueryRows("SELECT ID, TITLE FROM Pictures WHERE ID < ? ORDER BY ID DESC LIMIT 1", {id},
                                  previous);
        }
    }
    catch (const DatabaseError& error)
    {
        SendDatabaseErrorPage(request, error.Message());
        return false;
    }
    // Answered after the lock is released, as every page is.
    if (!found)
    {
        SendNotFound(request, "No such picture");
        return false;
    }
    title.Deliver(PictureTitleRow, &page);
    CStr number;
    number.AssignInt(g_Config->m_nPictureHeight);
    page.Replace("%HEIGHT%", number.Str());
    page.Replace("%ID%", HtmlText(fields.id.Str()).Str());
    number.AssignInt(g_Config->m_nPictureWidth);
    page.Replace("%TABLEWIDTH%", number.Str());
    page.Replace("%WIDTH%", number.Str());
    next.Deliver(NextPictureRow, &page);
    // The last picture has no next row, so the callback does not run and the placeholder would
    // show in the page. The same holds for the first picture and %PREV% below.
    page.Remove("%NEXT%");
    previous.Deliver(PrevPictureRow, &page);
    page.Remove("%PREV%");
    return SendHtmlPage(request, page);
}

// The index from a first rowid on, or from a first rowid to before an end.
const char* const INDEX_FROM = "SELECT ID, Title FROM Pictures WHERE rowid >= ? ORDER BY rowid";
// The end is exclusive, and both bounds are rowids, not counts: a start of 11 and a length of 10
// give the end 21 and so rowids 11 to 20, fewer rows if some are gone.
const char* const INDEX_RANGE = "SELECT ID, Title FROM Pictures WHERE rowid >= ? AND rowid < ? ORDER BY rowid";

// Answers both index modes from one query. The plain list goes out as text and needs no template;
// the thumbnail page loads its template only after the rows are copied and the lock is free.
bool SendIndex(CHttpRequest* request, const PublicRequest& fields)
{
    CStr first;
    first.Format("%d", fields.start);
    // In 64 bits: start plus length must not wrap into another range.
    CStr end;
    end.Format("%lld", static_cast<long long>(fields.start) + fields.length);

    const bool page = fields.mode == PublicMode::IndexPage;
    if (page)
        request->m_pServer->LogRequest(request->m_nClientAddress, "GALLERY - Get picture index page from %d (%d images)",
                                       fields.start, fields.length);
    DatabaseRows rows;
    try
    {
        GalleryLock lock(g_GalleryMutex);
        if (fields.length > 1)
            g_GalleryDb.QueryRows(INDEX_RANGE, {first.Str(), end.Str()}, rows);
        else
            g_GalleryDb.QueryRows(INDEX_FROM, {first.Str()}, rows);
    }
    catch (const DatabaseError& error)
    {
        SendDatabaseErrorPage(request, error.Message());
        return false;
    }
    if (!page)
    {
        // With no matching rows the text stays empty and is still a good answer, sent with length
        // 0.
        std::string text;
        rows.Deliver(PictureIndexTextRow, &text);
        return SendBody(request, text.data(), static_cast<int>(text.size()), "text/plain");
    }

    const CStr path = HomeFilePath("gallery.htm");
    CStr html;
    if (!html.LoadFile(path.Str()))
    {
        SendTemplateNotFound(request, path.Str(), false);
        return false;
    }
    GalleryCells cells;
    cells.m_nColumns = g_Config->m_nGalleryColumns;
    cells.m_nThumbWidth = g_Config->m_nThumbWidth;
    cells.m_nThumbHeight = g_Config->m_nThumbHeight;
    rows.Deliver(GalleryCellRow, &cells);
    // A column other than 1 means that a table row is still open. With 5 columns and 7 pictures
    // the next cell would be in column 3, so the row is closed here; with no pictures the column
    // is still 1 and nothing is added.
    if (cells.m_nColumn != 1)
        cells.m_Cells += "</tr>\n";
    html.Replace("%GALLERY%", cells.m_Cells.c_str());
    return SendHtmlPage(request, html);
}

}   // namespace

// Reads the fields once and hands them to one sender, which writes the whole answer. An unknown
// mode has to be caught before the switch, because mode itself still holds a valid value then.
bool GalleryHandler(CHttpResource*, CHttpRequest* request)
{
    const PublicRequest fields = ReadFields(request);
    if (fields.unknownMode)
    {
        SendNotFound(request, "Unknown gallery mode");
        return false;
    }
    switch (fields.mode)
    {
    case PublicMode::Picture:
        return SendPicture(request, fields);
    case PublicMode::Frame:
        return SendFramePage(request, fields);
    case PublicMode::Index:
    case PublicMode::IndexPage:
        return SendIndex(request, fields);
    }
    return false;
}
