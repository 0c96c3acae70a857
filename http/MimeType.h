// One content type with the file extensions (without dot) that it serves.
#pragma once

#include "CStr.h"
#include "CStrList.h"

class MimeType
{
public:
    CStr m_Type;
    CStrList m_Extensions;

    void AddExtension(const char* extension) { m_Extensions.Add(extension); }
    // Compared without regard to case; an empty extension never matches.
    bool HasExtension(const char* extension) const;
};
