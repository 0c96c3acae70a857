// The server object: construction, settings, the resource table and the
// MIME lookup. Filled before listening starts; only read afterwards.
#include "CHttpServer.h"

#include "CConfig.h"
#include "CHttpRequest.h"
#include "CLogFile.h"
#include "FileSystem.h"
#include "FormFieldList.h"
#include "MimeTable.h"
#include "ResourceList.h"
#include "SystemInfo.h"
#include "ThreadCache.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace
{

const char* const METHOD_NAMES[] = {"NONE", "GET", "POST", "UNKNOWN"};

const char* const STATUS_TEXTS[HTTP_STATUS_COUNT] = {
    "401 Authorization Required", "403 Forbidden",          "404 Not Found",
    "400 Bad Request",            "405 Method Not Allowed", "411 Length Required",
    "413 Request Entity Too Large", "500 Internal Server Error",
};

}   // namespace

CHttpServer::CHttpServer()
    : m_pMimeTable(new MimeTable),
      m_pResources(new ResourceList),
      m_ServerName("CHttpServer"),
      m_pLog(new CLogFile),
      m_nCacheLifetime(18000),
      m_bThreadStarted(false),
      m_bListening(false),
      m_nBacklog(INT_MAX),
      m_nMaxPostSize(4096),
      m_nPort(80)
{
    m_pListings = NewListingCache();
    // No home directory, so nothing is served, until the service sets one.
    for (int i = 0; i < HTTP_STATUS_COUNT; i++)
        m_Status[i].m_Status = STATUS_TEXTS[i];
    std::string host;
    if (SystemInfo::HostName(host))
        m_HostName = host.c_str();
}

CHttpServer::~CHttpServer()
{
    Stop();
    // Connection threads use the server to their last step: none may outlive it.
    WaitForConnections(-1);
    delete m_pConnectionThreads;   // waits for the threads kept for reuse
    delete m_pMimeTable;
    delete m_pResources;
    delete m_pLog;
    DeleteListingCache();
}

bool CHttpServer::Stop()
{
    m_Stopping = true;
    if (m_bListening)
    {
        m_Listener.Stop();
        m_StopRequested.Set();
        m_ConnectionEnded.Set();   // an accept thread waiting for room sees the stop
        m_AcceptThread.Join();
        m_Listener.Close();
        m_bListening = false;
        m_bThreadStarted = false;
    }
    // Every connection that waits for its client closes with the loop.
    StopLoop();
    // No more input on a connection thread either. One making its answer (a
    // process stop has cancelled its programs and downloads) gets the grace
    // to send it whole.
    ShutdownConnections(TcpSocket::ShutdownReceive);
    if (WaitForConnections(m_StopGraceMs))
        return true;
    AbortConnections();
    return WaitForConnections(STOP_WAIT_MS);
}

bool CHttpServer::SetHomeDirectory(CStr& target, CStr path)
{
    path.ReplaceChar('/', FileSystem::Separator);
    if (path.HasNul() || !path.IsDirectory())
        return false;
    // Absolute, without "." or ".." and with links resolved, so that every
    // path built under it can be checked against it by its text.
    std::string full;
    if (!FileSystem::GetFullPath(path.Str(), full))
        return false;
    target = full.c_str();
    return true;
}

void CHttpServer::SetMaxConnections(int backlog)
{
    if (backlog >= 0)
        m_nBacklog = backlog;
}

void CHttpServer::SetMaxPostSize(int bytes)
{
    if (bytes > 0)
        m_nMaxPostSize = bytes;
}

bool CHttpServer::SetPort(int port)
{
    uint16_t value = static_cast<uint16_t>(port & 0xFFFF);
    if (m_bListening || value == 0)
        return false;
    m_nPort = value;
    return true;
}

CHttpResource* CHttpServer::AddHandler(const char* url, PageHandler handler, int flags)
{
    CHttpResource* resource = m_pResources->Add();
    resource->m_Name = url;
    resource->m_pHandler = handler;
    resource->m_nType = CHttpResource::HANDLER;
    resource->m_nFlags = static_cast<uint32_t>(flags);
    return resource;
}

CHttpResource* CHttpServer::AddAlias(const char* name, const char* path, const char* arguments, int type,
                                     int flags)
{
    if (!name || !path)
        return nullptr;
    CStr localPath(path);
    ExpandDirPlaceholders(localPath);
    localPath.ReplaceChar('/', FileSystem::Separator);
    localPath.NormalizePath(0);
    CStr argumentTemplate(arguments);
    if (arguments)
        ExpandDirPlaceholders(argumentTemplate);

    if (type == CHttpResource::VDIR && !localPath.IsDirectory())
        return nullptr;
    if ((type == CHttpResource::VFILE || type == CHttpResource::FILEMAP) && !localPath.IsFile())
        return nullptr;

    CStr url(name);
    url.NormalizePath('/');
    CHttpResource* resource = m_pResources->Add();
    resource->m_Name = url;
    resource->m_Arguments = argumentTemplate;
    resource->m_LocalPath = localPath;
    std::string full;
    if ((type == CHttpResource::VDIR || type == CHttpResource::VFILE) &&
        FileSystem::GetFullPath(localPath.Str(), full))
        resource->m_FullPath = full.c_str();
    resource->m_nType = type;
    resource->m_nFlags = static_cast<uint32_t>(flags);
    return resource;
}

void CHttpServer::SetAuth(CHttpResource* resource, const char* user, const char* password)
{
    if (!resource)
        return;
    if (user && *user)
        resource->m_User = user;
    if (password && *password)
        resource->m_Password = password;
    resource->m_nFlags |= CHttpResource::AUTH;
}

void CHttpServer::ClearAuth(CHttpResource* resource)
{
    if (!resource)
        return;
    resource->m_User.Empty();
    resource->m_Password.Empty();
    resource->m_nFlags &= ~CHttpResource::AUTH;
}

CHttpResource* CHttpServer::FindResource(int typeMask, const char* url) const
{
    if (!url)
        return nullptr;
    CStr extension;
    if (typeMask & CHttpResource::FILEMAP)
        extension = CStr(url).GetExtension();
    for (const ResourceList::Node* node = m_pResources->GetHead(); node; node = node->next)
    {
        CHttpResource* resource = node->item;
        if (!(resource->m_nType & typeMask) || !resource->IsEnabled())
            continue;
        if (resource->Matches(url, extension))
            return resource;
    }
    return nullptr;
}

const char* CHttpServer::GetMethodName(int method)
{
    if (method < 0 || method > 3)
        method = 3;
    return METHOD_NAMES[method];
}

const char* CHttpServer::GetMimeType(const CStr& extension) const
{
    if (extension.IsEmpty())
        return "text/plain";
    const char* type = m_pMimeTable->Find(extension.Str());
    return type ? type : "application/octet-stream";
}
