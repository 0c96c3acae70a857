// Dispatch, shared by the GET and the POST road: the resource a request's path
// names, its Basic authentication (RFC 7617), and the call of what it names, a
// page handler or a program.
// Safety rules kept here:
//   1. Every look-up, check and mapping sees the one decoded, normalised path
//      that the connection road keeps on the request; a path that cannot be
//      normalised (it climbs above its start) names nothing and is refused
//      with 403.
//   2. When any protected resource's name covers the URL (equal to it, or
//      followed by '/'), its credentials are needed, whichever resource the
//      look-up returned: no file map, virtual file or default document can
//      expose a protected area.
//   3. A page handler or program is called only after rule 2 passed, and a
//      page handler inside a catch-all: what it throws ends its answer, never
//      the connection thread.
//   4. Every 401 carries a challenge (RFC 9110 section 11.6.1). A malformed
//      "Authorization" header is refused before dispatch, with the realm of
//      the protected resource rule 2 would ask first, or DEFAULT_REALM.
#include "CHttpServer.h"

#include "CHttpRequest.h"
#include "CSocket.h"
#include "ResourceList.h"

#include <string>

namespace
{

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

// Visits the protected resources a request for url must pass, in order: the
// resource found, then every other protected resource whose name covers url,
// enabled or not. Stops when visit returns false, and returns false then.
template <typename Visit>
bool VisitGuards(const ResourceList& resources, CHttpResource* resource, const CStr& url, Visit visit)
{
    if (resource && resource->NeedsAuth() && !visit(resource))
        return false;
    for (const ResourceList::Node* node = resources.GetHead(); node; node = node->next)
    {
        CHttpResource* r = node->item;
        if (r != resource && r->NeedsAuth() && Covers(r, url) && !visit(r))
            return false;
    }
    return true;
}

}   // namespace

CHttpResource* CHttpServer::FindRequestResource(const CHttpRequest* request, int typeMask) const
{
    if (request->m_NormalPath.IsEmpty())
        return nullptr;
    return FindResource(typeMask, request->m_NormalPath.Str());
}

void CHttpServer::RefuseInvalidPath(CHttpRequest* request)
{
    const char* method = GetMethodName(request->m_nMethod);
    LogRequest(request->m_nClientAddress, "%s: Invalid path \"%s\"", method, request->m_Path.Str());
    SendStatus(request, &m_Status[HTTP_STATUS_403], method, StatusFlags::None);
}

bool CHttpServer::CheckAuthentication(CHttpRequest* request, CHttpResource* resource, const CStr& url)
{
    return VisitGuards(*m_pResources, resource, url, [&](const CHttpResource* r) {
        if (r->m_User.IsEmpty())
        {
            SendStatus(request, &m_Status[HTTP_STATUS_403], nullptr, StatusFlags::None);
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
    });
}

void CHttpServer::RefuseCredentials(CHttpRequest* request)
{
    // The head is not read to its end: the target is taken now, once, to
    // learn which resource the request would reach, as its road would.
    CStr realm(DEFAULT_REALM);
    if (request->TakeTarget() && !request->m_NormalPath.IsEmpty())
    {
        const bool post = request->m_nMethod == CHttpRequest::METHOD_POST;
        const CStr& url = request->m_NormalPath;
        CHttpResource* resource = post || url.GetLength() > 1
                                      ? FindRequestResource(request, post ? POST_TYPES : CHttpResource::ALL_TYPES)
                                      : nullptr;
        VisitGuards(*m_pResources, resource, url, [&](const CHttpResource* r) {
            realm = r->m_Name.Mid(1);
            return false;
        });
    }
    const std::string challenge = BasicChallenge(realm);
    SendStatus(request, &m_Status[HTTP_STATUS_401], nullptr, StatusFlags::None,
               {"WWW-Authenticate", challenge.c_str()});
}

bool CHttpServer::CallResource(CHttpResource* resource, CHttpRequest* request)
{
    if (!resource)
        return false;
    if (resource->m_nType == CHttpResource::HANDLER)
    {
        CallHandler(resource, request);
        return true;
    }
    if (resource->m_nType == CHttpResource::FILEMAP ||
        (resource->m_nType == CHttpResource::VFILE && (resource->m_nFlags & CHttpResource::EXECUTABLE)))
    {
        // CHttpResource::RunCgi (CHttpResourceCgi.cpp) runs the program.
        ReadServerAddress(request);
        resource->RunCgi(request);
        return true;
    }
    return false;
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

// The static road never needs the connection's local address: it is read
// only before a page handler or a program is given the request.
void CHttpServer::ReadServerAddress(CHttpRequest* request)
{
    uint16_t port = 0;
    if (request->m_nServerAddress == 0 && request->m_pSocket)
        request->m_pSocket->GetSocket().GetLocalAddress(&request->m_nServerAddress, &port);
}
