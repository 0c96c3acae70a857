// Helpers of the gallery page tests: a suite tree with token-only templates,
// a fresh gallery database in a temporary folder, and handler calls over a
// real loopback connection with chosen request headers.
#pragma once

#include "CBuffer.h"
#include "GalleryDb.h"
#include "GalleryPages.h"
#include "JpegFixtures.h"
#include "webservices/PagesTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gallerytest
{

using pagestest::Fields;
using pagestest::Reply;

// Where a request says it comes from.
struct Headers
{
    std::string host = "127.0.0.1:8080";
    std::string origin;
    std::string referer;
};

class Site
{
public:
    Site()
    {
        m_Suite.WriteTemplate("error.htm", "PUBLIC-ERROR %PROMPT%|%MESSAGE%");
        m_Suite.WriteTemplate("admin/error.htm", "ERROR %PROMPT%|%MESSAGE%|%BACKURL%");
        m_Suite.WriteTemplate("image.htm", "T=%TITLE%|T=%TITLE%|D=%DESCRIPTION%|H=%HEIGHT%|I=%ID%|TW=%TABLEWIDTH%|"
                                           "W=%WIDTH%|N=%NEXT%|P=%PREV%");
        m_Suite.WriteTemplate("gallery.htm", "<table>\n%GALLERY%</table>");
        m_Suite.WriteTemplate("admin/galedit.htm", "LIST\n%PICTURES%END");
        m_Suite.WriteTemplate("admin/galgrp.htm", "GROUPS\n%GROUPS%END");
        m_Suite.WriteTemplate("admin/galchange.htm", "M=%MODE%|I=%INPUTID%|T=%TITLE%|D=%DESCRIPTION%|K=%KEYWORDS%|"
                                                     "B=%BUTTON%|H=%HTMLTITLE%|S=%SUBTITLE%|G=%GROUPS%");
        m_Suite.WriteTemplate("admin/galprev.htm",
                              "T=%TITLE%|D=%DESCRIPTION%|G=%GROUP%|K=%KEYWORDS%|%PICTID%,%PICTID%,%PICTID%");
        CStr failure;
        EXPECT_TRUE(OpenGalleryDatabase(m_Db.Path().string().c_str(), m_Suite.m_Server.m_pLog, failure))
            << failure.Str();
    }
    ~Site() { g_GalleryDb.Close(); }

    Reply Call(PageHandler handler, const Fields& fields, const Headers& headers = Headers(),
               int method = CHttpRequest::METHOD_POST)
    {
        CHttpRequest request;
        request.m_pServer = &m_Suite.m_Server;
        request.m_nMethod = method;
        request.m_Host = headers.host.c_str();
        request.m_Origin = headers.origin.c_str();
        request.m_Referer = headers.referer.c_str();
        FormFieldList* list = request.NewFormFields();
        for (const auto& field : fields)
            list->AppendBinary(field.first.c_str(), field.second.data(), static_cast<int>(field.second.size()));
        httptest::Connection connection(request);
        // Read while the handler writes, as a client does: a picture need not fit the loopback buffers.
        return pagestest::SplitReply(connection.ReceivedWhile([&] { handler(&m_Suite.m_Resource, &request); }));
    }

    Reply Public(const Fields& fields) { return Call(GalleryHandler, fields); }
    // A posted administration form.
    Reply Admin(const Fields& fields, const Headers& headers = Headers())
    {
        return Call(AdminGalleryHandler, fields, headers);
    }
    // The same fields in the query string of a GET, as a link or an <img> sends them.
    Reply AdminGet(const Fields& fields, const Headers& headers = Headers())
    {
        return Call(AdminGalleryHandler, fields, headers, CHttpRequest::METHOD_GET);
    }

    // A picture row with the given blobs, straight into the database.
    std::string AddPicture(const char* title, const std::string& picture, const std::string& thumb,
                           const char* group = "1")
    {
        GalleryLock lock(g_GalleryMutex);
        g_GalleryDb.Insert("Pictures", "Title", title, "Description", "about it", "GroupID", group, nullptr);
        int64_t rowid = g_GalleryDb.LastInsertRowid();
        if (!picture.empty())
        {
            EXPECT_TRUE(g_GalleryDb.WriteBlobByRowid("Pictures", "Picture", rowid,
                                                     reinterpret_cast<const uint8_t*>(picture.data()),
                                                     static_cast<int>(picture.size())));
        }
        if (!thumb.empty())
        {
            EXPECT_TRUE(g_GalleryDb.WriteBlobByRowid("Pictures", "Thumb1", rowid,
                                                     reinterpret_cast<const uint8_t*>(thumb.data()),
                                                     static_cast<int>(thumb.size())));
        }
        return std::to_string(rowid);
    }

    // Rows of a query, NULL as "(null)".
    std::vector<std::vector<std::string>> Query(const char* sql)
    {
        std::vector<std::vector<std::string>> rows;
        GalleryLock lock(g_GalleryMutex);
        g_GalleryDb.m_pCallback = [](void* user, int columns, char** values, char**) {
            auto* out = static_cast<std::vector<std::vector<std::string>>*>(user);
            out->emplace_back();
            for (int c = 0; c < columns; c++)
                out->back().push_back(values[c] ? values[c] : "(null)");
            return 0;
        };
        g_GalleryDb.m_pCallbackUser = &rows;
        g_GalleryDb.Exec(sql);
        return rows;
    }

    // A stored blob, decoded; empty when there is none.
    std::string Blob(const char* column, const std::string& id)
    {
        GalleryLock lock(g_GalleryMutex);
        CBuffer buffer;
        if (!g_GalleryDb.ReadBlob("Pictures", column, std::stoll(id), buffer))
            return std::string();
        return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
    }

    pagestest::Suite m_Suite;

private:
    TempDir m_Db;
};

// A JPEG file's bytes: a solid colour of the given size.
inline std::string JpegBytes(const TempDir& dir, int width, int height, std::vector<unsigned char> rgb,
                             int quality = 95)
{
    const std::string path = dir / ("fixture" + std::to_string(width) + "x" + std::to_string(height) + ".jpg");
    jpegtest::Write(path, jpegtest::Solid(width, height, 3, rgb), quality);
    return TempDir::ReadFile(path);
}

}   // namespace gallerytest
