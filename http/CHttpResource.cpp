// Whether a registered resource answers a URL path: exact paths for page
// handlers and virtual files, whole-segment prefixes for virtual directories,
// extensions for filemaps.
#include "CHttpResource.h"

#include <cstring>

bool CHttpResource::Matches(const char* url, const CStr& extension) const
{
    switch (m_nType)
    {
    case HANDLER:
    case VFILE:
        return m_Name.Compare(url) == 0;
    case VDIR:
    {
        // The name must end where a path segment ends: "/admin" covers
        // "/admin" and "/admin/x", never "/administrator".
        if (m_Name.IsEmpty() || !url)
            return false;
        int n = m_Name.GetLength();
        if (strncmp(m_Name.Str(), url, static_cast<size_t>(n)) != 0)
            return false;
        return url[n] == '\0' || url[n] == '/' || m_Name.GetAt(n - 1) == '/';
    }
    case FILEMAP:
        return m_Name.Compare(extension.GetText()) == 0;
    default:
        return false;
    }
}
