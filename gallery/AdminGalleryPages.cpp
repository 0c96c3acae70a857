// The administration pages: the picture list, the group list and the add and
// change form. Each builder loads its template, fills it under g_GalleryMutex
// (taken again when the caller holds it already) and sends it after releasing
// the lock. Every value put into a page is escaped.
#include "AdminGallery.h"

#include "CHttpRequest.h"
#include "FileSystem.h"
#include "GalleryDb.h"
#include "GalleryHtml.h"
#include "GalleryPages.h"
#include "PageToolkit.h"

CStr AdminFilePath(const char* name)
{
    CStr relative = "admin";
    relative.AppendChar(FileSystem::Separator);
    relative.Append(name);
    return HomeFilePath(relative.Str());
}

void SendDatabaseErrorPage(CHttpRequest* request, const char* message)
{
    SendAdminErrorPage(request, PageStatus::INTERNAL_ERROR, "SQLite database engine", HtmlText(message).Str(),
                       nullptr);
}

void SendMissingPicturePage(CHttpRequest* request)
{
    SendAdminErrorPage(request, PageStatus::NOT_FOUND, "Missing picture", "No picture has this ID", nullptr);
}

namespace
{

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
    return SendListPage(request, "galgrp.htm", "SELECT * FROM Groups ORDER BY ID", GroupEditRow, "%GROUPS%");
}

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
        g_GalleryDb.m_pCallback = GroupOptionRow;
        g_GalleryDb.m_pCallbackUser = &options;
        g_GalleryDb.Exec("SELECT * FROM Groups ORDER BY ID");
        if (pictureId)
        {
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
            g_GalleryDb.ExecBound("SELECT Pictures.Title, Pictures.Description, Pictures.Keywords, Groups.\"Group\" "
                                  "FROM Pictures LEFT JOIN Groups ON Groups.ID = Pictures.GroupID "
                                  "WHERE Pictures.ID = ?",
                                  {pictureId});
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
    SendHtmlPage(request, page);
    return true;
}
