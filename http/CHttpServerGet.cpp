// The GET road: the URL mapped onto a page handler, a virtual directory or
// file, a CGI program or a file under the home directory, default documents,
// the redirect of a directory named without its '/', conditional GET (RFC 7232
// section 3.3) and the content type. The look-up, the authentication and the
// call of a handler or program are the dispatch's (CHttpServerDispatch.cpp).
// Safety rules kept here:
//   1. A local path must equal its root (the home directory or the virtual
//      directory's folder) or begin with the root and a separator, once its
//      symbolic links are resolved; otherwise 403. A link inside the tree is
//      served only when its target lies under the root too.
//   2. Nothing is served while the server has no home directory.
//   3. A directory named without its '/' is always answered: the redirect,
//      or 400 for a Host that cannot stand in a header line, or 414 for a
//      location longer than MAX_LOCATION.
#include "CHttpServer.h"

#include "Ascii.h"
#include "CHttpRequest.h"
#include "FileSystem.h"
#include "JoinPath.h"
#include "PathUnder.h"
#include "UrlPath.h"

#include <algorithm>
#include <string>

namespace
{

// A default document may itself name a directory's default document; the
// road is taken again at most this often.
const int MAX_DEFAULT_DOCUMENTS = 8;

// The extension of the path's last component, without its dot; a name that
// begins with its only dot has none.
CStr LastExtension(const CStr& path)
{
    int slash = path.ReverseFindChar(FileSystem::Separator);
    CStr name = slash >= 0 ? path.Mid(slash + 1) : path;
    int dot = name.ReverseFindChar('.');
    return dot > 0 ? name.Mid(dot + 1) : CStr();
}

}   // namespace

void CHttpServer::HandleGet(CHttpRequest* request)
{
    if (m_HomeDirectory.IsEmpty())
    {
        SendStatus(request, &m_Status[HTTP_STATUS_404], nullptr, StatusFlags::None);
        return;
    }
    for (int round = 0; round <= MAX_DEFAULT_DOCUMENTS; round++)
    {
        const CStr url = request->m_NormalPath;
        if (url.IsEmpty())
        {
            RefuseInvalidPath(request);
            return;
        }
        const bool root = url.GetLength() == 1;

        CHttpResource* resource = nullptr;
        CStr local;
        CStr localRoot = m_HomeDirectory;
        bool rootIsFull = true;   // the home directory is stored in full form
        if (root)
        {
            local = m_HomeDirectory;
            // Only a protected resource named "/" covers the home directory itself.
            if (!CheckAuthentication(request, nullptr, url))
                return;
        }
        else
        {
            resource = FindRequestResource(request, CHttpResource::ALL_TYPES);
            if (!ReadForm(resource, request))
                return;
            if (!CheckAuthentication(request, resource, url))
                return;
            if (CallResource(resource, request))
                return;
            const int type = resource ? resource->m_nType : 0;
            if (type == CHttpResource::VDIR)
            {
                // The folder followed by what comes after the alias: "/administrator"
                // under "/admin" gives the folder's name plus "istrator", which
                // the containment check then refuses.
                rootIsFull = !resource->m_FullPath.IsEmpty();
                localRoot = rootIsFull ? resource->m_FullPath : resource->m_LocalPath;
                local = localRoot;
                local.Append(url.Mid(resource->m_Name.GetLength()).Str());
            }
            else if (type == CHttpResource::VFILE)
            {
                if (request->m_Path.GetAt(request->m_Path.GetLength() - 1) == '/')
                {
                    SendStatus(request, &m_Status[HTTP_STATUS_404], nullptr, StatusFlags::None);
                    return;
                }
                rootIsFull = !resource->m_FullPath.IsEmpty();
                localRoot = rootIsFull ? resource->m_FullPath : resource->m_LocalPath;
                local = localRoot;
            }
            else
                local = JoinPath(m_HomeDirectory, url.Str());
            if (!IsPathUnder(localRoot.Str(), local.Str()))
            {
                SendStatus(request, &m_Status[HTTP_STATUS_403], nullptr, StatusFlags::None);
                return;
            }
        }

        std::string resolved;
        FileStatus status;
        if (!ResolveUnderRoot(localRoot, rootIsFull, local, resolved, &status))
        {
            // Missing, or a link that leads out of the tree: no difference is shown.
            LogRequest(request->m_nClientAddress, "GET \"%s\"", request->m_Path.Str());
            SendStatus(request, &m_Status[HTTP_STATUS_404], nullptr, StatusFlags::None);
            return;
        }
        CStr file(resolved.c_str());
        if (!status.isDirectory)
        {
            ServeFile(request, file, status);
            return;
        }
        if (!ServeDirectory(request, resource, url, file))
            return;
        // A default document was appended to the path: its own road.
    }
    SendStatus(request, &m_Status[HTTP_STATUS_404], nullptr, StatusFlags::None);
}

