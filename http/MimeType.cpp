// One content type and its extensions, compared without regard to case.
#include "MimeType.h"

bool MimeType::HasExtension(const char* extension) const
{
    for (const StrListNode* node = m_Extensions.GetHead(); node; node = node->next)
        if (node->text.CompareNoCase(extension) == 0)
            return true;
    return false;
}
