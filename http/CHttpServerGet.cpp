// The GET road: the URL mapped onto a page handler, a virtual directory or
// file, a CGI program or a file under the home directory; Basic authentication
// (RFC 7617), default documents, the redirect of a directory named without its
// '/', conditional GET (RFC 7232 section 3.3) and the content type.
// Safety rules kept here:
//   1. Every lookup, check and mapping sees the one decoded, normalised path;
//      a path that climbs above its start is refused with 403.
//   2. A local path must equal its root (the home directory or the virtual
//      directory's folder) or begin with the root and a separator, once its
//      symbolic links are resolved; otherwise 403. A link inside the tree is
//      served only when its target lies under the root too.
//   3. When any protected resource's name covers the URL (equal to it, or
//      followed by '/'), its credentials are needed, whichever resource the
//      lookup returned: no file map, virtual file or default document can
//      expose a protected area.
//   4. Nothing is served while the server has no home directory.
//   5. A directory named without its '/' is always answered: the redirect,
//      or 400 for a Host that cannot stand in a header line, or 414 for a
//      location longer than MAX_LOCATION.
#include "CHttpServer.h"

#include "Ascii.h"
#include "CHttpRequest.h"
#include "FileSystem.h"
#include "JoinPath.h"
#include "PathUnder.h"
#include "ResourceList.h"
#include "UrlPath.h"

#include <algorithm>
#include <string>

namespace
{

// A default document may itself name a directory's default document; the
// road is taken again at most this often.
const int kMaxDefaultDocuments = 8;

// Whether a protected resource's name covers the URL path.
bool Covers(const CHttpResource* resource, const CStr& url)
{
    if (resource->m_nType == CHttpResource::FILEMAP)
        return false;   // named by an extension, not a path
    const CStr& name = resource->m_Name;
    const int n = name.GetLength();
    if (n == 0)
        return false;
    if (n == 1 && name.GetAt(0) == '/')
        return true;
    return url.CompareN(name.Str(), n) == 0 && (url.GetLength() == n || url.GetAt(n) == '/');
}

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

bool CHttpServer::CheckAuthentication(CHttpRequest* request, CHttpResource* resource, const CStr& url)
{
    auto passes = [&](const CHttpResource* r) {
        if (!r->NeedsAuth())
            return true;
        if (r->m_User.IsEmpty())
        {
            SendStatus(request, &m_Status[HTTP_STATUS_403], nullptr, 0);
            return false;
        }
        // Compare treats an empty side as different: a resource without a
        // password admits nobody.
        if (request->m_User.Compare(r->m_User.Str()) == 0 && request->m_Password.Compare(r->m_Password.Str()) == 0)
            return true;
        SendAuthRequired(request->m_pSocket, r->m_Name.Mid(1));
        if (!request->m_User.IsEmpty())
            LogRequest(request->m_nClientAddress, "POST: Invalid user name %s or password", request->m_User.Str());
        return false;
    };
    if (resource && !passes(resource))
        return false;
    // Every other protected resource whose name covers the URL, enabled or not.
    for (const ResourceList::Node* node = m_pResources->GetHead(); node; node = node->next)
    {
        const CHttpResource* r = node->item;
        if (r != resource && r->NeedsAuth() && Covers(r, url) && !passes(r))
            return false;
    }
    return true;
}

void CHttpServer::CallHandler(CHttpResource* resource, CHttpRequest* request)
{
    ReadServerAddress(request);
    try
    {
        resource->m_pHandler(resource, request);
    }
    catch (...)
    {
        LogRequest(request->m_nClientAddress, "EXE %s: Internal error", resource->m_Name.Str());
    }
}

void CHttpServer::HandleGet(CHttpRequest* request)
{
    if (m_HomeDirectory.IsEmpty())
    {
        SendStatus(request, &m_Status[HTTP_STATUS_404], nullptr, 0);
        return;
    }
    for (int round = 0; round <= kMaxDefaultDocuments; round++)
    {
        CStr url(request->m_Path);
        if (!url.NormalizePath('/') || url.GetAt(0) != '/')
        {
            LogRequest(request->m_nClientAddress, "GET: Invalid path \"%s\"", request->m_Path.Str());
            SendStatus(request, &m_Status[HTTP_STATUS_403], "GET", 0);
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
            if (!ParseRequest(resource, request, CHttpResource::ALL_TYPES))
                return;
            if (!CheckAuthentication(request, resource, url))
                return;
            const int type = resource ? resource->m_nType : 0;
            if (type == CHttpResource::HANDLER)
            {
                CallHandler(resource, request);
                return;
            }
            if (type == CHttpResource::FILEMAP ||
                (type == CHttpResource::VFILE && (resource->m_nFlags & CHttpResource::EXECUTABLE)))
            {
                ReadServerAddress(request);
                resource->RunCgi(request);
                return;
            }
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
                    SendStatus(request, &m_Status[HTTP_STATUS_404], nullptr, 0);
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
                SendStatus(request, &m_Status[HTTP_STATUS_403], nullptr, 0);
                return;
            }
        }

        std::string resolved;
        FileStatus status;
        if (!ResolveUnderRoot(localRoot, rootIsFull, local, resolved, &status))
        {
            // Missing, or a link that leads out of the tree: no difference is shown.
            LogRequest(request->m_nClientAddress, "GET \"%s\"", request->m_Path.Str());
            SendStatus(request, &m_Status[HTTP_STATUS_404], nullptr, 0);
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
    SendStatus(request, &m_Status[HTTP_STATUS_404], nullptr, 0);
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
        location.append(host.Str() ? host.Str() : "", static_cast<size_t>(host.GetLength()));
        AppendEncodedUrlPath(location, path.Str(), true);
        location += '/';
        // A redirect that cannot go out is answered all the same.
        if (std::any_of(location.begin(), location.end(), Ascii::IsControl))
            SendStatus(request, &m_Status[HTTP_STATUS_400], "Host", 1);
        else if (location.size() > static_cast<size_t>(MAX_LOCATION))
        {
            HttpStatusEntry tooLong{CStr("414 URI Too Long"), CStr()};
            SendStatus(request, &tooLong, "Location", 1);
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
            path.Append(name.Str());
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
    SendStatus(request, &m_Status[HTTP_STATUS_404], nullptr, 0);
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
    if (!SendFileResponse(request, local.Str(), GetMimeType(LastExtension(local)), 1, &nothingSent) && nothingSent)
        SendStatus(request, &m_Status[HTTP_STATUS_404], nullptr, 0);
}
