// "/out.ebd": sends one result file of the out directory as a download.
// Rules: 1. the name is one plain file name of the out directory: empty
// names and names holding '/', '\', "..", NUL, CR, LF or '"' are refused
// with 403; 2. only a plain file is sent (else 404); 3. the file is opened
// first and its length and bytes come from that open file, so a result
// removed or changed meanwhile is either sent whole or answered 404; 4. once
// the header has gone, a failed send is logged and the connection just ends:
// no second status line follows on it.
#include "MolecularPages.h"

#include "CConfig.h"
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "FormFieldList.h"
#include "JoinPath.h"

namespace
{

const char REFUSED_REASON[] = "OUTWRAPPER";

bool IsPlainFileName(const CStr& name)
{
    if (name.IsEmpty() || name.HasNul() || name.Find("..") >= 0)
        return false;
    for (const char* bad = "/\\\r\n\""; *bad; bad++)
    {
        if (name.FindChar(*bad) >= 0)
            return false;
    }
    return true;
}

}   // namespace

bool OutFileHandler(CHttpResource*, CHttpRequest* request)
{
    CHttpServer* server = request->m_pServer;
    const FormField* field = request->m_pFormFields ? request->m_pFormFields->Find("file") : nullptr;
    CStr name = field ? field->m_Value : CStr();
    if (!IsPlainFileName(name))
    {
        server->SendStatus(request, &server->m_Status[HTTP_STATUS_403], REFUSED_REASON, StatusFlags::None);
        return false;
    }

    CStr path = JoinPath(g_Config->m_strOutDir, name.Str());
    bool nothingSent = false;
    if (server->SendFileResponse(request, path.Str(), "application/x-binary", HeaderFlags::Cacheable, &nothingSent,
                                 name.Str()))
        return true;
    if (nothingSent)
    {
        server->SendStatus(request, &server->m_Status[HTTP_STATUS_404], nullptr, StatusFlags::None);
        return false;
    }
    server->LogRequest(request->m_nClientAddress, "OUTWRAPPER: \"%s\" not sent whole", name.Str());
    return true;
}
