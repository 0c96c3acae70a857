// The MIME table: content types with their extensions, searched in the
// configuration's order.
#include "MimeTable.h"

MimeType* MimeTable::AddType(const char* contentType)
{
    MimeType* type = AppendNew();
    type->m_Type = contentType;
    return type;
}

const char* MimeTable::Find(const char* extension) const
{
    for (const Node* node = GetHead(); node; node = node->next)
        if (node->item->HasExtension(extension))
            return node->item->m_Type.Str();
    return nullptr;
}
