// "/admin/gallery.ebd": adds, changes and removes pictures and groups. Only an
// authenticated administrator reaches it (Basic authentication on the
// resource). Rules: (1) a state-changing mode comes only by POST (405 for a
// GET, which any page can make a logged-in browser send, with no Origin and
// no Referer); (2) a state-changing mode posted from another site's page
// (Origin or Referer naming another host than Host) is refused with 403;
// (3) an upload is decoded, resized and encoded before the database is
// touched, and its row, picture and thumbnail are stored in one transaction
// under one hold of g_GalleryMutex, so a failure leaves no half-stored picture
// and two uploads never share a row; (4) an upload is refused from its header
// when it declares more pixels than GalleryUpload allows, and at most
// GalleryUpload::DECODERS uploads are decoded at once (the others wait a
// bounded time, then get the "busy" page); (5) the temporary file is removed
// on every path; (6) every value put into a page is escaped, every ID is a
// whole number, and every value reaches SQL as a bound parameter; (7) an
// error page goes out under 4xx for what the client sent (a missing field, no
// JPEG, too many pixels, an unknown ID) and 5xx for what failed on our side.
#include "GalleryPages.h"

#include "AdminGallery.h"
#include "Ascii.h"
#include "CBuffer.h"
#include "CConfig.h"
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CImg.h"
#include "FormFieldList.h"
#include "GalleryDb.h"
#include "GalleryHtml.h"
#include "PageToolkit.h"

UploadDecoders g_UploadDecoders;

