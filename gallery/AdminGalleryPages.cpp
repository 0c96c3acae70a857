// The administration pages: the picture list, the group list and the add and
// change form. Each builder loads its template, fills it under g_GalleryMutex
// (taken again when the caller holds it already) and sends it after releasing
// the lock. Every value put into a page is escaped.
#include "AdminGallery.h"

#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "FileSystem.h"
#include "GalleryDb.h"
#include "GalleryHtml.h"
#include "GalleryPages.h"
#include "PageToolkit.h"

// Turns the rows of g_GalleryDb into the administrator's HTML pages. The two list pages share one
// routine and differ only in template, query, row callback and token, while the change form runs
// its own queries because it fills two things at once. Rows arrive through the connection's single
// callback pair, so each query needs its own pair set under the lock just before it runs. A
// failure sends its own error page and returns false, so a caller that gets false must not send
// another.
CStr AdminFilePath(const char* name)
{
    CStr relative = "admin";
    relative.AppendChar(FileSystem::Separator);
    relative.Append(name);
    return HomeFilePath(relative.Str());
}

// The message can quote names from the SQL text, so it is escaped here. The HtmlText temporary
// lives until the call ends, which keeps its Str() pointer valid.
void SendDatabaseErrorPage(CHttpRequest* request, const char* message)
{
    SendAdminErrorPage(request, PageStatus::INTERNAL_ERROR, "SQLite database engine", HtmlText(message).Str(),
                       nullptr);
}

// A 404, used for an ID that is not a whole number as well as for a number that matches no row.
void SendMissingPicturePage(CHttpRequest* request)
{
    SendAdminErrorPage(request, PageStatus::NOT_FOUND, "Missing picture", "No picture has this ID", nullptr);
}

namespace
{

// The largest picture file the server's POST limit lets the upload form
// carry, as a reader takes it in: "252 KiB", "7.9 MiB".
CStr LargestFileText(int maxPostSize)
{
    const int bytes = GalleryUpload::LargestFile(maxPostSize);
    const int KIB = 1024;
    const int MIB = 1024 * 1024;
    // The tenth is cut off, not rounded, so the hint never promises more than the limit. 8300000
    // bytes give 7 whole MiB with 959968 left over, and 959968 * 10 / 1048576 is 9, hence "7.9
    // MiB".
    CStr text;
    if (bytes >= MIB)
        text.Format("%d.%d MiB", bytes / MIB, static_cast<int>(static_cast<long long>(bytes % MIB) * 10 / MIB));
    else if (bytes >= KIB)
        text.Format("%d KiB", bytes / KIB);
    else
        text.Format("%d bytes", bytes);
    return text;
}

// The form's hint on what an upload may be: the largest file, the server's
// limit that bounds it, and the most pixels.
void FillUploadLimits(CStr& page, const CHttpRequest* request)
{
    // A request without a server counts as a limit of 0, so the tokens are still replaced.
    const int maxPost = request->m_pServer ? request->m_pServer->m_nMaxPostSize : 0;
    CStr number;
    page.Replace("%MAXFILE%", LargestFileText(maxPost).Str());
    number.Format("%d", maxPost);
    page.Replace("%MAXPOST%", number.Str());
    number.Format("%d", static_cast<int>(GalleryUpload::MAX_PIXELS / 1000000));
    page.Replace("%MAXPIXELS%", number.Str());
}

// The callback appends its markup to the string it gets as user pointer, and the result replaces
// the token in one go. The template is loaded first, so a missing one costs no query.
bool SendListPage(CHttpRequest* request, const char* templateName, const char* query, DatabaseRowCallback callback,
                  const char* token)
{
    const CStr path = AdminFilePath(templateName);
    CStr page;
    if (!page.LoadFile(path.Str()))
    {
        SendTemplateNotFound(request, path.Str(), false);
        return false;
    }
    CStr rows;
    try
    {
        GalleryLock lock(g_GalleryMutex);
        // The pair stays set after this function returns, while rows does not outlive it. A later
        // Exec that yields rows must therefore set its own pair first.
        g_GalleryDb.m_pCallback = callback;
        g_GalleryDb.m_pCallbackUser = &rows;
        g_GalleryDb.Exec(query);
    }
    catch (const DatabaseError& error)
    {
        SendDatabaseErrorPage(request, error.Message());
        return false;
    }
    if (rows.IsEmpty())
        page.Remove(token);
    else
        page.Replace(token, rows.Str());
    SendHtmlPage(request, page);
    return true;
}

}   // namespace

