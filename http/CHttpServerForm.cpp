// Request bodies: the POST body is read within its limit and its deadline and
// turned into the form-field list of a page handler (URL-encoded or multipart).
#include "CHttpServer.h"

#include "ByteSearch.h"
#include "CHttpRequest.h"
#include "CSocket.h"
#include "FormFieldList.h"

const char* CHttpServer::FindBytes(const void* data, int length, const char* text)
{
    return ::FindBytes(data, length, text);
}

bool CHttpServer::ParseRequest(CHttpResource*& resource, CHttpRequest* request, int typeMask)
{
    resource = nullptr;
    CHttpResource* found = FindRequestResource(request, typeMask);
    if (!ReadForm(found, request))
        return false;
    resource = found;
    return true;
}

bool CHttpServer::ReadForm(CHttpResource* resource, CHttpRequest* request)
{
    if (request->m_nMethod == CHttpRequest::METHOD_POST && !BeginPostBody(resource, request))
        return false;
    return TakeForm(resource, request);
}

bool CHttpServer::BeginPostBody(CHttpResource* resource, CHttpRequest* request)
{
    // The caller refuses missing and oversized lengths before this; never
    // allocate for them. A length of 0 is an empty body.
    const int length = request->m_nContentLength;
    if (length < 0 || length > m_nMaxPostSize || !request->m_pSocket)
        return false;
    LogRequest(request->m_nClientAddress, "POST \"%s\"", request->m_Path.Str());
    if (resource && resource->m_nType == CHttpResource::HANDLER && request->m_nBodyKind == CHttpRequest::BODY_OTHER)
    {
        // A page handler reads forms only; refused before the body is read.
        SendStatusText(request, "415 Unsupported Media Type",
                       request->m_ContentType.IsEmpty() ? "no content type" : request->m_ContentType.Str());
        return false;
    }
    return true;
}

bool CHttpServer::TakeForm(CHttpResource* resource, CHttpRequest* request)
{
    const bool post = request->m_nMethod == CHttpRequest::METHOD_POST;
    if (!post && request->m_Query.IsEmpty())
        return true;

    try
    {
        CStr work;
        if (post)
        {
            const int length = request->m_nContentLength;
            if (length < 0 || length > m_nMaxPostSize || !request->m_pSocket)
                return false;
            work.SetLength(length);
            if (length > 0 &&
                request->m_pSocket->ReadWithin(work.GetBuffer(), length, BodyTimeoutMs(length)) != length)
            {
                // Too slow, or cut short by the client: the request is not whole.
                if (request->m_pSocket->TimedOut())
                    SendStatusText(request, "408 Request Timeout", "POST");
                else
                    SendStatus(request, &m_Status[HTTP_STATUS_400], "Incomplete POST", StatusFlags::NoCustomPage);
                return false;
            }
        }
        else
            work = request->m_Query;

        if (!resource || !resource->TakesForm())
            return true;

        FormFieldList* fields = request->NewFormFields();
        fields->m_RawData = std::move(work);
        if (resource->m_nType != CHttpResource::HANDLER)
            return true;
        if (!post || request->m_nBodyKind == CHttpRequest::BODY_URLENCODED)
            fields->ParseUrlEncoded(fields->m_RawData.Str());
        else
            fields->ParseMultipart(fields->m_RawData.Str(), fields->m_RawData.GetLength(), request->m_Boundary);
        return true;
    }
    catch (...)
    {
        SendStatus(request, &m_Status[HTTP_STATUS_500], nullptr, StatusFlags::None);
        return false;
    }
}
