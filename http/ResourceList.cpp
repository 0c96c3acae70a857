/*
 * Creates resources in nodes indexed by the count before each addition, and deletes the chain on
 * clearing or destruction.
 */
#include "ResourceList.h"

ResourceList::~ResourceList()
{
    DeleteChain(m_pHead);
}

void ResourceList::Clear()
{
    DeleteChain(m_pHead);
    Init();
}

CHttpResource* ResourceList::Add()
{
    ResourceNode* node = new ResourceNode;
    node->resource = new CHttpResource;
    node->index = m_nCount;
    AppendNode(node);
    m_nCount++;
    return node->resource;
}