namespace
{

enum class AdminMode
{
    Add,
    Change,
    Edit,
    GroupAdd,
    GroupRemove,
    GroupStart,
    RemoveMany,
    RemoveOne,
    Start,
};

struct ModeName
{
    const char* name;
    AdminMode mode;
    bool changesState;
};

const ModeName MODES[] = {
    {"add", AdminMode::Add, true},
    {"change", AdminMode::Change, true},
    {"edit", AdminMode::Edit, false},
    {"grpadd", AdminMode::GroupAdd, true},
    {"grpremove", AdminMode::GroupRemove, true},
    {"grpstart", AdminMode::GroupStart, false},
    {"removem", AdminMode::RemoveMany, true},
    {"removes", AdminMode::RemoveOne, true},
    {"start", AdminMode::Start, false},
    {"update", AdminMode::Start, false},
};

struct AdminRequest
{
    const ModeName* mode = &MODES[8];
    CStr description;
    CStr group;
    CStr id;
    CStr keywords;
    const FormField* picture = nullptr;
    const FormField* title = nullptr;
};

AdminRequest ReadFields(const CHttpRequest* request)
{
    AdminRequest fields;
    if (!request->m_pFormFields)
        return fields;
    for (const FormField* f = request->m_pFormFields->m_pHead; f; f = f->m_pNext)
    {
        const CStr& name = f->m_Name;
        if (name.CompareNoCase("mode") == 0)
        {
            for (const ModeName& m : MODES)
                if (f->m_Value.CompareNoCase(m.name) == 0)
                    fields.mode = &m;
        }
        else if (name.CompareNoCase("description") == 0)
            fields.description = f->m_Value;
        else if (name.CompareNoCase("group") == 0)
            fields.group = f->m_Value;
        else if (name.CompareNoCase("id") == 0)
            fields.id = f->m_Value;
        else if (name.CompareNoCase("keywords") == 0)
            fields.keywords = f->m_Value;
        else if (name.CompareNoCase("pictfile") == 0)
            fields.picture = f;
        else if (name.CompareNoCase("title") == 0)
            fields.title = f;
    }
    return fields;
}

// ---------------------------------------------------------------- cross-site requests

bool SameNoCase(const CStr& a, const CStr& b)
{
    return a.GetLength() == b.GetLength() &&
           Ascii::EqualNoCase(a.Str(), b.Str(), static_cast<size_t>(a.GetLength()));
}

// Splits "host[:port]" (an IPv6 host in brackets); the port defaults.
void SplitAuthority(const CStr& authority, const char* defaultPort, CStr& host, CStr& port)
{
    int colon = authority.ReverseFindChar(':');
    int bracket = authority.ReverseFindChar(']');
    if (colon > bracket)
    {
        host = authority.Left(colon);
        port = authority.Mid(colon + 1);
    }
    else
    {
        host = authority;
        port = defaultPort;
    }
}

// True when the URL (an Origin or a Referer) names the host and port of the
// request's Host header. Anything else, "null" included, names another site.
bool NamesThisHost(const CStr& url, const CStr& hostHeader)
{
    const char* defaultPort;
    int start;
    if (url.CompareNoCasePrefix("http://", 7) == 0)
        defaultPort = "80", start = 7;
    else if (url.CompareNoCasePrefix("https://", 8) == 0)
        defaultPort = "443", start = 8;
    else
        return false;
    CStr authority = url.Mid(start);
    for (const char* end : {"/", "?", "#"})
    {
        int at = authority.Find(end);
        if (at >= 0)
            authority = authority.Left(at);
    }
    int at = authority.ReverseFindChar('@');
    if (at >= 0)
        authority = authority.Mid(at + 1);
    if (authority.IsEmpty() || hostHeader.IsEmpty())
        return false;
    CStr urlHost, urlPort, host, port;
    SplitAuthority(authority, defaultPort, urlHost, urlPort);
    SplitAuthority(hostHeader, defaultPort, host, port);
    return SameNoCase(urlHost, host) && SameNoCase(urlPort, port);
}

bool IsCrossSite(const CHttpRequest* request)
{
    if (!request->m_Origin.IsEmpty() && !NamesThisHost(request->m_Origin, request->m_Host))
        return true;
    return !request->m_Referer.IsEmpty() && !NamesThisHost(request->m_Referer, request->m_Host);
}

// ---------------------------------------------------------------- the picture step

// A new temporary file, removed when the object goes.
class TempFile
{
public:
    TempFile() : m_Path(MakeTempFileName()) {}
    ~TempFile() { RemoveTempFile(m_Path); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const CStr& Path() const { return m_Path; }

private:
    CStr m_Path;
};

void SendUploadError(CHttpRequest* request, const char* status, const char* prompt, const char* message)
{
    request->m_pServer->LogRequest(request->m_nClientAddress, "ADMIN - Picture not stored: %s", prompt);
    SendAdminErrorPage(request, status, prompt, message, nullptr);
}

// A file that is no JPEG we can read is the client's; the rest is ours.
void SendImageError(CHttpRequest* request, int code)
{
    if (code == ERR_IMG_FORMAT || code == ERR_IMG_DECODE)
        SendUploadError(request, PageStatus::BAD_REQUEST, "Unable to read the picture",
                        "Please check the file format that must be JPEG");
    else if (code == ERR_IMG_WRITE)
        SendUploadError(request, PageStatus::INTERNAL_ERROR, "Unable to write the picture",
                        "Please check the free disk space");
    else
        SendUploadError(request, PageStatus::INTERNAL_ERROR, "Unknown problem resizing the image", "Please try again");
}

// Saves the image over the file at quality 90 and reads the file back.
void SaveAndReadBack(CImg& image, const CStr& path, CBuffer& out)
{
    image.SetQuality(90);
    if (!image.Save(path.Str(), CImg::SAVE_JPEG))
        throw ERR_IMG_WRITE;
    out.LoadFile(path.Str());
}

bool IsSizeAllowed(int width, int height)
{
    return width <= GalleryUpload::MAX_SIDE && height <= GalleryUpload::MAX_SIDE &&
           static_cast<long long>(width) * height <= GalleryUpload::MAX_PIXELS;
}

void SendTooLarge(CHttpRequest* request, int width, int height)
{
    CStr message;
    message.Format("The picture declares %d x %d pixels; the gallery takes at most %d million pixels and %d "
                   "pixels a side. Please send a smaller picture",
                   width, height, static_cast<int>(GalleryUpload::MAX_PIXELS / 1000000), GalleryUpload::MAX_SIDE);
    SendUploadError(request, PageStatus::TOO_LARGE, "Picture too large", message.Str());
}

// The stored picture (resized to the configured size unless it has that size
// already, when the uploaded bytes are kept) and its thumbnail. False when an
// error page went out instead.
bool MakePictures(CHttpRequest* request, const FormField* upload, CBuffer& picture, CBuffer& thumb)
{
    TempFile temp;
    if (temp.Path().IsEmpty() || !upload->m_Value.SaveFile(temp.Path().Str()))
    {
        SendUploadError(request, PageStatus::INTERNAL_ERROR, "Software failure",
                        "Unable to write the uploaded picture");
        return false;
    }
    try
    {
        int declaredWidth = 0;
        int declaredHeight = 0;
        CImg::ReadJpegSize(temp.Path().Str(), declaredWidth, declaredHeight);
        if (!IsSizeAllowed(declaredWidth, declaredHeight))
        {
            SendTooLarge(request, declaredWidth, declaredHeight);
            return false;
        }
        // Held over the decoding, both resizes and both encodings.
        SemaphoreTurn turn(g_UploadDecoders.m_Turns, g_UploadDecoders.m_WaitMs);
        if (!turn.Held())
        {
            SendUploadError(request, PageStatus::UNAVAILABLE, "Gallery busy",
                            "Other pictures are being stored just now. Please send this one again in a moment");
            return false;
        }
        CImg image;
        image.Load(temp.Path().Str());
        const int width = g_Config->m_nPictureWidth;
        const int height = g_Config->m_nPictureHeight;
        if (image.m_nWidth != width || image.m_nHeight != height)
        {
            image.Resize(width, height, CImg::RESIZE_BICUBIC);
            SaveAndReadBack(image, temp.Path(), picture);
        }
        else
            picture.LoadFile(temp.Path().Str());
        if (picture.IsEmpty())
        {
            SendUploadError(request, PageStatus::INTERNAL_ERROR, "Software failure", "Unable to read the JPEG image");
            return false;
        }
        image.Resize(g_Config->m_nThumbWidth, g_Config->m_nThumbHeight, CImg::RESIZE_BICUBIC);
        SaveAndReadBack(image, temp.Path(), thumb);
        if (thumb.IsEmpty())
        {
            SendUploadError(request, PageStatus::INTERNAL_ERROR, "Software failure", "Unable to read the JPEG image");
            return false;
        }
    }
    catch (CERRTYPE code)
    {
        SendImageError(request, code);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- database work

// Rolls back what the scope wrote unless it was committed.
class Transaction
{
public:
    explicit Transaction(CDatabase& db) : m_Db(db) { m_Db.Exec("BEGIN"); }
    ~Transaction()
    {
        if (m_bOpen)
        {
            try
            {
                m_Db.Exec("ROLLBACK");
            }
            catch (const DatabaseError&)
            {
                // Nothing was written that could stay: the library has
                // rolled back already when it refuses.
            }
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit()
    {
        m_Db.Exec("COMMIT");
        m_bOpen = false;
    }

private:
    CDatabase& m_Db;
    bool m_bOpen = true;
};

bool StoreBlobs(CDatabase& db, bool add, int64_t rowid, const CStr& id, const CBuffer& picture, const CBuffer& thumb)
{
    const char* columns[] = {"Picture", "Thumb1"};
    const CBuffer* blobs[] = {&picture, &thumb};
    for (int i = 0; i < 2; i++)
    {
        const int length = static_cast<int>(blobs[i]->GetSize());
        bool stored = add ? db.WriteBlobByRowid("Pictures", columns[i], rowid, blobs[i]->GetData(), length)
                          : db.WriteBlobByKey("Pictures", columns[i], id.Str(), blobs[i]->GetData(), length);
        if (!stored)
            return false;
    }
    return true;
}

bool AddOrChangePicture(CHttpRequest* request, AdminRequest& fields)
{
    const bool add = fields.mode->mode == AdminMode::Add;
    if (add && !fields.picture)
    {
        SendAdminErrorPage(request, PageStatus::BAD_REQUEST, "No picture file",
                           "Please select the file in the submission form", nullptr);
        return false;
    }
    if (!fields.title)
    {
        SendAdminErrorPage(request, PageStatus::BAD_REQUEST, "Missing picture title",
                           "Please type the title in the submission form", nullptr);
        return false;
    }
    if (!add && fields.id.IsEmpty())
    {
        SendAdminErrorPage(request, PageStatus::BAD_REQUEST, "Missing picture ID",
                           "Check if the CGI string contains the \"id\" field", nullptr);
        return false;
    }
    if (!add && !IsWholeNumber(fields.id.Str()))
    {
        SendMissingPicturePage(request);
        return false;
    }

    CBuffer picture, thumb;
    if (fields.picture && !MakePictures(request, fields.picture, picture, thumb))
        return false;

    try
    {
        GalleryLock lock(g_GalleryMutex);
        CStr groupId;
        GetGroupIdByName(groupId, g_GalleryDb, fields.group);
        if (groupId.IsEmpty())
        {
            SendAdminErrorPage(request, PageStatus::BAD_REQUEST, "Unknown group",
                               "Please choose the group from the list", nullptr);
            return false;
        }
        Transaction transaction(g_GalleryDb);
        const char* title = fields.title->m_Value.Str();
        int64_t rowid = 0;
        if (add)
        {
            g_GalleryDb.Insert("Pictures", "Title", title, "Description", fields.description.Str(), "Keywords",
                               fields.keywords.Str(), "GroupID", groupId.Str(), nullptr);
            rowid = g_GalleryDb.LastInsertRowid();
        }
        else
        {
            g_GalleryDb.Update("Pictures", fields.id.Str(), "Title", title, "Description", fields.description.Str(),
                               "Keywords", fields.keywords.Str(), "GroupID", groupId.Str(), nullptr);
            if (g_GalleryDb.Changes() == 0)
            {
                SendMissingPicturePage(request);
                return false;
            }
        }
        if (fields.picture && !StoreBlobs(g_GalleryDb, add, rowid, fields.id, picture, thumb))
        {
            SendUploadError(request, PageStatus::INTERNAL_ERROR, "Software failure",
                            "Unable to store the picture in the database");
            return false;
        }
        if (add)
            GetIdByRowid(fields.id, g_GalleryDb, "Pictures", rowid);
        transaction.Commit();
    }
    catch (const DatabaseError& error)
    {
        SendDatabaseErrorPage(request, error.Message());
        return false;
    }
    if (fields.picture)
        request->m_pServer->LogRequest(request->m_nClientAddress, "ADMIN - Picture successfully added to the gallery");

    if (!add)
        return SendGalleryEditPage(request);

    const CStr path = AdminFilePath("galprev.htm");
    CStr page;
    if (!page.LoadFile(path.Str()))
    {
        SendTemplateNotFound(request, path.Str(), false);
        return false;
    }
    page.Replace("%TITLE%", HtmlText(fields.title->m_Value.Str()).Str());
    page.Replace("%DESCRIPTION%", HtmlText(fields.description.Str()).Str());
    page.Replace("%GROUP%", HtmlText(fields.group.Str()).Str());
    page.Replace("%KEYWORDS%", HtmlText(fields.keywords.Str()).Str());
    const CStr id = HtmlText(fields.id.Str());
    for (int i = 0; i < 3; i++)
        page.Replace("%PICTID%", id.Str());
    return SendHtmlPage(request, page);
}

bool AddGroup(CHttpRequest* request, const AdminRequest& fields)
{
    if (!fields.title || fields.title->m_Value.IsEmpty())
    {
        SendAdminErrorPage(request, PageStatus::BAD_REQUEST, "No group", "the group field is empty or missing",
                           nullptr);
        return false;
    }
    const char* name = fields.title->m_Value.Str();
    try
    {
        GalleryLock lock(g_GalleryMutex);
        g_GalleryDb.Insert("Groups", "Group", name, nullptr);
    }
    catch (const DatabaseError& error)
    {
        SendDatabaseErrorPage(request, error.Message());
        return false;
    }
    request->m_pServer->LogRequest(request->m_nClientAddress, "ADMIN - Picture group \"%s\" successfully added", name);
    return SendGalleryGroupsPage(request);
}

// Removes the rows whose "ck" boxes are ticked ("ck" and the ID, value "1").
bool RemoveTicked(CHttpRequest* request, bool groups)
{
    try
    {
        GalleryLock lock(g_GalleryMutex);
        for (const FormField* f = request->m_pFormFields ? request->m_pFormFields->m_pHead : nullptr; f;
             f = f->m_pNext)
        {
            if (f->m_Name.CompareNoCasePrefix("ck", 2) != 0 || f->m_Value.Compare("1") != 0)
                continue;
            const CStr key = f->m_Name.Mid(2);
            if (!IsWholeNumber(key.Str()))
                continue;
            g_GalleryDb.Delete(groups ? "Groups" : "Pictures", key.Str());
            request->m_pServer->LogRequest(request->m_nClientAddress,
                                           groups ? "ADMIN - Picture group %s removed" : "ADMIN - Picture %s removed",
                                           key.Str());
        }
    }
    catch (const DatabaseError& error)
    {
        SendDatabaseErrorPage(request, error.Message());
        return false;
    }
    return groups ? SendGalleryGroupsPage(request) : SendGalleryEditPage(request);
}

bool RemoveOne(CHttpRequest* request, const AdminRequest& fields)
{
    if (!IsWholeNumber(fields.id.Str()))
    {
        SendAdminErrorPage(request, PageStatus::BAD_REQUEST, "No picture ID", "Invalid query request", nullptr);
        return false;
    }
    try
    {
        GalleryLock lock(g_GalleryMutex);
        g_GalleryDb.Delete("Pictures", fields.id.Str());
    }
    catch (const DatabaseError& error)
    {
        SendDatabaseErrorPage(request, error.Message());
        return false;
    }
    request->m_pServer->LogRequest(request->m_nClientAddress, "ADMIN - Picture %s removed", fields.id.Str());
    return SendGalleryChangePage(request, nullptr);
}

}   // namespace

bool AdminGalleryHandler(CHttpResource*, CHttpRequest* request)
{
    AdminRequest fields = ReadFields(request);
    if (fields.mode->changesState)
    {
        CHttpServer* server = request->m_pServer;
        if (request->m_nMethod != CHttpRequest::METHOD_POST)
        {
            server->SendStatus(request, &server->m_Status[HTTP_STATUS_405], "Gallery changes are only posted",
                               StatusFlags::None, {"Allow", "POST"});
            return false;
        }
        if (IsCrossSite(request))
        {
            server->SendStatus(request, &server->m_Status[HTTP_STATUS_403], "Cross-site gallery change refused",
                               StatusFlags::None);
            return false;
        }
    }
    switch (fields.mode->mode)
    {
    case AdminMode::Add:
    case AdminMode::Change:
        return AddOrChangePicture(request, fields);
    case AdminMode::Edit:
        return SendGalleryEditPage(request);
    case AdminMode::GroupStart:
        return SendGalleryGroupsPage(request);
    case AdminMode::GroupAdd:
        return AddGroup(request, fields);
    case AdminMode::GroupRemove:
        return RemoveTicked(request, true);
    case AdminMode::RemoveMany:
        return RemoveTicked(request, false);
    case AdminMode::RemoveOne:
        return RemoveOne(request, fields);
    case AdminMode::Start:
        return SendGalleryChangePage(request, fields.id.IsEmpty() ? nullptr : fields.id.Str());
    }
    return false;
}
