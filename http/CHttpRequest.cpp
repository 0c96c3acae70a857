#include "CHttpRequest.h"

#include "CSocket.h"
#include "FormFieldList.h"
#include "HttpHeaderValue.h"

#include <climits>
#include <cstring>

CHttpRequest::~CHttpRequest()
{
    delete m_pFormFields;
    delete m_pSocket;
}

FormFieldList* CHttpRequest::NewFormFields()
{
    delete m_pFormFields;
    m_pFormFields = nullptr;
    m_pFormFields = new FormFieldList;
    return m_pFormFields;
}

namespace
{

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Separators of the media type token.
bool IsTypeSeparator(char c)
{
    return IsBlank(c) || c == '&' || c == ';' || c == ',';
}

}   // namespace

void CHttpRequest::SetContentType(const char* value)
{
    m_ContentType.Empty();
    m_ContentTypeHeader.Empty();
    m_Boundary.Empty();
    m_nBodyKind = BODY_OTHER;
    if (!value)
        return;
    const char* first = value;
    while (IsBlank(*first))
        first++;
    const char* last = first + strlen(first);
    while (last > first && IsBlank(last[-1]))
        last--;
    m_ContentTypeHeader.Assign(first, (int)(last - first));
    const char* p = value;
    while (*p && IsTypeSeparator(*p))
        p++;
    const char* start = p;
    while (*p && !IsTypeSeparator(*p))
        p++;
    m_ContentType.Assign(start, (int)(p - start));
    if (m_ContentType.Compare("application/x-www-form-urlencoded") == 0)
        m_nBodyKind = BODY_URLENCODED;
    else if (m_ContentType.Compare("multipart/form-data") == 0)
    {
        HttpHeaderValue::FindParameter(p, p + strlen(p), "boundary", m_Boundary);
        if (!m_Boundary.IsEmpty())
            m_nBodyKind = BODY_MULTIPART;
    }
}

int CHttpRequest::ParseContentLength(const char* value)
{
    if (!value)
        return 0;
    const char* p = value;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p < '0' || *p > '9')
        return 0;
    long long n = 0;
    bool tooLarge = false;
    for (; *p >= '0' && *p <= '9'; p++)
    {
        if (!tooLarge)
        {
            n = n * 10 + (*p - '0');
            if (n > INT_MAX)
                tooLarge = true;
        }
    }
    while (IsBlank(*p))
        p++;
    if (*p)
        return 0;
    return tooLarge ? -1 : (int)n;
}
