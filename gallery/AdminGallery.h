// Pieces shared by the administration handler and its page builders, and the
// bounds on picture uploads.
#pragma once

#include "CStr.h"
#include "Semaphore.h"

class CHttpRequest;

// What an upload may cost. A picture is refused from its header when it
// declares more than MAX_PIXELS pixels or a side above MAX_SIDE (a decoded
// picture takes 4 bytes a pixel, up to 10 with the library's own buffers);
// at most DECODERS uploads are decoded at once, and another waits up to
// WAIT_MS for its turn before it is told that the gallery is busy.
namespace GalleryUpload
{
constexpr long long MAX_PIXELS = 24000000;
constexpr int MAX_SIDE = 12000;
constexpr int DECODERS = 2;
constexpr int WAIT_MS = 10000;
// An upload is one POST within the server's limit: what the form's other
// fields and the parts' heads may take of it at most. The rest is the
// largest picture file the form can carry.
constexpr int FORM_RESERVE = 4096;
inline int LargestFile(int maxPostSize)
{
    return maxPostSize > FORM_RESERVE ? maxPostSize - FORM_RESERVE : 0;
}
}

// The turns of the upload decoders, shared by every administration request.
struct UploadDecoders
{
    Semaphore m_Turns{GalleryUpload::DECODERS};
    int m_WaitMs = GalleryUpload::WAIT_MS;   // set before requests run
};
extern UploadDecoders g_UploadDecoders;

// A template of the administration folder: home directory, "admin", name.
CStr AdminFilePath(const char* name);
// "SQLite database engine" with the database's message (escaped).
void SendDatabaseErrorPage(CHttpRequest* request, const char* message);
// The page for an ID that no picture has, or that is no whole number.
void SendMissingPicturePage(CHttpRequest* request);
