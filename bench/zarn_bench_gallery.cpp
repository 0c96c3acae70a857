// The server of the gallery load bench: the public gallery "/gallery.ebd" over
// a small gallery database, and the home directory's files beside it, on a
// free port until its standard input ends. Logs as the service does (to a
// file, flushed in the background rather than per line).
//   zarn_bench_gallery HOME LOGDIR DBDIR PICTURES   prints "PORT n" once listening
// A new database gets PICTURES pictures, each with a small picture and thumbnail.
#include "BenchServer.h"
#include "CConfig.h"
#include "CHttpResource.h"
#include "CHttpServer.h"
#include "GalleryDb.h"
#include "GalleryPages.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

// Pictures "Picture 1" to "Picture n", as the administration would store them.
bool FillGallery(int pictures)
{
    GalleryLock lock(g_GalleryMutex);
    CStr rows;
    g_GalleryDb.m_pCallback = RowToString;
    g_GalleryDb.m_pCallbackUser = &rows;
    g_GalleryDb.Exec("SELECT count(*) FROM Pictures");
    if (rows.ToInt() > 0)
        return true;
    // Stand-ins for the JPEG bytes: the index pages never read them.
    const std::string picture(40000, 'p');
    const std::string thumb(3000, 't');
    g_GalleryDb.Exec("BEGIN");
    for (int i = 1; i <= pictures; i++)
    {
        const std::string title = "Picture " + std::to_string(i);
        g_GalleryDb.Insert("Pictures", "Title", title.c_str(), "Description", "A picture of the load bench",
                           "Keywords", "bench", "GroupID", "1", nullptr);
        if (!g_GalleryDb.WriteBlobByRowid("Pictures", "Picture", 0, reinterpret_cast<const uint8_t*>(picture.data()),
                                          static_cast<int>(picture.size())) ||
            !g_GalleryDb.WriteBlobByRowid("Pictures", "Thumb1", 0, reinterpret_cast<const uint8_t*>(thumb.data()),
                                          static_cast<int>(thumb.size())))
            return false;
    }
    g_GalleryDb.Exec("COMMIT");
    return true;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        fprintf(stderr, "usage: %s HOME LOGDIR DBDIR PICTURES\n", argv[0]);
        return 2;
    }
    CConfig config;
    config.m_strHomeDir = argv[1];
    g_Config = &config;

    CHttpServer server;
    if (!BenchServer::SetUp(server, argv[1], argv[2]))
        return 1;
    server.AddHandler("/gallery.ebd", GalleryHandler, CHttpResource::ENABLED);

    CStr failure;
    if (!OpenGalleryDatabase(argv[3], server.m_pLog, failure))
    {
        fprintf(stderr, "%s\n", failure.Str());
        return 1;
    }
    try
    {
        if (!FillGallery(atoi(argv[4])))
        {
            fprintf(stderr, "cannot store the pictures\n");
            return 1;
        }
    }
    catch (const char* message)
    {
        fprintf(stderr, "cannot fill the gallery: %s\n", message);
        return 1;
    }

    const int exitCode = BenchServer::ServeUntilInputEnds(server);
    g_GalleryDb.Close();
    return exitCode;
}
