// Extensions to content types, in the order the configuration gave them.
#pragma once

#include "OwningList.h"
#include "MimeType.h"

class MimeTable : public OwningList<MimeType>
{
public:
    // Appends an entry for the content type, with no extension yet.
    MimeType* AddType(const char* contentType);

    // Content type of the first entry (table order) listing the extension,
    // compared without regard to case; null when none does.
    const char* Find(const char* extension) const;
};