bool SendGalleryEditPage(CHttpRequest* request)
{
    return SendListPage(request, "galedit.htm", "SELECT ID, Title FROM Pictures ORDER BY ID", GalleryEditRow,
                        "%PICTURES%");
}

bool SendGalleryGroupsPage(CHttpRequest* request)
{
    // With SELECT * the callback gets the columns in table order, so a change to the layout of
    // Groups reaches GroupEditRow too.
    return SendListPage(request, "galgrp.htm", "SELECT * FROM Groups ORDER BY ID", GroupEditRow, "%GROUPS%");
}

// A null pictureId asks for the empty form that adds a picture; otherwise the form is filled from
// that picture's row.
bool SendGalleryChangePage(CHttpRequest* request, const char* pictureId)
{
    if (pictureId && !IsWholeNumber(pictureId))
    {
        SendMissingPicturePage(request);
        return false;
    }
    const CStr path = AdminFilePath("galchange.htm");
    CStr page;
    if (!page.LoadFile(path.Str()))
    {
        SendTemplateNotFound(request, path.Str(), false);
        return false;
    }
    CStr options;
    try
    {
        GalleryLock lock(g_GalleryMutex);
        // The option list is built before the picture is read, because PictureChange is handed a
        // pointer to the finished list.
        g_GalleryDb.m_pCallback = GroupOptionRow;
        g_GalleryDb.m_pCallbackUser = &options;
        g_GalleryDb.Exec("SELECT * FROM Groups ORDER BY ID");
        if (pictureId)
        {
            // "change" here and "add" below are mode names listed in MODES, and ReadFields looks
            // for the hidden "id" field when the form is posted.
            page.Replace("%MODE%", "change");
            CStr input = "<input type=\"hidden\" name=\"id\" value=\"";
            AppendHtml(input, pictureId);
            input.Append("\">\n");
            page.Replace("%INPUTID%", input.Str());
            // A picture whose group is gone still shows, with no group chosen.
            PictureChange change;
            change.m_pPage = &page;
            change.m_pOptions = &options;
            g_GalleryDb.m_pCallback = PictureChangeRow;
            g_GalleryDb.m_pCallbackUser = &change;
            // "Group" is an SQL keyword and must stay quoted. For a picture without a group the
            // join yields NULL, which reaches the callback as a null pointer.
            g_GalleryDb.ExecBound("SELECT Pictures.Title, Pictures.Description, Pictures.Keywords, Groups.\"Group\" "
                                  "FROM Pictures LEFT JOIN Groups ON Groups.ID = Pictures.GroupID "
                                  "WHERE Pictures.ID = ?",
                                  {pictureId});
            // A query that finds nothing is no error to ExecBound, so an unknown ID shows only in
            // the row count.
            if (change.m_nRows == 0)
            {
                SendMissingPicturePage(request);
                return false;
            }
            page.Replace("%BUTTON%", " Update ");
            page.Replace("%HTMLTITLE%", "Edit the picture");
            page.Replace("%SUBTITLE%", "Edit the picture data");
        }
        else
        {
            // A new picture has no row to fill these tokens from, and left alone they would show
            // up as text in the form.
            page.Remove("%DESCRIPTION%");
            page.Remove("%INPUTID%");
            page.Remove("%KEYWORDS%");
            page.Remove("%TITLE%");
            page.Replace("%MODE%", "add");
            page.Replace("%BUTTON%", "   Add   ");
            page.Replace("%HTMLTITLE%", "Add a new picture");
            page.Replace("%SUBTITLE%", "Add a new picture to the image gallery");
        }
    }
    catch (const DatabaseError& error)
    {
        SendDatabaseErrorPage(request, error.Message());
        return false;
    }
    if (options.IsEmpty())
        page.Remove("%GROUPS%");
    else
        page.Replace("%GROUPS%", options.Str());
    FillUploadLimits(page, request);
    SendHtmlPage(request, page);
    return true;
}
