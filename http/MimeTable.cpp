#include "MimeTable.h"

MimeTable::~MimeTable()
{
    DeleteChain(m_pHead);
}

void MimeTable::Clear()
{
    DeleteChain(m_pHead);
    Init();
}

MimeType* MimeTable::AddType(const char* contentType)
{
    MimeNode* node = new MimeNode;
    node->type = new MimeType;
    node->type->m_Type = contentType;
    node->index = m_nCount;
    AppendNode(node);
    m_nCount++;
    return node->type;
}

const char* MimeTable::Find(const char* extension) const
{
    for (const MimeNode* node = m_pHead; node; node = node->next)
        if (node->type->HasExtension(extension))
            return node->type->m_Type.Str();
    return nullptr;
}