// A directory: the redirect to its name with '/', its listing, a default
// document (true: the path now names it, take the road again), or the page
// handler of its "index.ebd".
bool CHttpServer::ServeDirectory(CHttpRequest* request, CHttpResource* resource, const CStr& url, const CStr& local)
{
    CStr& path = request->m_Path;
    if (path.IsEmpty() || path.GetAt(path.GetLength() - 1) != '/')
    {
        const CStr& host = request->m_Host.IsEmpty() ? m_HostName : request->m_Host;
        std::string location = "http://";
        location.append(host.Str(), static_cast<size_t>(host.GetLength()));
        AppendEncodedUrlPath(location, path.Str(), true);
        location += '/';
        // A redirect that cannot go out is answered all the same.
        if (std::any_of(location.begin(), location.end(), Ascii::IsControl))
            SendStatus(request, &m_Status[HTTP_STATUS_400], "Host", StatusFlags::NoCustomPage);
        else if (location.size() > static_cast<size_t>(MAX_LOCATION))
        {
            HttpStatusEntry tooLong{CStr("414 URI Too Long"), CStr()};
            SendStatus(request, &tooLong, "Location", StatusFlags::NoCustomPage);
        }
        else
            SendRedirect(request->m_pSocket, CStr(location.c_str()));
        return false;
    }
    if (resource && (resource->m_nFlags & CHttpResource::BROWSABLE))
    {
        LogRequest(request->m_nClientAddress, "BROWSE \"%s\"", path.Str());
        SendDirectoryListing(request, url.GetLength() == 1 ? "" : url.Str(), local.Str());
        return false;
    }
    for (const StrListNode* node = m_DefaultDocs.GetHead(); node; node = node->next)
    {
        const CStr& name = node->text;
        if (name.IsEmpty() || name.FindChar('/') >= 0 || name.Compare("..") == 0)
            continue;
        FileStatus status;
        if (FileSystem::GetStatus(JoinPath(local, name.Str()).Str(), status) && !status.isDirectory)
        {
            request->AppendToPath(name);
            return true;
        }
    }
    CStr index(url.GetLength() == 1 ? "" : url.Str());
    index.Append("/index.ebd");
    if (CHttpResource* handler = FindResource(CHttpResource::HANDLER, index.Str()))
    {
        if (CheckAuthentication(request, handler, index))
            CallHandler(handler, request);
        return false;
    }
    LogRequest(request->m_nClientAddress, "GET \"%s\"", path.Str());
    SendStatus(request, &m_Status[HTTP_STATUS_404], nullptr, StatusFlags::None);
    return false;
}

void CHttpServer::ServeFile(CHttpRequest* request, const CStr& local, const FileStatus& status)
{
    LogRequest(request->m_nClientAddress, "GET \"%s\"", request->m_Path.Str());
    if (request->m_IfModifiedSince != 0 && request->m_IfModifiedSince == static_cast<time_t>(status.modifiedTime))
    {
        SendNotModified(request->m_pSocket);
        return;
    }
    bool nothingSent = false;
    if (!SendFileResponse(request, local.Str(), GetMimeType(LastExtension(local)), HeaderFlags::Cacheable,
                          &nothingSent) &&
        nothingSent)
        SendStatus(request, &m_Status[HTTP_STATUS_404], nullptr, StatusFlags::None);
}
